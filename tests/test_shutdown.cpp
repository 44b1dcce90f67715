// The shutdown check: which command lines run around which questions, tick by tick.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <ostream>

#include "engine/ShutdownCheck.h"
#include "helpers/IniHelper.h"
#include "support/Fakes.h"
#include "system/CommandRunner.h"

namespace {

// Boxes whose question is answered later through its callback, as the
// window's are; a question that waits for its answer fails the test.
struct LaterBoxes final : public TMessageBoxes {
    // The log is a reference shared with RecordingRunner, so questions, messages and commands end
    // up in one list in the order they happen. The list must outlive these boxes.
    explicit LaterBoxes(QStringList& log) : Log(log) {}
    void Information(const QString& t) override { Log << QStringLiteral("Information: ") + t; }
    void Error(const QString& t) override { Log << QStringLiteral("Error: ") + t; }
    bool Question(const QString&) override { ADD_FAILURE() << "timer work must not wait for an answer"; return false; }
    // The answer callback is kept, not called. Pending[i] is the i-th question asked, and a test
    // answers it later, in any order, by calling it.
    void QuestionAsync(const QString& t, std::function<void(bool)> answer) override
    {
        Log << QStringLiteral("Question: ") + t;
        Pending.push_back(std::move(answer));
    }
    void Plain(const QString& t) override { Log << QStringLiteral("Plain: ") + t; }
    void StandardError(const QString& t) override { Log << QStringLiteral("StandardError: ") + t; }
    QStringList& Log;
    // Answered callbacks are never removed, so a callback's index stays the order its question was
    // asked in.
    std::vector<std::function<void(bool)>> Pending;
};

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

const QString Program = QStringLiteral("/usr/sbin/shutdown");
// The shutdown program's options: "-h +1" halts in one minute, "-r +1" reboots in one minute, and
// "-c" cancels the pending action.
const QString RunShutdown = QStringLiteral("Run: /usr/sbin/shutdown -h +1");
const QString RunRestart = QStringLiteral("Run: /usr/sbin/shutdown -r +1");
const QString RunCancel = QStringLiteral("Run: /usr/sbin/shutdown -c");
// Built from the texts checked in QuestionTextsAreExact, with the prefix FakeBoxes and LaterBoxes
// write.
const QString AskShutdown = QStringLiteral("Question: ") + ShutdownTexts::ShutdownQuestion;
const QString AskRestart = QStringLiteral("Question: ") + ShutdownTexts::RestartQuestion;

// Writes every command into the boxes' record, so commands and questions
// show up in one sequence.
class RecordingRunner final : public TCommandRunner {
public:
    explicit RecordingRunner(QStringList& log) : FLog(log) {}
    // Every start is logged first. With Fail set it returns false, and it fills in the reason only
    // when the caller passes an error pointer.
    bool Start(const QString& program, const QStringList& args, QString* error = nullptr) override
    {
        FLog << QStringLiteral("Run: ") + program + u' ' + args.join(u' ');
        if (Fail && error)
            *error = QStringLiteral("程序不存在");
        return !Fail;
    }
    // Can be changed during a test, for example from a question hook, so only a later command
    // fails.
    bool Fail = false;

private:
    QStringList& FLog;
};

class ShutdownCheckTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeBoxes boxes;
    // The runner writes into boxes.Shown, so FakeBoxes' questions and errors and the runner's
    // commands appear together in call order.
    RecordingRunner runner{boxes.Shown};
    TShutdownCheck check{clock, runner, boxes, Program};

    // One call is one timer tick at the given time of day; the date stays fixed.
    void Tick(const QString& time)
    {
        clock.Set(QStringLiteral("2019-04-02 ") + time);
        check.tmrShutdownTimer();
    }
};

TEST_F(ShutdownCheckTest, QuestionTextsAreExact)
{
    EXPECT_EQ(ShutdownTexts::ShutdownQuestion,
              QStringLiteral("您设置了【定时关机】功能\r\r电脑将在【一分钟内关闭】\r\r如须取消这次关机操作，请选择【否】 "));
    EXPECT_EQ(ShutdownTexts::RestartQuestion,
              QStringLiteral("您设置了【定时重启】功能\r\r电脑将在【一分钟内重启】\r\r如须取消这次重启操作，请选择【否】 "));
}

