-- Columns an older file lacks, added on its first open. SQLite has no
-- "add column if not exists": the statement fails on a file that has the
-- column already, which ends this script and nothing else, so it stays last,
-- after the indexes.
-- Why a run did not sound, or how it was started (by hand).
ALTER TABLE tb_Log ADD COLUMN Reason TEXT;
