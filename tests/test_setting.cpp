// The settings dialog: loading, saving in order, reset, autostart entry, Esc.

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include "audio/OutputDevice.h"
#include "engine/ShutdownCheck.h"
#include "forms/RemoteControl.h"
#include "forms/SettingFrm.h"
#include "helpers/IniHelper.h"
#include "support/Fakes.h"
#include "support/PlayerSupport.h"
#include "system/Autostart.h"
#include "system/WebSecurity.h"

namespace {

// The failure names the folder that could not be written, and why.
QString AutorunFailed(const QString& folder, const QString& reason)
{
    return QStringLiteral("Error: 设置【开机自动启动】失败，无法写入自动启动文件夹：%1\r\r原因：%2").arg(folder, reason);
}

// Each test gets its own fixture, so every test starts from a fresh program folder, an empty
// autostart root and a zero reload count. Members are built in declaration order, so folder, boxes
// and clock must come before programFile and dlg, which read them in their initialisers.
class SettingDialogTest : public ::testing::Test {
protected:
    // The dialog loads from and saves to folder.ConfigFile(), and the tests write and read that
    // same file through WriteConfig and ConfigLines.
    TestProgramFolder folder{false};
    // Only the root is created here, not the autostart folder under it, so a test can check
    // whether saving creates that folder.
    QTemporaryDir autostartRoot;
    // Every save message in these tests shows this clock's time, 14:03:07, not the wall clock's.
    FakeClock clock{QDateTime(QDate(2019, 4, 2), QTime(14, 3, 7))};
    FakeBoxes boxes;
    // Counts calls of the callback handed to the dialog. A save runs it, even a failed one, so one
    // save gives 1 and closing without saving leaves it unchanged.
    int reloads = 0;
    QString programFile = folder.Path() + QStringLiteral("TimingPlayMusic");
    TfrmSetting dlg{folder.Path(), programFile, boxes, clock, [this] { ++reloads; }};

    // The autostart folder is pointed into autostartRoot before any test shows the dialog, so each
    // save's autostart entry is created or removed there.
    SettingDialogTest() { dlg.SetAutostartFolder(AutostartFolder()); }

    QString AutostartFolder() const { return autostartRoot.filePath(QStringLiteral("autostart")); }
    // The path of the entry that saving with autorun on creates; the tests check only whether it
    // exists.
    QString EntryFile() const { return AutostartEntryFile(AutostartFolder(), QStringLiteral("orvelTimingPlayMusic")); }