TEST_F(ShutdownCheckTest, SlotTwoFiresOnceAndNoCancels)
{
    // Slots 1 and 3 share the time but are off; only slot 2 may fire.
    check.FShutTime1 = check.FShutTime2 = check.FShutTime3 = QStringLiteral("22:30:00");
    check.FShutdown2 = true;
    boxes.Answers = {false};

    Tick(QStringLiteral("22:29:59"));
    EXPECT_TRUE(boxes.Shown.isEmpty());
    Tick(QStringLiteral("22:30:00"));
    // The command starts before the question is asked, so the one-minute countdown runs while the
    // user decides. "否" then cancels it.
    EXPECT_EQ(boxes.Shown, QStringList({RunShutdown, AskShutdown, RunCancel}));
    Tick(QStringLiteral("22:30:01"));
    // A tick one second later adds nothing: the slot fires only at its own second.
    EXPECT_EQ(boxes.Shown.size(), 3);
}

TEST_F(ShutdownCheckTest, YesLetsItGoAhead)
{
    check.FRestart1 = true;
    check.FRestTime1 = QStringLiteral("06:00:00");
    boxes.Answers = {true};
    Tick(QStringLiteral("06:00:00"));
    // "是" lets the restart stand, so no cancel follows.
    EXPECT_EQ(boxes.Shown, QStringList({RunRestart, AskRestart}));
}

struct SlotCase {
    const char* name;
    std::function<void(TShutdownCheck&)> setup;
    const char* time;
    QStringList expected;  // with every question answered 否
};

