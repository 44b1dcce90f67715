#pragma once
// Start at logon: an entry in the machine-wide XDG autostart folder
// (normally /etc/xdg/autostart). The entry is named after the value name,
// e.g. "orvelTimingPlayMusic.desktop", and runs the program file.

#include <QString>

inline const QString AutostartValueName = QStringLiteral("orvelTimingPlayMusic");

// The entry's file in folder.
QString AutostartEntryFile(const QString& folder, const QString& name);

// Writes the entry that starts programFile, creating folder when missing.
// False when the folder cannot be created or the file not written (no rights).
bool WriteRegString(const QString& folder, const QString& name, const QString& programFile);

// Removes the entry. True when it existed and is gone; false when there was
// none or it could not be removed.
bool DeleteRegValue(const QString& folder, const QString& name);
