// Program entry: binds the database engine, then creates the main window and
// the dialogs once, in a fixed order, and runs the event loop.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMessageBox>
#include <QStandardPaths>

#include <cstdio>
#include <memory>
#include <utility>

#include "engine/Clock.h"
#include "audio/AudioPlayer.h"
#include "audio/OutputDevice.h"
#include "audio/PlayerVolume.h"
#include "engine/ScheduleEngine.h"
#include "forms/EditDayFrm.h"
#include "forms/EditHolidayFrm.h"
#include "forms/EditMasterFrm.h"
#include "forms/EditMonthFrm.h"
#include "forms/EditOnceFrm.h"
#include "forms/EditWeekFrm.h"
#include "forms/ListActions.h"
#include "forms/MainFrm.h"
#include "forms/SettingFrm.h"
#include "app/StartupMark.h"
#include "app/CommandLine.h"
#include "forms/RemoteControl.h"
#include "helpers/AppSettings.h"
#include "helpers/DataFiles.h"
#include "helpers/DbWriter.h"
#include "helpers/FontHelper.h"
#include "helpers/IniHelper.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"
#include "system/CommandRunner.h"
#include "system/DataLocation.h"
#include "system/DesktopShortcut.h"
#include "system/ExitDeadline.h"
#include "system/LocaleFormats.h"
#include "system/BootClock.h"
#include "system/SingleInstance.h"
#include "system/TerminationSignals.h"
#include "system/UrlOpener.h"

