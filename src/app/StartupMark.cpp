/*
 * Two benchmark probes, each inert unless its environment variable names a file. WatchFirstPaint
 * attaches a filter object owned by the window. On the first Paint event the filter detaches
 * itself, queues the write of the current time, and then deletes itself. WatchStalls starts a 10
 * ms precise timer whose handler records the largest overrun and appends it once a second.
 */
#include "app/StartupMark.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {
class TFirstPaintWatch final : public QObject {
public:
    TFirstPaintWatch(QWidget* window, QByteArray file) : QObject(window), FFile(std::move(file)) {}

    // Always returns false, so the paint itself is never swallowed.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Queued: runs once this paint has been drawn and flushed.
            QTimer::singleShot(0, this, [this] { Write(); });
        }
        return false;
    }

private:
    void Write()
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        if (FILE* f = std::fopen(FFile.constData(), "w")) {
            // Nanoseconds since the epoch, computed as seconds × 10^9 + nanoseconds in 64-bit
            // arithmetic.
            std::fprintf(f, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
            std::fclose(f);
        }
        deleteLater();
    }

    QByteArray FFile;
};
}  // namespace

void WatchFirstPaint(QWidget* window)
{
    const QByteArray file = qgetenv("TPM_BENCH_SHOWN_MARK");
    if (file.isEmpty())
        return;
    window->installEventFilter(new TFirstPaintWatch(window, file));
}

void WatchStalls(QObject* owner)
{
    const QByteArray file = qgetenv("TPM_BENCH_STALL_LOG");
    if (file.isEmpty())
        return;
    auto* timer = new QTimer(owner);
    timer->setTimerType(Qt::PreciseTimer);
    // The two elapsed timers are created on the heap and captured as pointers, so they outlive
    // this function along with the timer's lambda.
    auto* since = new QElapsedTimer;
    auto* written = new QElapsedTimer;
    since->start();
    written->start();
    auto worst = std::make_shared<qint64>(0);
    QObject::connect(timer, &QTimer::timeout, owner, [=] {
        *worst = std::max(*worst, since->restart() - 10);
        if (written->elapsed() >= 1000) {
            written->restart();
            if (FILE* f = std::fopen(file.constData(), "a")) {
                timespec ts{};
                clock_gettime(CLOCK_REALTIME, &ts);
                // The line is whole seconds, then milliseconds padded to three digits, then the
                // worst overrun in ms, for example "12.045 15".
                std::fprintf(f, "%lld.%03ld %lld\n", static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000000,
                             static_cast<long long>(*worst));
                std::fclose(f);
            }
            *worst = 0;
        }
    });
    timer->start(10);
}
