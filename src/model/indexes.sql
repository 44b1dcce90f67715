-- Indexes behind the list orders and today's log. Made on the first open of
-- a file that lacks them; they change no table.
CREATE INDEX IF NOT EXISTS ix_Plan_List ON tb_Plan (PlanType, PlanName, BeginTime);
CREATE INDEX IF NOT EXISTS ix_Holiday_BeginDate ON tb_Holiday (BeginDate);
CREATE INDEX IF NOT EXISTS ix_Log_CreateTime ON tb_Log (CreateTime);