// Each case builds its own boxes, runner and check, so fired seconds and pending actions don't
// carry over. A new check has had no earlier tick, so it looks only at the current second.
TEST_F(ShutdownCheckTest, SlotTable)
{
    const std::vector<SlotCase> cases = {
        {"slot off never fires",
         [](TShutdownCheck& c) { c.FShutTime1 = c.FRestTime3 = QStringLiteral("08:00:00"); },
         "08:00:00", {}},
        {"one-digit hour never matches",
         [](TShutdownCheck& c) { c.FShutdown1 = true; c.FShutTime1 = QStringLiteral("7:00:00"); },
         "07:00:00", {}},
        {"midnight slot fires at midnight",
         [](TShutdownCheck& c) { c.FShutdown3 = true; c.FShutTime3 = QStringLiteral("00:00:00"); },
         "00:00:00", {RunShutdown, AskShutdown, RunCancel}},
        {"midnight slot silent a second before",
         [](TShutdownCheck& c) { c.FShutdown3 = true; c.FShutTime3 = QStringLiteral("00:00:00"); },
         "23:59:59", {}},
        {"two slots of a kind at one time give one command",
         [](TShutdownCheck& c) {
             // Two shutdown slots at one second give a single command and a single question.
             c.FShutdown1 = c.FShutdown3 = true;
             c.FShutTime1 = c.FShutTime3 = QStringLiteral("12:00:00");
         },
         "12:00:00", {RunShutdown, AskShutdown, RunCancel}},
        {"restart slot 3",
         [](TShutdownCheck& c) { c.FRestart3 = true; c.FRestTime3 = QStringLiteral("12:00:00"); },
         "12:00:00", {RunRestart, AskRestart, RunCancel}},
        {"restart time does not start a shutdown",
         [](TShutdownCheck& c) { c.FShutdown1 = true; c.FShutTime1 = QStringLiteral("12:00:01");
                                 // Only the restart's time is due at 12:00:00; the shutdown at
                                 // 12:00:01 must not fire here.
                                 c.FRestart2 = true; c.FRestTime2 = QStringLiteral("12:00:00"); },
         "12:00:00", {RunRestart, AskRestart, RunCancel}},
        {"shutdown before restart at one second",
         [](TShutdownCheck& c) {
             c.FShutdown2 = true; c.FShutTime2 = QStringLiteral("18:15:30");
             // At one second the shutdown slot is handled before the restart. Its "否" cancels it,
             // and the restart then runs on its own.
             c.FRestart1 = true; c.FRestTime1 = QStringLiteral("18:15:30");
         },
         "18:15:30", {RunShutdown, AskShutdown, RunCancel, RunRestart, AskRestart, RunCancel}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBoxes b;
        RecordingRunner r(b.Shown);
        TShutdownCheck sc(clock, r, b, Program);
        c.setup(sc);
        clock.Set(QStringLiteral("2019-04-02 ") + QLatin1String(c.time));
        sc.tmrShutdownTimer();
        EXPECT_EQ(b.Shown, c.expected);
    }
}

// The system keeps one pending action. What a restart of the same second, or
// one that comes while the shutdown question is open, does with each answer.
TEST_F(ShutdownCheckTest, ARestartNeverReplacesAnAcceptedShutdown)
{
    // Shown when the shutdown was already accepted as the restart's second arrives.
    const QString kept = QStringLiteral("Information: 电脑已在定时关机，这次定时重启不再执行。");
    // Shown when the restart's second came while the shutdown question was open and the answer
    // then kept the shutdown.
    const QString keptAfterAnswer = QStringLiteral("Information: 电脑将定时关机，这次定时重启不再执行。");
    struct Case {
        const char* name;
        const char* restartAt;           // the shutdown slot is at 21:00:00
        std::deque<bool> answers;        // shutdown question first
        bool restartWhileAsked;          // the restart's tick runs while the shutdown question is open
        QStringList expected;
    };
    const Case cases[] = {
        {"same second, 是", "21:00:00", {true}, false, {RunShutdown, AskShutdown, kept}},
        {"same second, 否: the restart goes ahead", "21:00:00", {false, false}, false,
         {RunShutdown, AskShutdown, RunCancel, RunRestart, AskRestart, RunCancel}},
        {"while asked, 是", "21:00:05", {true}, true, {RunShutdown, AskShutdown, keptAfterAnswer}},
        {"while asked, 否: the restart goes ahead", "21:00:05", {false, true}, true,
         {RunShutdown, AskShutdown, RunCancel, RunRestart, AskRestart}},
        {"after 是", "21:00:05", {true}, false, {RunShutdown, AskShutdown, kept}},
        {"after 是, the last second the shutdown is pending", "21:02:00", {true}, false,
         {RunShutdown, AskShutdown, kept}},
        {"after 是, once the shutdown has lapsed", "21:02:01", {true, true}, false,
         {RunShutdown, AskShutdown, RunRestart, AskRestart}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBoxes b;
        RecordingRunner r(b.Shown);
        TShutdownCheck sc(clock, r, b, Program);
        sc.FShutdown1 = sc.FRestart1 = true;
        sc.FShutTime1 = QStringLiteral("21:00:00");
        sc.FRestTime1 = QLatin1String(c.restartAt);
        // FakeBoxes answers each question from this queue in order, the shutdown's first.
        b.Answers = c.answers;
        bool ticked = false;  // the hook runs once; it must not destroy itself while it runs
        if (c.restartWhileAsked)
            b.OnQuestion = [&] {
                // std::exchange returns the old value, so only the first question runs the hook;
                // the restart's own question would otherwise tick again.
                if (std::exchange(ticked, true))
                    return;
                clock.Set(QStringLiteral("2019-04-02 21:00:05"));
                sc.tmrShutdownTimer();
            };
        clock.Set(QStringLiteral("2019-04-02 21:00:00"));
        sc.tmrShutdownTimer();
        if (!c.restartWhileAsked) {
            clock.Set(QStringLiteral("2019-04-02 ") + QLatin1String(c.restartAt));
            // The restart's tick runs after the shutdown question is answered.
            sc.tmrShutdownTimer();
        }
        EXPECT_EQ(b.Shown, c.expected) << b.Shown.join(u'\n').toStdString();
    }
}

// A shutdown replaces a pending restart; "否" to the restart's question then
// cancels nothing: the shutdown is no longer its action.
TEST_F(ShutdownCheckTest, NoCancelsOnlyItsOwnSlotsAction)
{
    // LaterBoxes leaves both questions open, so the shutdown at 21:00:10 arrives while the restart
    // question is still unanswered.
    QStringList log;
    LaterBoxes later(log);
    RecordingRunner r(log);
    TShutdownCheck sc(clock, r, later, Program);
    sc.FRestart1 = sc.FShutdown1 = true;
    sc.FRestTime1 = QStringLiteral("21:00:00");
    sc.FShutTime1 = QStringLiteral("21:00:10");
    for (const char* t : {"21:00:00", "21:00:10"}) {
        clock.Set(QStringLiteral("2019-04-02 ") + QLatin1String(t));
        sc.tmrShutdownTimer();
    }
    // The shutdown started after the restart, so it is now the pending action.
    EXPECT_EQ(sc.Pending(), TShutdownCheck::TAction::Shutdown);
    ASSERT_EQ(later.Pending.size(), 2u);
    // No cancel is logged: the pending action is the shutdown, which the restart's "否" does not
    // own.
    later.Pending[0](false);  // the restart's question
    EXPECT_EQ(log, QStringList({RunRestart, AskRestart, RunShutdown, AskShutdown}));
    later.Pending[1](false);  // the shutdown's own question
    EXPECT_EQ(log, QStringList({RunRestart, AskRestart, RunShutdown, AskShutdown, RunCancel}));
    EXPECT_EQ(sc.Pending(), TShutdownCheck::TAction::None);
}

// "否" to a shutdown that replaced a restart cancels the shutdown only: a
// restart that was accepted, or whose question is still open, is under way
// again; one refused, or one that lapsed long ago, stays gone.
TEST_F(ShutdownCheckTest, NoToAShutdownKeepsAnAcceptedRestart)
{
    // Shown when "是" to the shutdown drops a restart that was accepted or still waiting.
    const QString dropped = QStringLiteral("Information: 电脑将定时关机，这次定时重启不再执行。");
    struct Case {
        const char* name;
        const char* shutdownAt;        // the restart slot is at 21:00:00
        int restartAnswer;             // 1 是, 0 否, -1 not yet when the shutdown is answered
        bool shutdownYes;
        QStringList expected;
        TShutdownCheck::TAction pending;
    };
    // An accepted restart, or one still asked, is started again after the shutdown's cancel, with
    // no new question. The restart accepted long before (21:05:00 is 300 s after 21:00:00) has
    // lapsed, so nothing is restarted.
    const Case cases[] = {
        {"restart accepted, 否 to the shutdown", "21:00:30", 1, false,
         {RunRestart, AskRestart, RunShutdown, AskShutdown, RunCancel, RunRestart}, TShutdownCheck::TAction::Restart},
        {"restart still asked, 否 to the shutdown", "21:00:30", -1, false,
         {RunRestart, AskRestart, RunShutdown, AskShutdown, RunCancel, RunRestart}, TShutdownCheck::TAction::Restart},
        {"restart refused, 否 to the shutdown", "21:00:30", 0, false,
         {RunRestart, AskRestart, RunCancel, RunShutdown, AskShutdown, RunCancel}, TShutdownCheck::TAction::None},
        {"restart accepted, 是 to the shutdown", "21:00:30", 1, true,
         {RunRestart, AskRestart, RunShutdown, AskShutdown, dropped}, TShutdownCheck::TAction::Shutdown},
        {"restart accepted long before, 否 to the shutdown", "21:05:00", 1, false,
         {RunRestart, AskRestart, RunShutdown, AskShutdown, RunCancel}, TShutdownCheck::TAction::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList log;
        LaterBoxes later(log);
        RecordingRunner r(log);
        TShutdownCheck sc(clock, r, later, Program);
        sc.FRestart1 = sc.FShutdown1 = true;
        sc.FRestTime1 = QStringLiteral("21:00:00");
        sc.FShutTime1 = QLatin1String(c.shutdownAt);
        clock.Set(QStringLiteral("2019-04-02 21:00:00"));
        sc.tmrShutdownTimer();
        ASSERT_EQ(later.Pending.size(), 1u);
        if (c.restartAnswer >= 0)
            later.Pending[0](c.restartAnswer == 1);
        // The ticks up to the shutdown's second, as the timer runs them.
        for (QDateTime t = QDateTime::fromString(QStringLiteral("2019-04-02 21:00:01"), TimeFormats::DateTime);
             t <= QDateTime::fromString(QStringLiteral("2019-04-02 ") + QLatin1String(c.shutdownAt), TimeFormats::DateTime);
             t = t.addSecs(1)) {
            // TimeFormats::DateTime is the format the clock is set with here, so each tick is
            // exactly one second after the last.
            clock.Set(t.toString(TimeFormats::DateTime));
            sc.tmrShutdownTimer();
        }
        // Index 1 is always the shutdown's question, because index 0 stays in place even when it
        // was answered already.
        ASSERT_EQ(later.Pending.size(), 2u);
        later.Pending[1](c.shutdownYes);
        EXPECT_EQ(log, c.expected) << log.join(u'\n').toStdString();
        EXPECT_EQ(sc.Pending(), c.pending);
        // The still-asked case answers the restart last. Its "否" cancels the restart that was
        // started again, leaving nothing pending.
        if (c.restartAnswer < 0) {
            // The restart's own question still decides about it.
            later.Pending[0](false);
            EXPECT_EQ(log.last(), RunCancel);
            EXPECT_EQ(sc.Pending(), TShutdownCheck::TAction::None);
        }
    }
}

// Times written by hand are normalised when read; a text that is no time
// turns its slot off rather than leaving it on at a time that never comes.
TEST_F(ShutdownCheckTest, GetSettingNormalisesTimesAndTurnsOffSlotsWithoutATime)
{
    // For each case both times get the same text, so shutdown and restart parsing are checked
    // together. Flags "1" and "-1" both count as on. A missing time key leaves the slot on at
    // 00:00:00; only a present but unreadable time turns it off.
    struct Case {
        const char* stored;  // null: no time key at all
        bool on;
        const char* time;
    } cases[] = {
        {"22:30:00", true, "22:30:00"}, {"1:30:16", true, "01:30:16"}, {"7:00", true, "07:00:00"},
        {" 7:5:9 ", true, "07:05:09"},  {"25:00:00", false, "00:00:00"}, {"late", false, "00:00:00"},
        {"", false, "00:00:00"},        {nullptr, true, "00:00:00"},
    };
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Config.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(missing)");
        // QFile's WriteOnly truncates, so each case replaces the whole file, and ShutTime2 from
        // the case before is gone in the missing-key case.
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray text = "[Main]\nShutdown2=1\nRestart3=-1\n";
        if (c.stored)
            text += QByteArray("ShutTime2=") + c.stored + "\nRestTime3=" + c.stored + "\n";
        f.write(text);
        f.close();
        check.GetSetting(ini);
        EXPECT_EQ(check.FShutdown2, c.on);
        EXPECT_EQ(check.FShutTime2, QLatin1String(c.time));
        EXPECT_EQ(check.FRestart3, c.on);
        EXPECT_EQ(check.FRestTime3, QLatin1String(c.time));
        // No Shutdown1 key was written, so slot 1 stays off in every case.
        EXPECT_FALSE(check.FShutdown1);
    }
}

TEST_F(ShutdownCheckTest, HandWrittenTimeFires)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Config.ini"));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Main]\nShutdown1=-1\nShutTime1=1:30:16\n");
    f.close();
    // Loaded through GetSetting, "1:30:16" becomes "01:30:16" and matches the clock at 01:30:16.
    check.GetSetting(ini);
    Tick(QStringLiteral("01:30:16"));
    EXPECT_EQ(boxes.Shown, QStringList({RunShutdown, AskShutdown, RunCancel}));
}

