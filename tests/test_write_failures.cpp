// Files the program writes (the settings file, the autostart entry, the
// desktop launcher) are replaced only by a complete new file: on a full
// disk, in a folder that cannot be written, or where a folder stands in the
// file's place, the old content stays byte for byte and the failure is told.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <ostream>

#include "audio/AudioPlayer.h"
#include "audio/PlayerVolume.h"
#include "engine/PlanTransfer.h"
#include "forms/SettingFrm.h"
#include "helpers/IniHelper.h"
#include "support/Fakes.h"
#include "support/FullDisk.h"
#include "system/Autostart.h"
#include "system/DesktopShortcut.h"

namespace {

// The settings file uses CRLF line ends and three sections, and every check compares bytes, so a
// rewrite that changed line ends or dropped a section would fail even if it kept the values;
// ShutTime1 is what the last test reads back.
const QByteArray OldConfig = "[Main]\r\nAutorun=0\r\nShutdown1=-1\r\nShutTime1=22:30:00\r\n[Database]\r\nKey=abc\r\n"
                             "[Audio]\r\nVolume=4294967295\r\n";
// Old content for the autostart entry, the desktop launcher and the plan export, with LF line
// ends.
const QByteArray OldEntry = "[Desktop Entry]\nType=Application\nName=old\nExec=/old/program\n";

// Each value runs the whole target list once.
enum class TFault { FullDisk, UnwritableFolder, FolderInPlace };

// gtest finds this by argument lookup and uses it to print the parameter in failure messages.
void PrintTo(TFault f, std::ostream* os)
{
    *os << (f == TFault::FullDisk ? "full disk" : f == TFault::UnwritableFolder ? "unwritable folder" : "folder in place");
}

// One file the program writes: its name in its folder, the content it had,
// and the write, which gives the failure text the user got (empty when none).
struct TTarget {
    // Passed to SCOPED_TRACE, so a failure names the writer that broke.
    const char* name;
    // Relative to the folder; after the write it must be the folder's only entry.
    QString fileName;
    QByteArray oldContent;
    // Returns an empty string when nothing was reported, which the test counts as a failure that
    // went untold.
    std::function<QString(const QString& folder)> write;
};

// The program folder is the parent of dataFolder with a trailing slash, e.g. "/mnt/d/Data" gives
// "/mnt/d/".
QString SettingsDialogSave(const QString& dataFolder)
{
    // dataFolder is the program folder's Data folder.
    const QString programFolder = QDir::cleanPath(dataFolder + QStringLiteral("/..")) + u'/';
    // Keeps the dialog's autostart writes in their own temporary folder, away from the folder
    // under test.
    QTemporaryDir autostart;
    // The fixed time 09:08:07 is the one the failure label below must show.
    FakeClock clock(QDateTime(QDate(2019, 4, 2), QTime(9, 8, 7)));
    FakeBoxes boxes;
    TfrmSetting dlg(programFolder, programFolder + QStringLiteral("TimingPlayMusic"), boxes, clock, [] {});
    dlg.SetAutostartFolder(autostart.path());
    dlg.show();
    dlg.chkRestart1->setChecked(true);
    dlg.btnSaveClick();
    // The message boxes count only when the label also shows the failure; otherwise the result is
    // empty and reads as untold.
    if (dlg.lblMsg->text() != QStringLiteral("提示: 09:08:07 设置保存失败！"))
        return {};
    return boxes.Shown.join(u'\n');
}

// The volume is written back to Config.ini, and a failure arrives only through the callback; if
// the callback never runs, told stays empty.
QString VolumeWriteBack(const QString& dataFolder)
{
    TAudioPlayer player;
    QString told;
    TPlayerVolume volume(dataFolder + QStringLiteral("/Config.ini"), player);
    volume.SetWriteFailed([&](const QString& t) { told = t; });
    // This differs from the Volume stored in OldConfig, so a write is needed.
    volume.SetVolume(0x80008000u);
    return told;
}

// A failure that leaves error empty also returns empty and reads as untold.
QString AutostartEntry(const QString& folder)
{
    QString error;
    return WriteRegString(folder, AutostartValueName, QStringLiteral("/opt/TimingPlayMusic"), &error)
        ? QString()
        : error;
}

QString Launcher(const QString& folder)
{
    QString error;
    return CreateDesktopShortcut(QStringLiteral("/opt/TimingPlayMusic"), QStringLiteral("/opt/icon.png"), folder,
                                 &error)
        ? QString()
        : error;
}

// The database lives in its own test program folder, so the only file this writes into the folder
// under test is plans.csv.
QString PlanExport(const QString& folder)
{
    TestProgramFolder program;
    FakeBoxes boxes;
    const auto db = program.MakeDb(boxes);
    // One plan row gives the export something to write.
    InsertPlan(*db, {{}, PlanWords::Day, PlanWords::Enabled, QStringLiteral("早操"), PlanWords::EveryDay,
                     QStringLiteral("07:50:00"), QStringLiteral("08:05:00"), QStringLiteral("/m/a.mp3"),
                     PlanWords::NoLimit, PlanWords::NoLimit});
    const PlanTransfer::TExportResult r = PlanTransfer::Export(*db, folder + QStringLiteral("/plans.csv"));
    // An empty Error is replaced so a failure with no reason still counts as told.
    return r.Ok ? QString() : r.Error.isEmpty() ? QStringLiteral("failed without a reason") : r.Error;
}

// Three writers share Config.ini and OldConfig; each target is run against the same fault in turn.
std::vector<TTarget> Targets()
{
    return {
        {"Config.ini through WriteIniStrings", QStringLiteral("Config.ini"), OldConfig,
         [](const QString& folder) {
             QString error;
             const bool ok = WriteIniStrings(QStringLiteral("Main"), {{QStringLiteral("Autorun"), QStringLiteral("-1")}},
                                             folder + QStringLiteral("/Config.ini"), &error);
             return ok ? QString() : error.isEmpty() ? QStringLiteral("failed without a reason") : error;
         }},
        {"Config.ini through 保存", QStringLiteral("Config.ini"), OldConfig, SettingsDialogSave},
        {"Config.ini through the volume", QStringLiteral("Config.ini"), OldConfig, VolumeWriteBack},
        {"autostart entry", AutostartValueName + QStringLiteral(".desktop"), OldEntry, AutostartEntry},
        {"desktop launcher", DesktopShortcutFileName(), OldEntry, Launcher},
        {"plan export", QStringLiteral("plans.csv"), OldEntry, PlanExport},
    };
}

// gtest builds a fresh fixture for each parameter, so each fault gets its own disk and temporary
// folder.
class WriteFailureTest : public ::testing::TestWithParam<TFault> {
protected:
    // The folder the file lives in, made ready for the fault; empty (and the
    // test skipped) when the fault cannot be made here.
    QString Prepare(TFault fault, QString* skip)
    {
        switch (fault) {
        case TFault::FullDisk: {
            // Mount can fail where the fault cannot be made; the reason is left in skip and the
            // test is skipped.
            if (!FDisk.Mount(2048, skip))
                return {};
            return FDisk.Path() + QStringLiteral("/Data");
        }
        case TFault::UnwritableFolder:
            // Permission bits do not stop root, so the check would pass without testing anything.
            if (::geteuid() == 0) {
                *skip = QStringLiteral("root writes into read-only folders; the tmpfs case covers root");
                return {};
            }
            return FTemp.path() + QStringLiteral("/Data");
        case TFault::FolderInPlace:
            // The fault is made in the test body by putting a directory at the file's path.
            return FTemp.path() + QStringLiteral("/Data");
        }
        // Reached only for a value outside the enum; the empty folder makes the test skip.
        return {};
    }