namespace {
// Errors that escape any handler end that handler only: they are shown and
// the event loop goes on.
class TApplication final : public QApplication {
public:
    TApplication(int& argc, char** argv, TMessageBoxes& boxes) : QApplication(argc, argv), FBoxes(boxes) {}
    bool notify(QObject* receiver, QEvent* event) override
    {
        bool handled = false;
        RunGuarded(FBoxes, [&] { handled = QApplication::notify(receiver, event); });
        return handled;
    }

private:
    TMessageBoxes& FBoxes;
};

QString ProgramFile()
{
    // Known before the application object exists: the engine is bound first.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
}  // namespace

int main(int argc, char** argv)
{
    // Its second is examined at the start, however long the start takes.
    QDateTime started = ProcessStartTime();
    if (!started.isValid())
        started = QDateTime::currentDateTime();
    const QString programFile = ProgramFile();
    const QString programFolder = QFileInfo(programFile).absolutePath() + u'/';
    // The folder that holds Data: the program's own (portable), or the
    // user's data folder for an installed program.
    const TDataLocation location = FindDataLocation(programFolder);
    const QString folder = location.Folder;
    // Never another folder's data in place of the program folder's own.
    const QString portableError = UnwritablePortableDataText(location);
    // The command line asks the program that runs, and ends.
    if (CommandLine::IsCommand(argc, argv))
        return CommandLine::Run(argc, argv, folder + QStringLiteral("Data"));
    QString dataError;
    if (!location.Portable && portableError.isEmpty())
        MakeDataFolder(location, &dataError);

    // Before anything touches the folder: a second start on it ends here.
    TSingleInstance instance(folder + QStringLiteral("Data"));
    QString lockError;
    const TSingleInstance::TAcquire acquired = instance.TryAcquire(&lockError);

    TWidgetMessageBoxes boxes;
    TSqliteHelper db(folder, boxes, DatabaseKey(folder));
    QString bindError;
    try {
        db.LoadSqliteLibrary(EngineLibraryFor(folder, location.Portable));  // a missing library shows up at the first statement
    } catch (const std::exception& e) {
        bindError = ExceptionText(e);
    }

    TApplication app(argc, argv, boxes);
    QApplication::setApplicationName(QStringLiteral("TimingPlayMusic"));
    if (!location.Portable)
        QGuiApplication::setDesktopFileName(PackageAppId);  // the installed menu entry, for Wayland
    boxes.SetAppTitle(ProductTitle);
    // No display name: Qt would append it to every window title.
    InitCoreResources();
    QApplication::setFont(WithChineseFallback(QApplication::font()));
    // The program speaks Chinese: calendars and Qt's own buttons follow it.
    // Its stored date and time texts do not depend on the locale.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);
    if (!portableError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(DisplayText(portableError)));
        QMessageBox box(QMessageBox::Critical, ProductTitle, DisplayText(portableError));
        box.exec();
        return 1;
    }
    if (acquired == TSingleInstance::TAcquire::Failed) {
        // Unlocked, a second start on the same folder would ring every bell twice.
        const QString text = QStringLiteral("无法锁定数据文件夹“%1”：%2。\r\r程序不能确保只有一个在使用这些数据，因此不再启动。")
                                 .arg(QDir::toNativeSeparators(folder + QStringLiteral("Data")), lockError);
        std::fprintf(stderr, "%s\n", qPrintable(DisplayText(text)));
        QMessageBox box(QMessageBox::Critical, ProductTitle, DisplayText(text));
        box.exec();
        return 1;
    }
    if (acquired == TSingleInstance::TAcquire::Running) {
        const QString running = QStringLiteral("程序已在运行");
        std::fprintf(stderr, "%s\n", qPrintable(running));
        // The running program shows itself and says so; when it cannot be
        // reached, this start says it.
        if (!instance.NotifyRunning()) {
            QMessageBox box(QMessageBox::Information, ProductTitle, running);
            box.exec();
        }
        return 0;
    }
    if (!bindError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(bindError));
        // Before the event loop: the box must wait, or the program ends unseen.
        QMessageBox box(QMessageBox::Critical, ProductTitle, bindError);
        box.exec();
        return 1;
    }
    if (!location.Portable && dataError.isEmpty())
        dataError = PrepareDataFiles(db);
    if (!dataError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(dataError));
        QMessageBox box(QMessageBox::Critical, ProductTitle, DisplayText(dataError));
        box.exec();
        return 1;
    }

    // Made before the window and gone after it: the engine's writes outlive it.
    TDbWriter writer(folder, DatabaseKey(folder), EngineLibraryFor(folder, location.Portable));
    TSystemClock clock;
    TAudioPlayer player;
    TPlayerVolume volume(ResolveIniFile(folder, ConfigIniFile), player);
    volume.SetWriteFailed([&boxes](const QString& where) {
        boxes.Error(QStringLiteral("音量设置保存失败，无法写入配置文件：") + where);
    });
    TProcessCommandRunner commands;
    TSystemLocaleFormats locale;
    TDesktopUrlOpener urls;
    bool lostShown = false;
    QObject::connect(&writer, &TDbWriter::JournalSetAside, [&boxes, &writer](const QString& text) {
        boxes.Warning(text);
        writer.SetAsideTold(text);
    });
    QObject::connect(&writer, &TDbWriter::JournalUnwritable, [&boxes](const QString& reason) {
        boxes.Warning(QStringLiteral("无法写入待写记录文件 Data/Pending.dll（%1）：运行记录改为直接写入数据库；"
                                     "数据库也无法写入时，记录只保存在内存中，程序结束前请让出磁盘空间或写入权限。")
                          .arg(reason));
    });
    QObject::connect(&player, &TAudioPlayer::SoundOutputLost, [&] {
        if (lostShown)
            return;
        lostShown = true;
        boxes.Warning(QStringLiteral("声音服务器已断开，正在播放的音乐静音继续，服务器恢复后自动重新连接。"));
    });
    const QString iniFile = ResolveIniFile(folder, ConfigIniFile);
    player.SetOutputChoice([iniFile] { return ReadOutputChoice(iniFile); });
    QObject::connect(&player, &TAudioPlayer::OutputDeviceMissing, [&boxes](const QString& device) {
        boxes.Warning(QStringLiteral("找不到所选的声音输出设备“%1”，音乐改由系统默认的输出设备播放。").arg(device));
    });
    // Told once until the server is reached again; every bell tries it afresh.
    QObject::connect(&player, &TAudioPlayer::SnapcastUnreachable, [&boxes](const QString& reason) {
        boxes.Warning(reason + QStringLiteral("。铃声改由本机默认的输出设备播放，下次播放时再连接 Snapcast 服务器。"));
    });

    TMainServices services{folder,
                           programFile,
                           LauncherIcon(programFolder),
                           QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                           // The package brings its own menu entry.
                           location.Portable || !PackageMenuEntryInstalled()
                               ? QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)
                               : QString(),
                           db,
                           writer,
                           boxes,
                           clock,
                           player,
                           volume,
                           commands,
                           locale,
                           urls};
    TfrmMain frmMain(services);
    frmMain.Engine().SetStartMoment(started);
    frmMain.setWindowTitle(MainWindowTitle(location));
    boxes.SetOwner(&frmMain);
    // Made on first use, owned here so they go before the window they use.
    std::unique_ptr<TfrmEditMaster> frmEditMaster;
    std::unique_ptr<TfrmEditOnce> frmEditOnce;
    std::unique_ptr<TfrmEditDay> frmEditDay;
    std::unique_ptr<TfrmEditWeek> frmEditWeek;
    std::unique_ptr<TfrmEditMonth> frmEditMonth;
    std::unique_ptr<TfrmEditHoliday> frmEditHoliday;
    std::unique_ptr<TfrmSetting> frmSetting;
    frmMain.SetDialogMakers(
        [&](TListActions& actions) {
            frmEditMaster = std::make_unique<TfrmEditMaster>(frmMain.Engine(), db, boxes, clock, &frmMain);
            frmEditMaster->setWindowTitle(QStringLiteral("增加、修改模板窗口"));
            frmEditOnce = std::make_unique<TfrmEditOnce>(frmMain.Engine(), db, boxes, clock, &frmMain);
            frmEditDay = std::make_unique<TfrmEditDay>(frmMain.Engine(), db, boxes, clock, &frmMain);
            frmEditWeek = std::make_unique<TfrmEditWeek>(frmMain.Engine(), db, boxes, clock, &frmMain);
            frmEditMonth = std::make_unique<TfrmEditMonth>(frmMain.Engine(), db, boxes, clock, &frmMain);
            frmEditHoliday = std::make_unique<TfrmEditHoliday>(frmMain.Engine(), db, boxes, clock, &frmMain);
            // The editors' collision warnings know the music lengths the day view knows.
            for (TfrmEditMaster* e : std::initializer_list<TfrmEditMaster*>{
                     frmEditOnce.get(), frmEditDay.get(), frmEditWeek.get(), frmEditMonth.get()})
                e->SetMusicLengths(&frmMain.MusicLengths());
            actions.SetEditors(frmEditOnce.get(), frmEditDay.get(), frmEditWeek.get(), frmEditMonth.get(),
                               frmEditHoliday.get());
        },
        [&] {
            frmSetting = std::make_unique<TfrmSetting>(
                folder, programFile, boxes, clock, [&frmMain] { frmMain.GetSetting(); }, &frmMain);
            return frmSetting.get();
        });

    // A shutdown or a logout ends the program as its own close does, without
    // the question: nobody may be there to answer it.
    TTerminationSignals termination;
    QObject::connect(&termination, &TTerminationSignals::Requested, &frmMain, [&frmMain, ended = false]() mutable {
        if (std::exchange(ended, true))
            return;  // a later signal before the loop has ended
        frmMain.EndRun();
        QCoreApplication::exit(0);  // not quit(): that closes the window, which asks
    });

    instance.Listen();
    QObject::connect(&instance, &TSingleInstance::AnotherStartRefused, &frmMain, [&] {
        frmMain.BringToFront();
        boxes.Plain(QStringLiteral("程序已在运行"));
    });
    // The command line's commands are the window's own, answered when done.
    QObject::connect(&instance, &TSingleInstance::CommandReceived, &frmMain,
                     [&](quint64 token, const QJsonObject& command) {
                         static const QStringList known{QStringLiteral("play-now"), QStringLiteral("play-file"),
                                                        QStringLiteral("stop"),     QStringLiteral("pause"),
                                                        QStringLiteral("play"),     QStringLiteral("next"),
                                                        QStringLiteral("status")};
                         const QString action = command.value(QStringLiteral("action")).toString();
                         if (!known.contains(action)) {
                             instance.Reply(token, 2, QStringLiteral("不认识的命令"));
                             return;
                         }
                         frmMain.Remote().Command(action, command,
                                                  QStringLiteral("本机命令行"),
                                                  [&instance, token](const TRemoteResult& r) {
                                                      instance.Reply(token, r.Code, r.Text);
                                                  });
                     });

    // From the close on, the process ends within the exit deadline whatever
    // a file, a mount or a server does; held writes wait in the journal.
    frmMain.SetEnding([&instance] { ExitDeadline::Arm(ExitDeadline::LimitMs, [&instance] { instance.ReleaseNow(); }); });

    WatchFirstPaint(&frmMain);
    WatchStalls(&frmMain);
    frmMain.ShowAtStart();
    return app.exec();
}