TEST_F(ShutdownCheckTest, NoSettingsFileGivesEverySlotOff)
{
    QTemporaryDir dir;
    // Set on first, so the test shows that loading a missing file turns them off, not just leaves
    // them at their initial values.
    check.FShutdown1 = check.FRestart2 = true;
    check.GetSetting(dir.filePath(QStringLiteral("Config.ini")));
    for (bool on : {check.FShutdown1, check.FShutdown2, check.FShutdown3, check.FRestart1, check.FRestart2,
                    check.FRestart3})
        EXPECT_FALSE(on);
    for (const QString& t : {check.FShutTime1, check.FShutTime2, check.FShutTime3, check.FRestTime1,
                             check.FRestTime2, check.FRestTime3})
        EXPECT_EQ(t, QStringLiteral("00:00:00"));
    // Every time is 00:00:00, but every slot is off, so midnight fires nothing.
    Tick(QStringLiteral("00:00:00"));
    EXPECT_TRUE(boxes.Shown.isEmpty());
}

TEST_F(ShutdownCheckTest, ReloadedSettingTakesEffectAtNextTick)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Config.ini"));
    check.GetSetting(ini);
    Tick(QStringLiteral("09:00:00"));
    // The file changes on disk while the check keeps the values it loaded earlier.
    ASSERT_TRUE(WriteIniString(QStringLiteral("Main"), QStringLiteral("Restart2"), QStringLiteral("-1"), ini));
    ASSERT_TRUE(WriteIniString(QStringLiteral("Main"), QStringLiteral("RestTime2"), QStringLiteral("09:00:01"), ini));
    Tick(QStringLiteral("09:00:01"));
    EXPECT_TRUE(boxes.Shown.isEmpty()) << "nothing changes before the reload";
    check.GetSetting(ini);
    // The same second is ticked again. It fires now because nothing fired at 09:00:01 before, and
    // the reload turned the slot on.
    Tick(QStringLiteral("09:00:01"));
    EXPECT_EQ(boxes.Shown, QStringList({RunRestart, AskRestart, RunCancel}));
}

