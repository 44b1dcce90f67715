#pragma once
// Small MP3 files made at test time with sox (tone) and lame (encoder).

#include <QString>
#include <QStringList>

#include <functional>

// True when both tools are on the PATH.
bool HaveMp3Tools();

// Makes dir/name.mp3 holding a sine tone of the given length; lameArgs are
// the encoder's quality options (e.g. {"-b", "64"} or {"-V", "4"}). Returns
// the file's path, or an empty string when a tool failed.
QString MakeToneMp3(const QString& dir, const QString& name, double seconds, int channels = 2,
                    int rate = 44100, const QStringList& lameArgs = {QStringLiteral("-b"), QStringLiteral("64")});

// Lets events run until done() holds; false when timeoutMs passed first.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);