    // An ASSERT inside a void helper only returns from the helper, so a file that fails to open
    // lets the calling test run on with the old contents.
    void WriteConfig(const QByteArray& text)
    {
        QFile f(folder.ConfigFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Gives an empty list when there is no file. Blank lines are dropped and the rest keep their
    // order, so a test can compare the exact sequence of keys.
    QStringList ConfigLines() const
    {
        QFile f(folder.ConfigFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Splitting on '\n' alone assumes the settings file uses bare line feeds; a "\r\n" file
        // would leave '\r' on every line and no comparison would match.
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    std::vector<QCheckBox*> SlotBoxes() const
    {
        // Box i belongs to editor i in Editors(); EachBoxEnablesItsOwnEditor pairs them by index.
        return {dlg.chkShutdown1, dlg.chkShutdown2, dlg.chkShutdown3, dlg.chkRestart1, dlg.chkRestart2, dlg.chkRestart3};
    }
    std::vector<QTimeEdit*> Editors() const
    {
        return {dlg.tpShutdown1, dlg.tpShutdown2, dlg.tpShutdown3, dlg.tpRestart1, dlg.tpRestart2, dlg.tpRestart3};
    }
};

TEST_F(SettingDialogTest, NoSettingsFileShowsEverythingOff)
{
    dlg.show();
    EXPECT_FALSE(dlg.chkAutorun->isChecked());
    for (QCheckBox* b : SlotBoxes())
        EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
    for (QTimeEdit* e : Editors()) {
        EXPECT_EQ(e->time(), QTime(0, 0, 0));
        // Both the QTime value and the shown text are checked, so the editors must display
        // hh:mm:ss with leading zeros.
        EXPECT_EQ(e->text(), QStringLiteral("00:00:00"));
        EXPECT_FALSE(e->isEnabled());
    }
    // With nothing done yet, the status line holds its prefix and a dash.
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("提示: -"));
    EXPECT_TRUE(boxes.Shown.isEmpty());
}

TEST_F(SettingDialogTest, LoadsStoredValuesParsingTimes)
{
    // The keys are out of order (Restart3 before Restart1), so loading must go by name. ShutTime1
    // has hour 25 and RestTime1 holds no time at all, so both slots load as off although their
    // flags are set.
    WriteConfig("[Main]\nAutorun=-1\nMinimizeToTray=-1\nShutdown1=yes\nShutTime1=25:00:00\nShutdown2=1\n"
                "ShutTime2=22:30:00\nRestart3=-1\nRestTime3=7:05:09\nRestart1=-1\nRestTime1=late\n");
    dlg.show();
    EXPECT_TRUE(dlg.chkAutorun->isChecked());
    EXPECT_TRUE(dlg.chkMinimizeToTray->isChecked());
    EXPECT_FALSE(dlg.chkShutdown1->isChecked());
    EXPECT_EQ(dlg.tpShutdown1->text(), QStringLiteral("00:00:00"));
    EXPECT_FALSE(dlg.tpShutdown1->isEnabled());
    EXPECT_TRUE(dlg.chkShutdown2->isChecked());
    EXPECT_EQ(dlg.tpShutdown2->text(), QStringLiteral("22:30:00"));
    EXPECT_TRUE(dlg.tpShutdown2->isEnabled());
    EXPECT_TRUE(dlg.chkRestart3->isChecked());
    // The stored one-digit hour 7:05:09 is shown padded as 07:05:09.
    EXPECT_EQ(dlg.tpRestart3->text(), QStringLiteral("07:05:09"));
    EXPECT_TRUE(dlg.tpRestart3->isEnabled());
    // A slot whose time is no time is off, as the main window treats it.
    EXPECT_FALSE(dlg.chkRestart1->isChecked());
    EXPECT_FALSE(dlg.tpRestart1->isEnabled());
    EXPECT_EQ(dlg.tpRestart1->text(), QStringLiteral("00:00:00"));
}

TEST_F(SettingDialogTest, EachBoxEnablesItsOwnEditor)
{
    dlg.show();
    const auto boxesOf = SlotBoxes();
    const auto editors = Editors();
    for (size_t i = 0; i < boxesOf.size(); ++i) {
        SCOPED_TRACE(boxesOf[i]->objectName().toStdString());
        // Real mouse clicks drive the toggled signal, which setChecked alone could bypass. The
        // previous iteration unchecked its box, so after this click box i is the only box checked
        // and editor i must be the only editor enabled.
        QTest::mouseClick(boxesOf[i], Qt::LeftButton);
        for (size_t j = 0; j < editors.size(); ++j)
            EXPECT_EQ(editors[j]->isEnabled(), i == j);
        // The second click unchecks the box and must disable its editor again before the next box
        // is tried.
        QTest::mouseClick(boxesOf[i], Qt::LeftButton);
        EXPECT_FALSE(editors[i]->isEnabled());
    }
}

TEST_F(SettingDialogTest, SaveWritesThirteenKeysInOrderThenMinimizeToTray)
{
    dlg.show();
    dlg.chkAutorun->setChecked(true);
    dlg.chkMinimizeToTray->setChecked(true);
    dlg.chkShutdown2->setChecked(true);
    dlg.tpShutdown2->setTime(QTime(22, 30, 0));
    dlg.tpShutdown3->setTime(QTime(5, 6, 7));  // written although its box is off
    dlg.chkRestart1->setChecked(true);
    dlg.tpRestart1->setTime(QTime(0, 0, 0));
    // Clicking the button checks that btnSave is wired to the save; other tests call btnSaveClick
    // directly.
    QTest::mouseClick(dlg.btnSave, Qt::LeftButton);

    // The whole file is compared, so no other key may appear. Flags are written as -1 or 0 and
    // times as hh:mm:ss for all six slots. ShutTime3 is written although its box is off, and the
    // fade value is left unchanged, so no [Audio] line is added.
    EXPECT_EQ(ConfigLines(), QStringList({
                                 QStringLiteral("[Main]"),
                                 QStringLiteral("Autorun=-1"),
                                 QStringLiteral("Shutdown1=0"),
                                 QStringLiteral("Shutdown2=-1"),
                                 QStringLiteral("Shutdown3=0"),
                                 QStringLiteral("ShutTime1=00:00:00"),
                                 QStringLiteral("ShutTime2=22:30:00"),
                                 QStringLiteral("ShutTime3=05:06:07"),
                                 QStringLiteral("Restart1=-1"),
                                 QStringLiteral("Restart2=0"),
                                 QStringLiteral("Restart3=0"),
                                 QStringLiteral("RestTime1=00:00:00"),
                                 QStringLiteral("RestTime2=00:00:00"),
                                 QStringLiteral("RestTime3=00:00:00"),
                                 QStringLiteral("MinimizeToTray=-1"),
                             }));
    // The time in the message comes from FakeClock: 14:03:07.
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("提示: 14:03:07 设置保存成功！"));
    EXPECT_EQ(reloads, 1);
    // Autorun was checked, so saving created the autostart entry.
    EXPECT_TRUE(QFile::exists(EntryFile()));
    EXPECT_TRUE(boxes.Shown.isEmpty());
    EXPECT_TRUE(dlg.isVisible()) << "the dialog stays open after saving";
}

// "全部取消" clears the shutdown and restart times only: the start at logon
// and the tray setting stay as they are.
TEST_F(SettingDialogTest, ResetThenSaveClearsEverySlotButKeepsAutostart)
{
    // A first save with every slot on and autorun on puts both the keys and the autostart entry in
    // place. The reset and the second save then show what the reset changes.
    dlg.show();
    dlg.chkAutorun->setChecked(true);
    for (QCheckBox* b : SlotBoxes())
        b->setChecked(true);
    // This time must survive both the reset and the second save, so the reset clears the boxes but
    // leaves the editors' times.
    dlg.tpRestart2->setTime(QTime(23, 59, 59));
    dlg.btnSaveClick();
    ASSERT_TRUE(QFile::exists(EntryFile()));

    // The tray box is changed after the save and is unsaved when the reset runs; it must still be
    // checked afterwards.
    dlg.chkMinimizeToTray->setChecked(true);
    QTest::mouseClick(dlg.btnReset, Qt::LeftButton);
    EXPECT_TRUE(dlg.chkAutorun->isChecked());
    EXPECT_TRUE(dlg.chkMinimizeToTray->isChecked());
    for (QCheckBox* b : SlotBoxes())
        EXPECT_FALSE(b->isChecked());
    for (QTimeEdit* e : Editors())
        EXPECT_FALSE(e->isEnabled());
    EXPECT_TRUE(ConfigLines().contains(QStringLiteral("Shutdown1=-1"))) << "reset alone saves nothing";

    dlg.btnSaveClick();
    EXPECT_TRUE(QFile::exists(EntryFile()));
    const QStringList lines = ConfigLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Autorun=-1")));
    for (const char* key : {"Shutdown1", "Shutdown2", "Shutdown3", "Restart1", "Restart2", "Restart3"})
        EXPECT_TRUE(lines.contains(QLatin1String(key) + QStringLiteral("=0"))) << key;
    // The time of an unchecked slot is still saved, here the 23:59:59 set before the reset.
    EXPECT_TRUE(lines.contains(QStringLiteral("RestTime2=23:59:59")));
    EXPECT_TRUE(boxes.Shown.isEmpty());
}

// The autostart folder's parent is a regular file, so creating the folder fails. The dialog
// reports it, unchecks autorun, saves Autorun=0 and still saves everything else and reports
// success.
TEST_F(SettingDialogTest, AutostartWriteRefusedUnchecksAndSavesOff)
{
    // Even root cannot create a folder under a regular file.
    const QString blocker = autostartRoot.filePath(QStringLiteral("plain-file"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Creating this path means making a directory under a regular file, which the system refuses
    // with ENOTDIR.
    dlg.SetAutostartFolder(blocker + QStringLiteral("/autostart"));

    dlg.show();
    dlg.chkAutorun->setChecked(true);
    dlg.chkShutdown1->setChecked(true);
    dlg.btnSaveClick();

    // The message holds the folder exactly as set and the system's text for ENOTDIR as the reason.
    EXPECT_EQ(boxes.Shown, QStringList({AutorunFailed(blocker + QStringLiteral("/autostart"),
                                                      QStringLiteral("Not a directory"))}));
    EXPECT_FALSE(dlg.chkAutorun->isChecked());
    const QStringList lines = ConfigLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Autorun=0")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Shutdown1=-1"))) << "the rest of the save goes on";
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("提示: 14:03:07 设置保存成功！"));
    EXPECT_EQ(reloads, 1);
}

// With no settings file, autorun starts off, so saving tries to remove the entry. A directory
// stands in its place, so the removal fails. The dialog then reports autostart as on, checking the
// box and saving Autorun=-1, to match the entry that remains.
TEST_F(SettingDialogTest, AutostartEntryThatCannotBeRemovedStaysReported)
{
    // A directory in the entry's place cannot be removed as a file.
    ASSERT_TRUE(QDir().mkpath(EntryFile() + QStringLiteral("/keep")));
    dlg.show();
    dlg.btnSaveClick();
    ASSERT_EQ(boxes.Shown.size(), 1);
    // With an empty reason, AutorunFailed gives exactly the part of the message before the reason,
    // so this checks the wording and the folder.
    EXPECT_TRUE(boxes.Shown[0].startsWith(AutorunFailed(AutostartFolder(), QString()))) << boxes.Shown[0].toStdString();
    EXPECT_GT(boxes.Shown[0].size(), AutorunFailed(AutostartFolder(), QString()).size()) << "a reason is given";
    EXPECT_TRUE(dlg.chkAutorun->isChecked());
    EXPECT_TRUE(ConfigLines().contains(QStringLiteral("Autorun=-1")));
}

// Autorun is off and there is no entry to remove. That is not an error, and removal must not
// create the autostart folder.
TEST_F(SettingDialogTest, MissingAutostartEntryIsRemovedSilently)
{
    dlg.show();
    dlg.btnSaveClick();
    EXPECT_TRUE(boxes.Shown.isEmpty());
    EXPECT_FALSE(QDir(AutostartFolder()).exists()) << "removing creates no folder";
}

// Stands alone without the fixture, because the program folder here must not exist.
TEST(SettingDialog, UnwritableSettingsFileIsNotReportedAsSuccess)
{
    QTemporaryDir root;
    // The trailing slash matches folder.Path(), to which the dialog appends file names, as the
    // TimingPlayMusic path here shows.
    const QString programFolder = root.filePath(QStringLiteral("gone/"));  // no Data folder to write into
    FakeClock clock(QDateTime(QDate(2019, 4, 2), QTime(9, 8, 7)));
    FakeBoxes boxes;
    int reloads = 0;
    TfrmSetting dlg(programFolder, programFolder + QStringLiteral("TimingPlayMusic"), boxes, clock,
                    [&] { ++reloads; });
    dlg.SetAutostartFolder(root.filePath(QStringLiteral("autostart")));
    dlg.show();
    dlg.btnSaveClick();
    // A failed write reports failure with the clock's time, 09:08:07, and one error box, and still
    // runs the reload callback once.
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("提示: 09:08:07 设置保存失败！"));
    ASSERT_EQ(boxes.Shown.size(), 1);
    EXPECT_TRUE(boxes.Shown[0].startsWith(QStringLiteral("Error: "))) << boxes.Shown[0].toStdString();
    EXPECT_EQ(reloads, 1);
}

