#pragma once
// The system asks the program to end: SIGTERM when the computer shuts down
// or restarts (also when this program's own shutdown plan does it), SIGHUP
// when the session ends, SIGINT from a terminal. The signal is only noted in
// its handler and reported from the event loop, where ending is safe.

#include <QObject>

class QSocketNotifier;

class TTerminationSignals final : public QObject {
    Q_OBJECT
public:
    // One per process: it takes over the three signals until it goes.
    explicit TTerminationSignals(QObject* parent = nullptr);
    ~TTerminationSignals() override;
    // False when the signals could not be taken over (they end the program
    // at once, as by default).
    bool Installed() const { return FNotifier != nullptr; }

signals:
    void Requested(int signal);

private:
    QSocketNotifier* FNotifier = nullptr;
};
