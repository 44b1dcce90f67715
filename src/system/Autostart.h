#pragma once
// Start at logon: an entry in an XDG autostart folder (normally the user's
// own, ~/.config/autostart). The entry is named after the value name,
// e.g. "orvelTimingPlayMusic.desktop", and runs the program file.

#include <QString>

inline const QString AutostartValueName = QStringLiteral("orvelTimingPlayMusic");

// The entry's file in folder.
QString AutostartEntryFile(const QString& folder, const QString& name);

// Writes the entry that starts programFile, creating folder when missing.
// False when the folder cannot be created or the file not written completely
// (no rights, a full disk); an entry that was there stays as it was, and
// *error (when given) says why.
bool WriteRegString(const QString& folder, const QString& name, const QString& programFile,
                    QString* error = nullptr);

// Removes the entry. True when it existed and is gone; false when there was
// none or it could not be removed (*error then says why).
bool DeleteRegValue(const QString& folder, const QString& name, QString* error = nullptr);
