/*
 * Passes the system clock's boot time and boot identity straight to BootClockMs and BootIdentity.
 */
#include "engine/Clock.h"

#include "system/BootClock.h"

qint64 TSystemClock::BootMs() const { return BootClockMs(); }

QString TSystemClock::BootId() const { return BootIdentity(); }
