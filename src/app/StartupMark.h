#pragma once
// For the start-up benchmark only: when TPM_BENCH_SHOWN_MARK names a file,
// the wall-clock time (ns since the epoch) at which the window's first paint
// has been flushed is written there. Without the variable nothing is watched.

class QWidget;

void WatchFirstPaint(QWidget* window);