    TFullDisk FDisk;
    QTemporaryDir FTemp;
};

TEST_P(WriteFailureTest, OldContentStaysAndTheFailureIsTold)
{
    const TFault fault = GetParam();
    QString skip;
    const QString folder = Prepare(fault, &skip);
    if (folder.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    // The folder is made again for each target and removed at the end of the loop.
    for (const TTarget& t : Targets()) {
        SCOPED_TRACE(t.name);
        const QString file = folder + u'/' + t.fileName;
        ASSERT_TRUE(QDir().mkpath(folder));
        if (fault == TFault::FolderInPlace) {
            // The child makes the directory non-empty, so a writer cannot remove it with rmdir and
            // put a file in its place.
            ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/kept")));
        } else {
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            // Written before the disk is filled, so the old content is complete.
            ASSERT_EQ(old.write(t.oldContent), t.oldContent.size());
            old.close();
        }
        if (fault == TFault::FullDisk) {
            // Filled after the old file exists; a zero free count proves that any new write has no
            // room.
            FDisk.Fill();
            ASSERT_EQ(FDisk.FreeBytes(), 0);
        }
        if (fault == TFault::UnwritableFolder) {
            // Read and search only: the old file stays readable, but no entry (a temporary file or
            // a rename target) can be made in the folder.
            ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }

        const QString told = t.write(folder);

        // Write access is restored before any ASSERT can return early, so the folder can still be
        // removed.
        if (fault == TFault::UnwritableFolder)
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_FALSE(told.isEmpty()) << "the failure must be told";
        if (fault == TFault::FolderInPlace) {
            // The directory must survive with its child.
            EXPECT_TRUE(QFileInfo(file).isDir());
            EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral("/kept")));
        } else {
            QFile now(file);
            ASSERT_TRUE(now.open(QIODevice::ReadOnly));
            EXPECT_EQ(now.readAll(), t.oldContent);
        }
        // Nothing else is left behind in the folder (no temporary files).
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{t.fileName});

