#pragma once
// The files of a Data folder that the program makes itself: a user's own
// data folder gets its database and settings file on first start, and binds
// the keyed engine the system has.

#include <QString>

class TSqliteHelper;

// The keyed engine by its system name, found where the system keeps its
// libraries.
inline const QString SystemEngineLibrary = QStringLiteral("libsqlcipher.so.0");

// The engine to bind for a folder: its Data/orvel.so when there is one,
// else the system's.
QString EngineLibraryFor(const QString& folder);

// Creates Data/Data.dll with its empty tables, all in one transaction,
// unless a database is there. An empty file (what the engine leaves behind
// when the program ran without a database) holds nothing and is filled.
// True when it created the tables, false when it kept the file; raises
// when the tables cannot be made. The engine must be bound.
bool CreateScheduleDatabase(TSqliteHelper& db);

// Writes Data/Config.ini with every key of the settings dialog at its
// default, unless the file exists: a user finds the file to edit by hand.
// False, with *error saying why, when it cannot be written.
bool CreateDefaultSettings(const QString& folder, QString* error = nullptr);

// First start in a user's data folder: the database and the settings file,
// each only when missing. Empty when the database is there; else why not.
// A settings file that cannot be written is no reason: the program runs on
// its defaults and says so when the settings dialog saves.
QString PrepareDataFiles(TSqliteHelper& db);
