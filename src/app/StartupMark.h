#pragma once
// For the start-up benchmark only: when TPM_BENCH_SHOWN_MARK names a file,
// the wall-clock time (ns since the epoch) at which the window's first paint
// has been flushed is written there. Without the variable nothing is watched.

class QObject;
class QWidget;

void WatchFirstPaint(QWidget* window);

// For the stall benchmark only: when TPM_BENCH_STALL_LOG names a file, a
// 10 ms timer on the window's thread measures the longest time it waited
// beyond its interval, and appends it there once a second as a line
// "wall-clock-seconds longest-ms".
void WatchStalls(QObject* owner);
