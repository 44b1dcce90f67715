/*
 * Holds the program's packed two-channel volume. It is read from the settings file once at
 * construction, passed to the player as per-channel gains, and written back on each change.
 */
#include "engine/PlayerVolume.h"

#include "engine/Mpg123Player.h"
#include "helpers/IniHelper.h"

namespace {
const QString VolumeSection = QStringLiteral("Audio");
const QString VolumeKey = QStringLiteral("Volume");
}  // namespace

TPlayerVolume::TPlayerVolume(const QString& iniFile, TMpg123Player& player) : FIniFile(iniFile), FPlayer(player)
{
    bool ok = false;
    // A missing key or text that does not parse as a number leaves ok false, so FullVolume is
    // used.
    const qulonglong stored = ReadIniString(VolumeSection, VolumeKey, QString(), FIniFile).trimmed().toULongLong(&ok);
    // A damaged value must not leave the program mute.
    FValue = ok && stored <= FullVolume ? quint32(stored) : FullVolume;
    Apply();
}

void TPlayerVolume::SetVolume(quint32 packed)
{
    FValue = packed;
    Apply();
    // Stored in decimal, the same form the constructor parses back.
    WriteIniString(VolumeSection, VolumeKey, QString::number(packed), FIniFile);
}

// The low 16 bits go to the first gain and the high 16 bits to the second: 0x0000FFFF gives 0xFFFF
// and 0.
void TPlayerVolume::Apply() { FPlayer.SetChannelGains(quint16(FValue & 0xFFFF), quint16(FValue >> 16)); }
