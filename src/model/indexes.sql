-- Made on the first open of a file that lacks them (an older installation's);
-- they change no existing table.
-- A plan list reads its kind in time order, then by name: the index holds
-- every column, so the list is read from its own stretch of the index alone,
-- not from table pages shared with the other kinds. The index of the name
-- order lists were read in before is dropped (it held the same columns).
DROP INDEX IF EXISTS ix_Plan_List;
CREATE INDEX IF NOT EXISTS ix_Plan_Time ON tb_Plan (PlanType, BeginTime, PlanName, ID, Status, PlayDate,
  EndTime, MusicUrl, LimitBeginDate, LimitEndDate);
CREATE INDEX IF NOT EXISTS ix_Holiday_BeginDate ON tb_Holiday (BeginDate);
CREATE INDEX IF NOT EXISTS ix_Log_CreateTime ON tb_Log (CreateTime);
-- What the schedule was doing, kept across a restart or a crash: the last
-- second the plan check examined and the playing queue.
CREATE TABLE IF NOT EXISTS tb_State (
  Name  TEXT PRIMARY KEY,
  Value TEXT
);
-- Each run of a plan (kind|ID|date|begin) that joined the queue or was
-- logged, so that neither happens twice, also across a restart or a clock
-- set back.
CREATE TABLE IF NOT EXISTS tb_Mark (
  Occurrence TEXT PRIMARY KEY,
  Day        TEXT
);
