#pragma once
// The program's output volume: a gain per channel applied by the player,
// kept in the settings file so it survives a restart.
//
// The file is written only when the user moves a slider, never just because
// the program started, and at most a few times a second while a slider is
// dragged: the last position is written when the drag pauses.

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <functional>

#include "audio/Volume.h"

class TAudioPlayer;

class TPlayerVolume final : public TVolume {
public:
    // Reads the stored volume (both channels full when none is stored) and
    // applies it to the player at once.
    TPlayerVolume(const QString& iniFile, TAudioPlayer& player);
    // Writes a change still waiting for its turn.
    ~TPlayerVolume() override;

    quint32 GetVolume() const override { return FValue; }
    // Applies the gains at once and stores the value when the slider
    // positions it stands for differ from the stored ones.
    void SetVolume(quint32 packed) override;

    // Told once when a write fails (with the file and the reason), and again
    // only after a later write has succeeded.
    void SetWriteFailed(std::function<void(const QString&)> handler) { FWriteFailed = std::move(handler); }
    // Writes a waiting change now.
    void Flush();
    bool WritePending() const { return FWriteTimer.isActive(); }

    static constexpr quint32 FullVolume = 0xFFFFFFFFu;
    static constexpr int WriteIntervalMs = 300;

private:
    void Apply();
    void WriteBack();

    QString FIniFile;
    TAudioPlayer& FPlayer;
    quint32 FValue = FullVolume;
    quint32 FStored = FullVolume;  // what the file holds (full when nothing)
    QTimer FWriteTimer;
    QElapsedTimer FSinceWrite;
    bool FFailureShown = false;
    std::function<void(const QString&)> FWriteFailed;
};
