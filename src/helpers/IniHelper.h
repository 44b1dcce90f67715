#pragma once
// The settings file. Every call opens the file, does its one read or write
// and closes it again, so one call sees what the last one wrote. Key and
// section names match without regard to case; other lines are kept as they are.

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

// Booleans are stored as "-1" and "0".
inline QString IniBoolText(bool value) { return value ? QStringLiteral("-1") : QStringLiteral("0"); }