// Each closer is tried on the same dialog. A first save stores shutdown slot 1 at 10:00:00. Each
// round then changes three controls without saving, closes, reopens and expects the stored values
// back.
TEST_F(SettingDialogTest, ClosingWithoutSavingDiscardsChanges)
{
    struct Closer {
        const char* name;
        std::function<void(TfrmSetting&)> close;
    };
    const std::vector<Closer> closers = {
        {"Esc in a time editor", [](TfrmSetting& d) { QTest::keyClick(d.tpShutdown1, Qt::Key_Escape); }},
        {"Esc on a check box", [](TfrmSetting& d) { QTest::keyClick(d.chkShutdown1, Qt::Key_Escape); }},
        {"取消", [](TfrmSetting& d) { QTest::mouseClick(d.btnClose, Qt::LeftButton); }},
    };
    dlg.show();
    dlg.chkShutdown1->setChecked(true);
    dlg.tpShutdown1->setTime(QTime(10, 0, 0));
    // The only save in the test. It makes reloads 1 and writes no autostart entry, because autorun
    // is still off.
    dlg.btnSaveClick();
    for (const auto& c : closers) {
        SCOPED_TRACE(c.name);
        // Reopening reloads from the file, which is what discards the previous round's unsaved
        // edits.
        dlg.show();
        dlg.tpShutdown1->setTime(QTime(11, 0, 0));
        dlg.chkShutdown1->setChecked(false);
        // If this change were saved by a closer, the autostart entry would appear and the check
        // after the loop would fail.
        dlg.chkAutorun->setChecked(true);
        c.close(dlg);
        EXPECT_FALSE(dlg.isVisible());
        dlg.show();
        EXPECT_EQ(dlg.tpShutdown1->text(), QStringLiteral("10:00:00"));
        EXPECT_TRUE(dlg.chkShutdown1->isChecked());
        EXPECT_TRUE(dlg.tpShutdown1->isEnabled());
        EXPECT_FALSE(dlg.chkAutorun->isChecked());
        dlg.hide();
    }
    // None of the three closers saved: reloads is still 1 from the save before the loop.
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(QFile::exists(EntryFile()));
}

