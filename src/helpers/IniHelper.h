#pragma once
// The settings file. Every call sees what the last one wrote. Key and section
// names match without regard to case; other lines are kept as they are.
//
// Reads use the parsed file of an earlier call as long as the file's size,
// modification time and identity are unchanged, so a large file is not parsed
// at every read. Writes replace the file only by a complete new one.

#include <QList>
#include <QPair>
#include <QString>
#include <QTime>

// "Data/Config.ini" resolves against the program folder; any other name is used as is.
QString ResolveIniFile(const QString& programFolder, const QString& fileName);

QString ReadIniString(const QString& section, const QString& key, const QString& defaultValue,
                      const QString& fileName);
bool ReadIniBool(const QString& section, const QString& key, bool defaultValue, const QString& fileName);
QTime ReadIniTime(const QString& section, const QString& key, const QString& fileName,
                  const QTime& defaultValue);
bool WriteIniString(const QString& section, const QString& key, const QString& value,
                    const QString& fileName);

// Writes several keys of one section with one replacement of the file: all
// of them or, on failure, none. *error (when given) says why it failed.
// A section, key or value with a line break or another control character
// (and a section or key with "=", "[" or "]") is refused, never written:
// it could add lines of its own to the file.
using TIniEntries = QList<QPair<QString, QString>>;
bool WriteIniStrings(const QString& section, const TIniEntries& entries, const QString& fileName,
                     QString* error = nullptr);
// Why a write of key=value in section would be refused; empty when it would not.
QString IniRefusal(const QString& section, const QString& key, const QString& value);

// A time of day as written by hand ("7:00:00", "07:00", "1:30:16"); invalid
// when the text is no time.
QTime ParseTimeOfDay(const QString& text);

// One shutdown or restart slot: its on/off key and its time key. The time
// is read normalised; a stored text that is no time turns the slot off. A
// missing time key gives 00:00:00.
struct TIniTimeSlot {
    bool On = false;
    QTime Time{0, 0, 0};
};
TIniTimeSlot ReadIniTimeSlot(const QString& section, const QString& onKey, const QString& timeKey,
                             const QString& fileName);

// Booleans are stored as "-1" and "0".
inline QString IniBoolText(bool value) { return value ? QStringLiteral("-1") : QStringLiteral("0"); }
