-- Schedule database: the three tables of a new installation.
-- Every column but ID holds text; ID is assigned by the database.
CREATE TABLE tb_Plan (
  ID             INTEGER PRIMARY KEY AUTOINCREMENT,
  PlanType       TEXT,
  Status         TEXT,
  PlanName       TEXT,
  PlayDate       TEXT,
  BeginTime      TEXT,
  EndTime        TEXT,
  MusicUrl       TEXT,
  LimitBeginDate TEXT,
  LimitEndDate   TEXT
);
CREATE TABLE tb_Holiday (
  ID          INTEGER PRIMARY KEY AUTOINCREMENT,
  HolidayName TEXT,
  Status      TEXT,
  BeginDate   TEXT,
  EndDate     TEXT
);
CREATE TABLE tb_Log (
  ID             INTEGER PRIMARY KEY AUTOINCREMENT,
  CreateTime     TEXT,
  PlanType       TEXT,
  Status         TEXT,
  PlanName       TEXT,
  PlayDate       TEXT,
  BeginTime      TEXT,
  EndTime        TEXT,
  MusicUrl       TEXT,
  LimitBeginDate TEXT,
  LimitEndDate   TEXT,
  Reason         TEXT
);