TEST_F(SettingDialogTest, MinimizeAndRestoreKeepsUnsavedChanges)
{
    // The file has shutdown slot 1 on at 10:00:00, which the edits below must not be reset to.
    WriteConfig("[Main]\nShutdown1=-1\nShutTime1=10:00:00\n");
    dlg.show();
    dlg.tpShutdown1->setTime(QTime(11, 0, 0));
    dlg.chkRestart2->setChecked(true);
    // Restoring a minimized window sends it a show event from the window system.
    dlg.showMinimized();
    // Restoring brings a show event without a prior hide, and the edits must survive it. Loading
    // is therefore tied to the dialog being opened, not to every show event.
    dlg.showNormal();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.tpShutdown1->text(), QStringLiteral("11:00:00"));
    EXPECT_TRUE(dlg.chkRestart2->isChecked());
}

// The fade before the end time: shown as stored (a missing or wrong value
// as the default, too many seconds as the most), written when changed, and
// the main window reads it again.
TEST_F(SettingDialogTest, FadeOutSecondsAreShownAndSaved)
{
    // Empty file gives the default 3, a stored 0 stays 0, a non-number gives 3, and 600 is limited
    // to 60.
    const struct {
        QByteArray ini;
        int shown;
    } cases[] = {{"", 3}, {"[Audio]\nFadeOutSeconds=0\n", 0}, {"[Audio]\nFadeOutSeconds=x\n", 3},
                 {"[Audio]\nFadeOutSeconds=600\n", 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        WriteConfig(c.ini);
        // LoadSetting is called directly, so each case reloads the same dialog without showing it.
        dlg.LoadSetting();
        EXPECT_EQ(dlg.speFadeOut->value(), c.shown);
    }
    // Replacing the file drops the [Audio] section, so opening shows the default 3 and setting 7
    // is a real change.
    WriteConfig("[Main]\nAutorun=0\n");
    dlg.show();
    dlg.speFadeOut->setValue(7);
    QTest::mouseClick(dlg.btnSave, Qt::LeftButton);
    // ReadFadeOutSeconds is the reader used outside the dialog; both it and the raw line must show
    // the new value.
    EXPECT_EQ(ReadFadeOutSeconds(folder.ConfigFile()), 7);
    EXPECT_TRUE(ConfigLines().contains(QStringLiteral("FadeOutSeconds=7")));
    EXPECT_EQ(reloads, 1);
    dlg.speFadeOut->setValue(0);
    QTest::mouseClick(dlg.btnSave, Qt::LeftButton);
    // Zero must be written and read back as 0, not replaced by the default.
    EXPECT_EQ(ReadFadeOutSeconds(folder.ConfigFile()), 0);
    EXPECT_TRUE(boxes.Shown.isEmpty());
}

// The dialog's reload callback reloads the shutdown check from the same settings file, so a slot
// saved in the dialog is in force by the next tick.
TEST(SettingDialog, SavedSlotFiresAtTheNextTick)
{
    TestProgramFolder folder(false);
    QTemporaryDir autostart;
    FakeClock clock(QDateTime(QDate(2019, 4, 2), QTime(22, 29, 59)));
    FakeBoxes boxes;
    // Records each start as program plus arguments and always reports success, so no error box is
    // shown.
    struct : TCommandRunner {
        QStringList runs;
        bool Start(const QString& p, const QStringList& a, QString* = nullptr) override
        {
            runs << p + u' ' + a.join(u' ');
            return true;
        }
    } runner;
    TShutdownCheck check(clock, runner, boxes, QStringLiteral("/usr/sbin/shutdown"));
    // The check loads this path. The test can only pass if it is the file the dialog saves to.
    const QString ini = ResolveIniFile(folder.Path(), QStringLiteral("Data/Config.ini"));
    TfrmSetting dlg(folder.Path(), folder.Path() + QStringLiteral("TimingPlayMusic"), boxes, clock,
                    [&] { check.GetSetting(ini); });
    dlg.SetAutostartFolder(autostart.path());
    // The first load happens before the save and finds every slot off. Only the reload after the
    // save turns restart slot 2 on.
    check.GetSetting(ini);

    dlg.show();
    dlg.chkRestart2->setChecked(true);
    dlg.tpRestart2->setTime(QTime(22, 30, 0));
    dlg.btnSaveClick();
    // The save happens at 22:29:59; one second later the new slot's time arrives.
    clock.Set(QStringLiteral("2019-04-02 22:30:00"));
    boxes.Answers = {true};
    // The timer's work is run once directly, as one tick.
    check.tmrShutdownTimer();
    // The restart is started for one minute ahead. The question is answered yes, so no cancel
    // follows.
    EXPECT_EQ(runner.runs, QStringList({QStringLiteral("/usr/sbin/shutdown -r +1")}));
}

}  // namespace

