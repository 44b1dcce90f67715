/*
 * Small fakes that record commands, locale changes and opened addresses, and a rig that owns one
 * of every service and builds the main window over a test program folder on first request, so a
 * test can set fakes up before the window exists.
 */
#pragma once
// A main window over a test program folder, with every outside service faked.

#include <QTemporaryDir>

#include <memory>

#include "forms/MainFrm.h"
#include "support/Fakes.h"
#include "system/CommandRunner.h"
#include "system/LocaleFormats.h"
#include "system/UrlOpener.h"

class RecordingRunner final : public TCommandRunner {
public:
    bool Start(const QString& program, const QStringList& args, QString* error = nullptr) override
    {
        // Each call is kept as one line: the program, then its arguments, joined by single spaces.
        Lines << (QStringList{program} + args).join(u' ');
        if (Fail && error)
            *error = QStringLiteral("程序不存在");
        // With Fail set the call reports failure, and fills error only when the caller passed one.
        return !Fail;
    }
    bool Fail = false;
    QStringList Lines;
};

class FixedLocale final : public TLocaleFormats {
public:
    FixedLocale(QString date, QString time) : Date(std::move(date)), Time(std::move(time)) {}
    QString ShortDateFormat() const override { return Date; }
    QString TimeFormat() const override { return Time; }
    void SetFormats(const QString& d, const QString& t) override
    {
        Date = d;
        Time = t;
        // Sets counts calls, so a test can see whether the window changed the formats.
        ++Sets;
    }
    QString Date, Time;
    int Sets = 0;
};

class RecordingUrls final : public TUrlOpener {
public:
    void Open(const QUrl& url, TDone done) override
    {
        Opened << url.toString();
        // The callback runs before Open returns; with Opens false it gets the text "no browser".
        done(Opens, Opens ? QString() : QStringLiteral("no browser"));
    }
    QStringList Opened;
    bool Opens = true;  // whether a program takes the address
};

struct MainRig {
    explicit MainRig(bool withDatabase = true, QString date = QStringLiteral("yyyy/M/d"),
                     QString time = QStringLiteral("H:mm:ss"))
        : Folder(withDatabase), Locale(std::move(date), std::move(time))
    {
        // Boxes is declared before Db and Writer, so it is already built when MakeDb receives it.
        Db = Folder.MakeDb(Boxes);
        Writer = Folder.MakeWriter();
    }

    TfrmMain& Window()
    {
        // Built once; later calls return the same window.
        if (!Main) {
            Main = std::make_unique<TfrmMain>(TMainServices{Folder.Path(), Folder.Path() + "TimingPlayMusic",
                                                            Folder.Path() + "TimingPlayMusic.png", Desktop.path(),
                                                            Applications.path(),
                                                            *Db, *Writer, Boxes, Clock, Player, Volume, Runner, Locale,
                                                            Urls});
        }
        return *Main;
    }

    TestProgramFolder Folder;
    QTemporaryDir Desktop;
    QTemporaryDir Applications;
    FakeBoxes Boxes;
    FakeClock Clock;
    FakePlayer Player;
    FakeVolume Volume;
    RecordingRunner Runner;
    FixedLocale Locale;
    RecordingUrls Urls;
    std::unique_ptr<TSqliteHelper> Db;
    std::unique_ptr<TDbWriter> Writer;
    // Declared last, so destroyed first, before the writer and database it refers to.
    std::unique_ptr<TfrmMain> Main;
};