// A late tick still fires a slot it skipped by at most the limit, never
// twice, and not after the clock is set back.
struct CatchUpCase {
    const char* name;
    std::vector<const char*> ticks;
    int fired;  // shutdown commands started
};

// The limit is 60 s. From 22:29:59 a tick at 22:31:00 covers 22:30:00, which is 60 s late, and
// fires it. A tick at 22:31:01 is 61 s late, and the slot is lost. The fired second is remembered,
// so setting the clock back and passing 22:30:00 again does not repeat it.
TEST_F(ShutdownCheckTest, SkippedSlotsWithinTheLimitFireOnceAndNeverTwice)
{
    const std::vector<CatchUpCase> cases = {
        {"on time", {"22:29:59", "22:30:00", "22:30:01"}, 1},
        {"a 5-second late tick", {"22:29:58", "22:30:04"}, 1},
        {"exactly the limit late", {"22:29:59", "22:31:00"}, 1},
        {"past the limit", {"22:29:59", "22:31:01"}, 0},
        {"clock set back 10 s after it fired", {"22:29:59", "22:30:00", "22:30:02", "22:29:52", "22:29:56", "22:30:00",
                                               "22:30:01"}, 1},
        {"the first tick after start looks at its own second only", {"22:30:03"}, 0},
    };
    for (const CatchUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBoxes b;
        RecordingRunner r(b.Shown);
        TShutdownCheck sc(clock, r, b, Program);
        sc.FShutdown2 = true;
        sc.FShutTime2 = QStringLiteral("22:30:00");
        for (const char* t : c.ticks) {
            clock.Set(QStringLiteral("2019-04-02 ") + QLatin1String(t));
            sc.tmrShutdownTimer();
        }
        // Both the command and its question are counted, so a second firing of either would show.
        EXPECT_EQ(b.Shown.count(RunShutdown), c.fired);
        EXPECT_EQ(b.Shown.count(AskShutdown), c.fired);
    }
}

