#pragma once
// The real window over a test program folder with its real timers and real
// message boxes, and a clock that runs at the real pace from a chosen moment:
// for tests of what happens while time passes.

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "forms/MainFrm.h"
#include "support/MainRig.h"

// Wall-clock time that runs at the real pace from a chosen moment.
class RunningClock final : public TClock {
public:
    explicit RunningClock(QDateTime start) : FStart(std::move(start)) { FElapsed.start(); }
    QDateTime Now() const override { return FStart.addMSecs(FElapsed.elapsed()); }
    qint64 BootMs() const override { return FElapsed.elapsed(); }

private:
    QDateTime FStart;
    QElapsedTimer FElapsed;
};

struct LiveWindow {
    explicit LiveWindow(const QDateTime& start) : Clock(start), Locale(QStringLiteral("yyyy-MM-dd"), QStringLiteral("HH:mm:ss"))
    {
        Db = Folder.MakeDb(Boxes);
        Writer = Folder.MakeWriter();
    }
    TfrmMain& Open()
    {
        Main = std::make_unique<TfrmMain>(TMainServices{Folder.Path(), Folder.Path() + "TimingPlayMusic",
                                                        Folder.Path() + "TimingPlayMusic.png", Desktop.path(),
                                                        Applications.path(), *Db, *Writer,
                                                        Boxes, Clock, Player, Volume, Runner, Locale, Urls});
        Boxes.SetOwner(Main.get());
        Main->show();
        return *Main;
    }
    void Wait(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Lets the window run until done() holds (false when limitMs passed
    // first), then until its writes are in the database: for what the test
    // waits to see happen, however slowly a busy machine runs it.
    bool WaitUntil(const std::function<bool()>& done, int limitMs)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > limitMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        SettleWrites(*Writer);
        return true;
    }
    int OpenBoxes(const QString& text) const
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text().contains(text))
                ++n;
        return n;
    }

    TestProgramFolder Folder;
    QTemporaryDir Desktop;
    QTemporaryDir Applications;
    TWidgetMessageBoxes Boxes;
    RunningClock Clock;
    FakePlayer Player;
    FakeVolume Volume;
    RecordingRunner Runner;
    FixedLocale Locale;
    RecordingUrls Urls;
    std::unique_ptr<TSqliteHelper> Db;
    std::unique_ptr<TDbWriter> Writer;
    std::unique_ptr<TfrmMain> Main;
};
