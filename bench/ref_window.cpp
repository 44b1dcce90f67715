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
    check.setInterval(333);
    playing.setInterval(333);
    shutdown.setInterval(1000);
    for (QTimer* t : {&check, &playing, &shutdown})
        t->setTimerType(Qt::PreciseTimer);
    QObject::connect(&clock, &QTimer::timeout, &window,
                     [&] { window.setText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"))); });
    for (QTimer* t : {&check, &playing, &shutdown})
        QObject::connect(t, &QTimer::timeout, &window, [&] { ++ticks; });
    for (QTimer* t : {&clock, &check, &playing, &shutdown})
        t->start();
    window.show();
    return app.exec();
}