// The fired seconds are forgotten only once they lie days back: two ticks in
// the slot's second fire once, day after day, however many days go by.
TEST_F(ShutdownCheckTest, TwoTicksInTheSlotsSecondFireOnceADayForWeeks)
{
    check.FShutdown1 = true;
    check.FShutTime1 = QStringLiteral("22:30:00");
    // Every question is answered "是", so no cancels appear and the answers never run out over 70
    // days.
    boxes.DefaultAnswer = true;
    const QDateTime first(QDate(2019, 4, 2), QTime(22, 29, 59));
    for (int day = 0; day < 70; ++day) {
        // Offsets from 22:29:59 give 22:29:59, 22:30:00.1, 22:30:00.6 and 22:30:01.1: two ticks
        // fall inside the slot's second each day.
        for (const int ms : {0, 1100, 1600, 2100}) {
            clock.Set(first.addDays(day).addMSecs(ms));
            check.tmrShutdownTimer();
        }
    }
    // Exactly one shutdown per day across 70 days, so old fired seconds are dropped without losing
    // the current day's.
    EXPECT_EQ(boxes.Shown.count(RunShutdown), 70);
}

// However long the shutdown question stays open (past the time a pending
// action lapses after), the restart waits for its answer.
TEST_F(ShutdownCheckTest, AnUnansweredShutdownQuestionKeepsTheRestartWaitingForIt)
{
    // 22:30:30 lies inside the shutdown's 120 s pending window. 22:33:00 lies beyond it, yet the
    // restart must still wait for the open question.
    for (const char* restartAt : {"22:30:30", "22:33:00"}) {
        SCOPED_TRACE(restartAt);
        QStringList log;
        LaterBoxes later(log);
        RecordingRunner r(log);
        TShutdownCheck sc(clock, r, later, Program);
        sc.FShutdown1 = true;
        sc.FShutTime1 = QStringLiteral("22:30:00");
        sc.FRestart2 = true;
        sc.FRestTime2 = QLatin1String(restartAt);
        // Ticks run every second until 10 s after the restart's time, so its slot and the catch-up
        // limit have both passed.
        const QDateTime last = QDateTime(QDate(2019, 4, 2), QTime::fromString(sc.FRestTime2)).addSecs(10);
        for (QDateTime t(QDate(2019, 4, 2), QTime(22, 29, 55)); t <= last; t = t.addSecs(1)) {
            clock.Set(t);
            sc.tmrShutdownTimer();
        }
        // Nobody answered the shutdown question: nothing waits on it but the
        // restart, which would turn the shutdown into a restart.
        EXPECT_EQ(log, QStringList({RunShutdown, AskShutdown}));
        ASSERT_EQ(later.Pending.size(), 1u);
        // Only the "否" releases the restart. It runs at once, long after its own second, with its
        // own question.
        later.Pending[0](false);
        EXPECT_EQ(log, QStringList({RunShutdown, AskShutdown, RunCancel, RunRestart, AskRestart}));
        ASSERT_EQ(later.Pending.size(), 2u);
        // "是" to the restart leaves it as the pending action.
        later.Pending[1](true);
        EXPECT_EQ(sc.Pending(), TShutdownCheck::TAction::Restart);
    }
}

