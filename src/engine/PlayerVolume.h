#pragma once
// The program's output volume: a gain per channel applied by the player,
// kept in the settings file so it survives a restart.

#include <QString>

#include "engine/Volume.h"

class TMpg123Player;

class TPlayerVolume final : public TVolume {
public:
    // Reads the stored volume (both channels full when none is stored) and
    // applies it to the player at once.
    TPlayerVolume(const QString& iniFile, TMpg123Player& player);

    quint32 GetVolume() const override { return FValue; }
    // Applies the gains and stores the value.
    void SetVolume(quint32 packed) override;

    static constexpr quint32 FullVolume = 0xFFFFFFFFu;

private:
    void Apply();

    QString FIniFile;
    TMpg123Player& FPlayer;
    quint32 FValue = FullVolume;
};