namespace {

// Esc on an open drop-down closes the drop-down, not the dialog, and keeps
// the choice; the next Esc closes the dialog.
TEST_F(SettingDialogTest, EscOnAnOpenDropDownClosesOnlyTheDropDown)
{
    // Index 2 then selects the second returned device, so the box holds one entry ahead of the two
    // returned here.
    dlg.FListOutputs = [] { return QList<TOutputInfo>{{"a", QStringLiteral("Hall")}, {"b", QStringLiteral("Yard")}}; };
    dlg.show();
    // Key events and the popup need the dialog to be the active window; without this the Esc could
    // go elsewhere.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.cbbOutputDevice->setFocus();
    dlg.cbbOutputDevice->setCurrentIndex(2);
    dlg.cbbOutputDevice->showPopup();
    QWidget* popup = dlg.cbbOutputDevice->view();
    // The popup opens asynchronously, so the test waits up to 2000 ms for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 2000));
    // Esc goes to the popup's view, not the combo box, as when a user presses it with the list
    // open.
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }, 2000));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.cbbOutputDevice->currentText(), QStringLiteral("Yard"));
    // With the popup closed, Esc on the combo box now reaches the dialog and closes it.
    QTest::keyClick(dlg.cbbOutputDevice, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
}

// 查找 says what it found, or why it found nothing.
TEST_F(SettingDialogTest, FindSaysWhatItFoundOrWhyNot)
{
    dlg.show();
    // The server is asked off the window's thread: the answer comes later.
    const auto says = [&](const QString& start) {
        // Polls the status line for up to 5000 ms and gives false on timeout, which the ASSERTs
        // below turn into a failure that prints the label.
        return QTest::qWaitFor([&] { return dlg.lblMsg->text().startsWith(start); }, 5000);
    };
    const QList<TOutputInfo> found = {{"snapcast:Bells", QStringLiteral("Snapcast：Bells（hall）")},
                                      {"snapcast:Music", QStringLiteral("Snapcast：Music（hall）")}};
    // The dialog's own lister is kept so it can be put back for the case of no server.
    auto stand = dlg.FListSnapcast;
    // Returns the same two streams whatever server is asked, and leaves the error text untouched.
    dlg.FListSnapcast = [found](const TSnapcastServer&, QString*) { return found; };
    dlg.edtSnapcastServer->setText(QStringLiteral("hall"));
    dlg.btnFindStreams->click();
    ASSERT_TRUE(says(QStringLiteral("提示: 在 hall 找到"))) << dlg.lblMsg->text().toStdString();
    // The message names the server as typed ("hall") and the count, 2. The streams are added to
    // the output device list.
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("提示: 在 hall 找到 2 个 Snapcast 音频流，已列在【声音输出设备】中。"));
    EXPECT_GE(dlg.cbbOutputDevice->findText(QStringLiteral("Snapcast：Music（hall）")), 0);

    // An empty list with no error text from the lister makes the dialog give its own reason, the
    // one checked on the next message.
    dlg.FListSnapcast = [](const TSnapcastServer&, QString*) { return QList<TOutputInfo>{}; };
    dlg.btnFindStreams->click();
    ASSERT_TRUE(says(QStringLiteral("提示: 在 hall 没有找到"))) << dlg.lblMsg->text().toStdString();
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("提示: 在 hall 没有找到 Snapcast 音频流：服务器没有可用的 TCP 音频流"));

    // No server there: the reason the real lister gives.
    dlg.FListSnapcast = stand;
    // No server is expected at this address, so the reason must come from the lister and not be
    // the empty-list reason.
    dlg.edtSnapcastServer->setText(QStringLiteral("127.0.0.1:1"));
    dlg.btnFindStreams->click();
    ASSERT_TRUE(says(QStringLiteral("提示: 在 127.0.0.1:1 没有找到 Snapcast 音频流："))) << dlg.lblMsg->text().toStdString();
    EXPECT_FALSE(dlg.lblMsg->text().endsWith(QStringLiteral("服务器没有可用的 TCP 音频流")))
        << dlg.lblMsg->text().toStdString();

    // A blank in the host and a non-numeric port are rejected at once. The check runs without
    // waiting, so this message is set before any query.
    dlg.edtSnapcastServer->setText(QStringLiteral("bad host:x"));
    dlg.btnFindStreams->click();
    EXPECT_TRUE(dlg.lblMsg->text().contains(QStringLiteral("不是有效的服务器地址"))) << dlg.lblMsg->text().toStdString();
}

}  // namespace