TEST_F(ShutdownCheckTest, ACommandThatCannotStartIsReportedOnceWithoutAQuestion)
{
    runner.Fail = true;
    check.FShutdown1 = true;
    check.FShutTime1 = QStringLiteral("22:30:00");
    // The start fails at 22:30:00. The later ticks must not try again, so the error appears once.
    for (const char* t : {"22:29:59", "22:30:00", "22:30:01", "22:30:02"})
        Tick(QLatin1String(t));
    ASSERT_EQ(boxes.Shown.size(), 2);
    EXPECT_EQ(boxes.Shown[0], RunShutdown);
    // The error gives the command line as run and the runner's reason, and no question is asked.
    EXPECT_EQ(boxes.Shown[1], QStringLiteral("Error: 定时关机命令无法执行：\r/usr/sbin/shutdown -h +1\r原因：程序不存在"));
}

TEST_F(ShutdownCheckTest, AFailedCancelIsReported)
{
    check.FRestart1 = true;
    check.FRestTime1 = QStringLiteral("06:00:00");
    boxes.Answers = {false};
    // The hook runs inside the restart's question, so the restart command has already succeeded
    // and only the cancel after "否" fails.
    boxes.OnQuestion = [this] { runner.Fail = true; };
    Tick(QStringLiteral("06:00:00"));
    EXPECT_EQ(boxes.Shown, QStringList({RunRestart, AskRestart, RunCancel,
                                        QStringLiteral("Error: 取消关机命令无法执行：\r/usr/sbin/shutdown -c\r原因：程序不存在")}));
}

