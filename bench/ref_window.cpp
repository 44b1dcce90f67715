// The idle-CPU reference: the smallest Qt window running the main window's
// timers with next to nothing behind them. A label shows the time, so the
// clock tick repaints as the program's does.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel window;
    window.resize(1152, 715);
    int ticks = 0;
    QTimer clock, check, playing, shutdown;
    clock.setInterval(1000);
    playing.setInterval(333);
    shutdown.setInterval(1000);
    for (QTimer* t : {&check, &playing, &shutdown})
        t->setTimerType(Qt::PreciseTimer);
    // The plan check: re-armed to just after the next whole second.
    check.setSingleShot(true);
    const auto arm = [&] { check.start(1000 - QTime::currentTime().msec() + 3); };
    QObject::connect(&clock, &QTimer::timeout, &window,
                     [&] { window.setText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"))); });
    QObject::connect(&check, &QTimer::timeout, &window, [&] {
        ++ticks;
        arm();
    });
    for (QTimer* t : {&playing, &shutdown})
        QObject::connect(t, &QTimer::timeout, &window, [&] { ++ticks; });
    for (QTimer* t : {&clock, &playing, &shutdown})
        t->start();
    arm();
    window.show();
    return app.exec();
}
