/*
 * Routes SIGTERM, SIGHUP and SIGINT to the event loop. The handler writes the signal number as one
 * byte into a non-blocking pipe. A notifier on the pipe's read end drains it and emits Requested
 * with the last number read.
 */
#include "system/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Signals[] = {SIGTERM, SIGHUP, SIGINT};
int WakeFds[2] = {-1, -1};

extern "C" void NoteSignal(int signal)
{
    // write may change errno, and the interrupted code must find errno unchanged.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(WakeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

TTerminationSignals::TTerminationSignals(QObject* parent) : QObject(parent)
{
    // An open pipe means another object already holds the signals, so this one stays without a
    // notifier and Installed is false.
    if (WakeFds[0] >= 0 || ::pipe2(WakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : Signals)
        ::sigaction(s, &action, nullptr);
    FNotifier = new QSocketNotifier(WakeFds[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        // Signals that came together (a second SIGTERM while the first is
        // handled) ask once.
        unsigned char byte = 0, last = 0;
        while (::read(WakeFds[0], &byte, 1) == 1)
            last = byte;
        if (last != 0)
            emit Requested(last);
    });
}

TTerminationSignals::~TTerminationSignals()
{
    if (!FNotifier)
        return;
    for (const int s : Signals)
        ::signal(s, SIG_DFL);
    delete FNotifier;
    ::close(WakeFds[0]);
    ::close(WakeFds[1]);
    WakeFds[0] = WakeFds[1] = -1;
}