// A stand-in shutdown program that records its arguments, one line per run.
class FakeShutdownProgram {
public:
    // Writes a shell script that prints each argument followed by '|', then a line break, into a
    // .part file and then renames it. The output file so appears only when complete, and
    // WaitForOutput can't read half a line.
    FakeShutdownProgram()
    {
        // A blank in the path: the program must be started without a shell.
        QDir(FDir.path()).mkpath(QStringLiteral("bin dir"));
        FScript = FDir.filePath(QStringLiteral("bin dir/shut down"));
        FOut = FDir.filePath(QStringLiteral("args.txt"));
        QFile f(FScript);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" >> '%1.part'\necho >> '%1.part'\nmv '%1.part' '%1'\n")
                    .arg(FOut)
                    .toUtf8());
        f.close();
        // The owner needs execute permission for the script to be started as a program.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString Script() const { return FScript; }

    // The recorded text once it appears, or empty after the deadline.
    QString WaitForOutput() const
    {
        // Polls every 20 ms for up to 10 s, so a slow process start doesn't fail the test.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QFile f(FOut);
            if (f.open(QIODevice::ReadOnly))
                return QString::fromUtf8(f.readAll());
            QThread::msleep(20);
        }
        return {};
    }

private:
    QTemporaryDir FDir;
    QString FScript, FOut;
};

TEST(ProcessCommandRunner, RunsTheProgramWithArgumentsAsGiven)
{
    FakeShutdownProgram fake;
    TProcessCommandRunner runner;
    // The blank, semicolon and "$x" must arrive as one unchanged argument; a shell would split or
    // expand them.
    runner.Start(fake.Script(), {QStringLiteral("-h"), QStringLiteral("+1"), QStringLiteral("a b; $x")});
    EXPECT_EQ(fake.WaitForOutput(), QStringLiteral("-h|+1|a b; $x|\n"));
}

TEST(ProcessCommandRunner, ShutdownCheckStartsTheConfiguredProgram)
{
    FakeShutdownProgram fake;
    FakeClock clock(QDateTime(QDate(2019, 4, 2), QTime(22, 30, 0)));
    FakeBoxes boxes;
    boxes.Answers = {true};
    TProcessCommandRunner runner;
    // The check starts the script's path as its shutdown program, with TProcessCommandRunner
    // starting a real process.
    TShutdownCheck check(clock, runner, boxes, fake.Script());
    check.FShutdown2 = true;
    check.FShutTime2 = QStringLiteral("22:30:00");
    check.tmrShutdownTimer();
    // The script records "-h" and "+1" as two arguments.
    EXPECT_EQ(fake.WaitForOutput(), QStringLiteral("-h|+1|\n"));
    // The question comes once the program has ended well.
    QDeadlineTimer deadline(10000);
    // The answer is handled through the event loop, so events are processed until the question
    // appears or 10 s pass.
    while (boxes.Shown.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Only the question is recorded: TProcessCommandRunner logs nothing into boxes.Shown.
    EXPECT_EQ(boxes.Shown, QStringList({AskShutdown}));
}

// The system refuses (no rights, a pending action of someone else's): its
// own words are shown instead of the one-minute warning.
TEST(ProcessCommandRunner, AShutdownTheSystemRefusesIsReportedWithItsMessage)
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("shutdown"));
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script writes a refusal to standard error and exits with status 1.
    f.write("#!/bin/sh\necho 'Call to PowerOff failed: Access denied' >&2\nexit 1\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    FakeClock clock(QDateTime(QDate(2019, 4, 2), QTime(22, 30, 0)));
    FakeBoxes boxes;
    TProcessCommandRunner runner;
    TShutdownCheck check(clock, runner, boxes, script);
    check.FShutdown2 = true;
    check.FShutTime2 = QStringLiteral("22:30:00");
    check.tmrShutdownTimer();
    QDeadlineTimer deadline(10000);
    while (boxes.Shown.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(boxes.Shown.size(), 1);
    EXPECT_TRUE(boxes.Shown[0].startsWith(QStringLiteral("Error: 定时关机命令无法执行：")));
    // The script's standard error text becomes the reason in the error box, and no one-minute
    // question is asked.
    EXPECT_TRUE(boxes.Shown[0].endsWith(QStringLiteral("原因：Call to PowerOff failed: Access denied")));
    // The refused command leaves no pending action.
    EXPECT_EQ(check.Pending(), TShutdownCheck::TAction::None);
}

}  // namespace
