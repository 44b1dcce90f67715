#pragma once
// Time as it passes, from the kernel: the boot clock, which a change of the
// wall clock does not move and a suspend does, and the identity of this boot.

#include <QDateTime>
#include <QString>

// Milliseconds since the machine started, a suspend included.
qint64 BootClockMs();
// The kernel's identity of this boot (a new one at every start of the
// machine); empty when the kernel does not tell.
QString BootIdentity();
// The wall-clock moment at which this process started (its exec), read from
// the kernel; invalid when unknown.
QDateTime ProcessStartTime();
