#pragma once
// Output volume, packed as one 32-bit value: low 16 bits the left channel,
// high 16 bits the right channel, each 0 (silent) to 65535 (full).

#include <QtGlobal>

class TVolume {
public:
    virtual ~TVolume() = default;
    virtual quint32 GetVolume() const = 0;
    virtual void SetVolume(quint32 packed) = 0;
};