// 远程控制: never switched on without a password; a password of eight
// characters at least, kept only as its salted hash (made on a worker,
// written when done), and the page's address and fingerprint shown.
TEST_F(SettingDialogTest, RemoteControlKeepsOnlyAHashOfItsPassword)
{
    // A low iteration count keeps the background hashing short. The count shows up in the stored
    // hash's prefix.
    dlg.FPasswordIterations = 1000;
    // The status text is fixed so the label can be checked for its fingerprint part.
    dlg.FRemoteStatus = [] { return QStringLiteral("网页地址：https://192.0.2.7:8443/\n证书指纹（SHA-256）：AB:CD"); };
    dlg.show();
    EXPECT_FALSE(dlg.chkRemote->isChecked()) << "off until switched on";
    // With nothing stored, the port shows 8443.
    EXPECT_EQ(dlg.spnRemotePort->value(), 8443);
    EXPECT_TRUE(dlg.lblRemote->text().contains(QStringLiteral("AB:CD")));

    dlg.chkRemote->setChecked(true);
    QTest::mouseClick(dlg.btnSave, Qt::LeftButton);
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("提示: 请先为网页远程控制设置密码"));
    EXPECT_FALSE(ConfigLines().contains(QStringLiteral("Enabled=-1")));

    // Four CJK characters and four digits make exactly 8 characters, the minimum, so the limit is
    // inclusive and counts characters, not bytes.
    const QString password = QStringLiteral("校园铃声2024");
    // "short" has 5 characters, below the minimum of 8.
    dlg.edtRemotePassword->setText(QStringLiteral("short"));
    QTest::mouseClick(dlg.btnSave, Qt::LeftButton);
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("提示: 网页远程控制的密码至少要 8 个字符"));
    EXPECT_FALSE(ConfigLines().contains(QStringLiteral("Enabled=-1")));

    boxes.Shown.clear();
    const int before = reloads;
    dlg.edtRemotePassword->setText(password);
    dlg.spnRemotePort->setValue(9443);
    QTest::mouseClick(dlg.btnSave, Qt::LeftButton);
    // The field is cleared as the save starts, before the hash is done.
    EXPECT_TRUE(dlg.edtRemotePassword->text().isEmpty()) << "the password leaves the field at once";
    // The [Remote] keys are written only once hashing ends; WaitFor polls for that, up to 10000
    // ms.
    ASSERT_TRUE(WaitFor([&] { return !dlg.HashingPassword(); }, 10000));
    const QStringList lines = ConfigLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("[Remote]")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Enabled=-1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Port=9443")));
    const QString hash = TRemoteSettings::Read(folder.ConfigFile()).PasswordHash;
    // The stored form begins with the algorithm and the iteration count, 1000, before the rest of
    // the hash.
    EXPECT_TRUE(hash.startsWith(QStringLiteral("pbkdf2-sha256$1000$")));
    EXPECT_TRUE(WebSecurity::VerifyPassword(password, hash));
    QFile raw(folder.ConfigFile());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QString::fromUtf8(raw.readAll()).contains(password)) << "never in the clear";
    // Only "more than before" is required, so any number of reloads during the hashed save passes.
    EXPECT_GT(reloads, before) << "the page is started with the new settings";
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("提示: 密码已保存。"));

    // Saved again with the field left empty: the password stays.
    dlg.spnRemotePort->setValue(8443);
    // The field is empty after the last save. Saving again must keep the stored hash and write
    // only the new port.
    QTest::mouseClick(dlg.btnSave, Qt::LeftButton);
    EXPECT_EQ(TRemoteSettings::Read(folder.ConfigFile()).PasswordHash, hash);
    EXPECT_EQ(TRemoteSettings::Read(folder.ConfigFile()).Port, 8443);
    EXPECT_TRUE(boxes.Shown.isEmpty());
}
