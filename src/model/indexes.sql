-- Indexes behind the list orders and today's log. Made on the first open of
-- a file that lacks them; they change no table.
-- A plan list reads its kind in name order: the index holds every column, so
-- the list is read from its own stretch of the index alone, not from table
-- pages shared with the other kinds.
CREATE INDEX IF NOT EXISTS ix_Plan_List ON tb_Plan (PlanType, PlanName, BeginTime, ID, Status, PlayDate,
  EndTime, MusicUrl, LimitBeginDate, LimitEndDate);
CREATE INDEX IF NOT EXISTS ix_Holiday_BeginDate ON tb_Holiday (BeginDate);
CREATE INDEX IF NOT EXISTS ix_Log_CreateTime ON tb_Log (CreateTime);
