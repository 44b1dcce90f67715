#include "audio/PlayerVolume.h"

#include "audio/AudioPlayer.h"
#include "helpers/IniHelper.h"

namespace {
const QString VolumeSection = QStringLiteral("Audio");
const QString VolumeKey = QStringLiteral("Volume");

// The sliders have 256 steps per channel (the high byte of each half). The
// start-up sets them from the stored value and writes back what they show,
// so values that differ below that are the same setting.
bool SamePositions(quint32 a, quint32 b) { return (a & 0xFF00FF00u) == (b & 0xFF00FF00u); }
}  // namespace

TPlayerVolume::TPlayerVolume(const QString& iniFile, TAudioPlayer& player) : FIniFile(iniFile), FPlayer(player)
{
    bool ok = false;
    const qulonglong stored = ReadIniString(VolumeSection, VolumeKey, QString(), FIniFile).trimmed().toULongLong(&ok);
    // A damaged value must not leave the program mute.
    FValue = ok && stored <= FullVolume ? quint32(stored) : FullVolume;
    FStored = FValue;
    Apply();
    FWriteTimer.setSingleShot(true);
    QObject::connect(&FWriteTimer, &QTimer::timeout, &FWriteTimer, [this] { WriteBack(); });
}

TPlayerVolume::~TPlayerVolume() { Flush(); }

void TPlayerVolume::SetVolume(quint32 packed)
{
    FValue = packed;
    Apply();
    if (FWriteTimer.isActive())
        return;  // the waiting write takes the latest value
    const qint64 since = FSinceWrite.isValid() ? FSinceWrite.elapsed() : WriteIntervalMs;
    if (since >= WriteIntervalMs)
        WriteBack();
    else
        FWriteTimer.start(int(WriteIntervalMs - since));
}

void TPlayerVolume::Flush()
{
    if (FWriteTimer.isActive()) {
        FWriteTimer.stop();
        WriteBack();
    }
}

void TPlayerVolume::WriteBack()
{
    if (SamePositions(FValue, FStored))
        return;
    FSinceWrite.start();
    QString error;
    if (WriteIniStrings(VolumeSection, {{VolumeKey, QString::number(FValue)}}, FIniFile, &error)) {
        FStored = FValue;
        FFailureShown = false;
        return;
    }
    if (!FFailureShown && FWriteFailed) {
        FFailureShown = true;
        FWriteFailed(FIniFile + QStringLiteral("\r\r原因：") + error);
    }
}

void TPlayerVolume::Apply() { FPlayer.SetChannelGains(quint16(FValue & 0xFFFF), quint16(FValue >> 16)); }