        // A fresh place for the next target.
        QFile::remove(FDisk.Path() + QStringLiteral("/filler"));
        QDir(folder).removeRecursively();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFailureTest,
                         ::testing::Values(TFault::FullDisk, TFault::UnwritableFolder, TFault::FolderInPlace),
                         [](const ::testing::TestParamInfo<TFault>& info) {
                             switch (info.param) {
                             case TFault::FullDisk: return std::string("FullDisk");
                             case TFault::UnwritableFolder: return std::string("UnwritableFolder");
                             case TFault::FolderInPlace: return std::string("FolderInPlace");
                             }
                             return std::string();
                         });

// The settings dialog on a full disk: the reason and the file are in the
// box, and the main window's slots are reloaded from the unchanged file.
TEST(WriteFailure, FullDiskSaveNamesTheFileAndKeepsTheOldSlots)
{
    // Runs alone, outside the parameterized loop, to check the wording of the dialog's message.
    TFullDisk disk;
    QString why;
    if (!disk.Mount(2048, &why))
        GTEST_SKIP() << why.toStdString();
    const QString data = disk.Path() + QStringLiteral("/Data");
    ASSERT_TRUE(QDir().mkpath(data));
    QFile old(data + QStringLiteral("/Config.ini"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(OldConfig);
    old.close();
    // Unlike the loop, this does not assert that the free space reached zero.
    disk.Fill();

    const QString told = SettingsDialogSave(data);
    // The message has to name the full path of the file that could not be written.
    EXPECT_TRUE(told.startsWith(QStringLiteral("Error: 设置保存失败，无法写入配置文件：") + data
                                + QStringLiteral("/Config.ini")))
        << told.toStdString();
    // The system's reason for a full disk must appear in the message.
    EXPECT_TRUE(told.contains(QStringLiteral("No space left on device"))) << told.toStdString();
    // Reading the slot back from the file gives OldConfig's 22:30, so the failed save left it
    // unchanged.
    EXPECT_EQ(ReadIniTimeSlot(QStringLiteral("Main"), QStringLiteral("Shutdown1"), QStringLiteral("ShutTime1"),
                              data + QStringLiteral("/Config.ini"))
                  .Time,
              QTime(22, 30, 0));
}

}  // namespace
