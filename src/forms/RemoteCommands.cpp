// The commands, from the page or the command line, run on the window's
// thread: playback, plans played, enabled, disabled, deleted or saved.

#include "forms/RemoteShared.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

#include "engine/Clock.h"
#include "engine/MusicProbe.h"
#include "engine/PlanTransfer.h"
#include "engine/ScheduleEngine.h"
#include "forms/EditMasterFrm.h"
#include "forms/ListActions.h"
#include "forms/MainFrm.h"
#include "forms/PlanUndo.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"
#include "helpers/TextHelper.h"
#include "model/PlanRules.h"
#include "model/TypedTime.h"

namespace {

// Texts from the page: no control characters (a line break would make two
// lines of a log or a list), and not longer than an import allows.
QString CheckedText(const QJsonObject& o, const char* key, const QString& what, QString& error)
{
    // A missing or non-string value reads as empty and passes these checks. The name, music and
    // other rules that follow decide about it.
    const QString text = o.value(QLatin1String(key)).toString();
    // The length is counted in UTF-16 units, against the same limit an import uses.
    if (text.size() > PlanTransfer::MaxFieldChars) {
        error = QStringLiteral("【%1】太长").arg(what);
        return {};
    }
    // Any code below 0x20 (tab and line breaks included) or DEL is refused. The returned text is
    // then empty, and error names the field in 【】.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            error = QStringLiteral("【%1】不能含有换行或控制字符").arg(what);
            return {};
        }
    return text;
}
}  // namespace

namespace {
// The plan row of a kind with an ID, or of a name in any kind (the command
// line names plans); error when there is none or the name is not one plan's.
PGridData FindPlan(TScheduleEngine& e, const QJsonObject& args, QString& kindWord, QString& error)
{
    // Read through toVariant so that a JSON number works as well as a string. For example, 42
    // becomes "42".
    const QString id = args.value(QStringLiteral("id")).toVariant().toString();
    const int kind = args.value(QStringLiteral("kind")).toInt(-1);
    if (!id.isEmpty()) {
        // An ID is only looked for within one kind, and kind indexes the four entries of
        // KindWords, so it must be 0 to 3.
        if (kind < 0 || kind > 3) {
            error = QStringLiteral("未知的计划类型");
            return nullptr;
        }
        TVirtualTreeAdapter* list = e.Lists().Plan(*KindWords[kind]);
        // In the plan lists, column 1 holds the ID and column 4 the name; the value[1] and
        // value[4] reads in Command rely on the same columns.
        const int row = list->FindRow(1, id);
        if (row < 0) {
            error = QStringLiteral("计划已不存在（可能刚被删除）");
            return nullptr;
        }
        kindWord = *KindWords[kind];
        return list->GetNodeOnRow(row);
    }
    // Without an ID, the trimmed name is searched in all four kinds. The first kind with a match
    // gives the row and kindWord, and every kind with a match is listed for the error below.
    const QString name = args.value(QStringLiteral("name")).toString().trimmed();
    PGridData found = nullptr;
    QStringList kinds;
    for (int k = 0; k < 4; ++k) {
        TVirtualTreeAdapter* list = e.Lists().Plan(*KindWords[k]);
        const int row = list->FindRow(4, name);
        if (row >= 0) {
            if (!found) {
                found = list->GetNodeOnRow(row);
                kindWord = *KindWords[k];
            }
            kinds << *KindWords[k];
        }
    }
    // Not found leaves the result null with an error. A name found in two or more kinds is refused
    // with their list, so the caller has to pick the plan by ID instead.
    if (!found)
        error = QStringLiteral("没有名为“%1”的计划").arg(name);
    else if (kinds.size() > 1) {
        error = QStringLiteral("有几个计划都叫“%1”（%2），请在窗口或网页中选择").arg(name, kinds.join(QStringLiteral("、")));
        return nullptr;
    }
    return found;
}
}  // namespace

void TRemoteControl::Command(const QString& action, const QJsonObject& args, const QString& who,
                             std::function<void(const TRemoteResult&)> done)
{
    TRemoteResult r;
    // Everything runs inside RunGuarded. If it reports that the work did not run, the answer
    // becomes code 1 "操作失败", except for a save, which is handed on first.
    const bool ran = RunGuarded(FBoxes, [&] {
        TScheduleEngine& e = FWindow.Engine();
        if (action == QStringLiteral("status") || action == QStringLiteral("next")) {
            QStringList lines;
            lines << FWindow.NextBellText();
            if (action == QStringLiteral("status")) {
                // For "status", the current time goes first, then one line per queue entry, then a
                // pause note and whether remote control is running. "next" gives only the next
                // bell.
                lines.prepend(QStringLiteral("当前时间: ") + FClock.Now().toString(TimeFormats::DateTime));
                const auto& queue = e.Queue();
                if (queue.empty())
                    lines << QStringLiteral("正在播放: 无");
                for (const TQueueEntry& q : queue)
                    lines << QStringLiteral("%1: %2（%3，%4 - %5）")
                                 .arg(q.Status, q.Plan.PlanName, q.Plan.PlanType,
                                      q.Begin().time().toString(TimeFormats::Time),
                                      q.End().time().toString(TimeFormats::Time));
                // Pause is read from the buttons: when the front entry is still Playing and the
                // play button is enabled, the music is taken as paused.
                if (!queue.empty() && e.Display().btnPlayEnabled && queue.front().Status == PlanWords::Playing)
                    lines << QStringLiteral("音乐已暂停");
                lines << (Running() ? QStringLiteral("网页远程控制: 已开启") : QStringLiteral("网页远程控制: 未开启"));
            }
            r.Text = lines.join(u'\n');
            return;
        }
        if (action == QStringLiteral("play") || action == QStringLiteral("pause") || action == QStringLiteral("stop")) {
            // Maps the action to the tag btnPlayClick takes (1 play, 2 pause, 3 stop) and to the
            // window button that must be enabled for it.
            const int tag = action == QStringLiteral("play") ? 1 : action == QStringLiteral("pause") ? 2 : 3;
            const bool enabled = tag == 1 ? e.Display().btnPlayEnabled : tag == 2 ? e.Display().btnPauseEnabled : e.Display().btnStopEnabled;
            if (!enabled) {
                // Paused music is not stopped, as the window's 停止 is off then.
                if (tag == 2 && e.Display().btnPlayEnabled)
                    r.Text = QStringLiteral("音乐已暂停");
                else if (tag == 3 && e.Display().btnPlayEnabled)
                    r = {1, QStringLiteral("音乐已暂停，请先继续播放再停止")};
                else
                    r.Text = tag == 1 ? QStringLiteral("没有暂停的音乐") : QStringLiteral("没有正在播放的音乐");
                return;
            }
            // Uses the same handler as the window's buttons, and only when that button is enabled,
            // so a remote command cannot do what the window would not allow.
            e.btnPlayClick(tag);
            r.Text = tag == 1 ? QStringLiteral("继续播放") : tag == 2 ? QStringLiteral("已暂停") : QStringLiteral("已停止");
            LogChange(who, r.Text);
            return;
        }
        if (action == QStringLiteral("play-file")) {
            const QString path = args.value(QStringLiteral("path")).toString();
            // Only absolute paths are taken, because a relative one would depend on the program's
            // working directory. The path is not checked for existence here.
            if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
                r = {2, QStringLiteral("请给出音乐文件的完整路径")};
                return;
            }
            e.PlayFileNow(path);
            r.Text = QStringLiteral("“%1”已加入播放队列").arg(QFileInfo(path).fileName());
            LogChange(who, QStringLiteral("立即播放文件 %1").arg(path));
            return;
        }
        QString kindWord, error;
        if (action == QStringLiteral("save")) {
            // Saving is answered outside the guarded block. Code -1 tells the code after
            // RunGuarded to hand the request to SavePlan, which calls done itself, possibly later.
            r.Code = -1;  // answered by SavePlan
            return;
        }
        PGridData plan = FindPlan(e, args, kindWord, error);
        if (!plan) {
            r = {1, error};
            return;
        }
        const QString name = plan->value[4];
        const QString id = plan->value[1];
        // The begin and end times (columns 6 and 7) are used only in the deletion log.
        const QString times = plan->value[6] + QStringLiteral(" - ") + plan->value[7];
        if (action == QStringLiteral("play-now")) {
            e.PlayNow(*plan);
            r.Text = QStringLiteral("“%1”已加入播放队列").arg(name);
            LogChange(who, QStringLiteral("立即播放“%1”（%2）").arg(name, kindWord));
        } else if (action == QStringLiteral("enable") || action == QStringLiteral("disable")) {
            const QString status = action == QStringLiteral("enable") ? PlanWords::Enabled : PlanWords::Disabled;
            // The result of SetPlanStatus is not used. Success is read back from the list instead:
            // the row must still be found by ID and show the new status in column 3, otherwise the
            // answer is code 1.
            FWindow.Actions().SetPlanStatus(kindWord, id, status);
            TVirtualTreeAdapter* list = e.Lists().Plan(kindWord);
            const int row = list->FindRow(1, id);
            if (row < 0 || list->GetCell(3, row) != status) {
                r = {1, QStringLiteral("“%1”的状态没有保存").arg(name)};
                return;
            }
            r.Text = QStringLiteral("“%1”%2").arg(name, status);
            LogChange(who, QStringLiteral("%1“%2”（%3）").arg(action == QStringLiteral("enable") ? QStringLiteral("启用")
                                                                                              : QStringLiteral("禁用"),
                                                            name, kindWord));
        } else if (action == QStringLiteral("delete")) {
            // A false result answers code 1 and logs nothing.
            if (!FWindow.Actions().DeletePlan(kindWord, id)) {
                r = {1, QStringLiteral("“%1”没有删除").arg(name)};
                return;
            }
            r.Text = QStringLiteral("已删除“%1”（可在窗口中用 Ctrl+Z 撤销）").arg(name);
            LogChange(who, QStringLiteral("删除“%1”（%2，%3）").arg(name, kindWord, times));
        } else {
            // Unknown actions get code 2, the same code SavePlan uses for refused input.
            r = {2, QStringLiteral("未知的操作")};
        }
    });
    if (r.Code == -1) {
        SavePlan(args, who, std::move(done));
        return;
    }
    if (!ran)
        r = {1, QStringLiteral("操作失败")};
    done(r);
}

void TRemoteControl::SavePlan(const QJsonObject& args, const QString& who,
                              std::function<void(const TRemoteResult&)> done)
{
    const QJsonObject p = args.value(QStringLiteral("plan")).toObject();
    const int kind = p.value(QStringLiteral("kind")).toInt(-1);
    // Each refusal answers code 2 and, when given, a "field" naming the input, so the page can
    // point at it. Every check returns through refuse, so done is called once on each failing
    // path.
    const auto refuse = [&done](const QString& text, const QString& field = QString()) {
        TRemoteResult r{2, text};
        if (!field.isEmpty())
            r.Extra.insert(QStringLiteral("field"), field);
        done(r);
    };
    if (kind < 0 || kind > 3)
        return refuse(QStringLiteral("未知的计划类型"));
    const QString kindWord = *KindWords[kind];
    TPlanRecord plan;
    plan.PlanType = kindWord;
    plan.ID = p.value(QStringLiteral("id")).toVariant().toString();
    QString error;
    // The editors' own checks, in the editors' words and order.
    plan.PlanName = TrimInput(CheckedText(p, "name", QStringLiteral("计划名称"), error));
    if (!error.isEmpty())
        return refuse(error, QStringLiteral("name"));
    if (const QString m = PlanRules::PlanName(plan.PlanName); !m.isEmpty())
        return refuse(m, QStringLiteral("name"));
    // PlayDate depends on the kind: 0 a date text, 1 EveryDay, 2 the chosen weekdays, 3 a day of
    // the month.
    if (kind == 0) {
        plan.PlayDate = p.value(QStringLiteral("playDate")).toString();
        if (!PlanRules::IsDateText(plan.PlayDate))
            return refuse(QStringLiteral("请选择播放日期"), QStringLiteral("playDate"));
    } else if (kind == 1) {
        plan.PlayDate = PlanWords::EveryDay;
    } else if (kind == 2) {
        std::array<bool, 7> days{};
        const QJsonArray chosen = p.value(QStringLiteral("days")).toArray();
        // Entries that are not numbers from 1 to 7 are ignored, and repeats set the same flag. For
        // example, [1,3,3,9] marks days 1 and 3, and WeekDays then judges that choice.
        for (const QJsonValue& v : chosen)
            if (const int d = v.toInt(-1); d >= 1 && d <= 7)
                days[size_t(d - 1)] = true;
        plan.PlayDate = PlanRules::WeekPlayDate(days);
        if (const QString m = PlanRules::WeekDays(plan.PlayDate); !m.isEmpty())
            return refuse(m, QStringLiteral("days"));
    } else {
        // A missing or non-numeric day reads as 0 and is refused like 32.
        const int day = p.value(QStringLiteral("day")).toInt(0);
        if (day < 1 || day > 31)
            return refuse(QStringLiteral("请选择每月的播放日"), QStringLiteral("day"));
        plan.PlayDate = PlanRules::MonthPlayDate(day);
    }
    plan.MusicUrl = TrimInput(CheckedText(p, "music", QStringLiteral("音乐文件"), error));
    if (!error.isEmpty())
        return refuse(error, QStringLiteral("music"));
    if (const QString m = PlanRules::MusicUrl(plan.MusicUrl); !m.isEmpty())
        return refuse(m, QStringLiteral("music"));
    // The trimmed text is parsed by TypedTime::Parse and stored in the form TypedTime::Text gives,
    // whatever form was typed. A bad value is echoed back cut to 40 characters, with the key as
    // the field.
    const auto time = [&](const char* key, const QString& what, QString& out) {
        const QString text = p.value(QLatin1String(key)).toString().trimmed();
        const std::optional<int> s = TypedTime::Parse(text);
        if (!s) {
            refuse(text.isEmpty() ? QStringLiteral("请输入【%1】！").arg(what)
                                  : QStringLiteral("“%1”不是时间，【%2】请写成 8:45 或 08:45:00").arg(text.left(40), what),
                   QLatin1String(key));
            return false;
        }
        out = TypedTime::Text(*s);
        return true;
    };
    // The short-circuit means the end time is not read once the begin time failed, so only one
    // refusal is sent.
    if (!time("begin", QStringLiteral("开始时间"), plan.BeginTime) || !time("end", QStringLiteral("结束时间"), plan.EndTime))
        return;
    if (const QString m = PlanRules::TimeRange(plan.BeginTime, plan.EndTime); !m.isEmpty())
        return refuse(m, QStringLiteral("end"));
    // Without a limit, both bounds are NoLimit. With a limit, both dates must be valid before
    // LimitRange compares them.
    plan.LimitBeginDate = plan.LimitEndDate = PlanWords::NoLimit;
    if (p.value(QStringLiteral("limit")).toBool()) {
        const QString b = p.value(QStringLiteral("limitBegin")).toString();
        const QString en = p.value(QStringLiteral("limitEnd")).toString();
        if (!PlanRules::IsDateText(b) || !PlanRules::IsDateText(en))
            return refuse(QStringLiteral("请选择限制播放日期"), QStringLiteral("limitBegin"));
        if (const QString m = PlanRules::LimitRange(QDate::fromString(b, TimeFormats::Date),
                                                   QDate::fromString(en, TimeFormats::Date));
            !m.isEmpty())
            return refuse(m, QStringLiteral("limitEnd"));
        plan.LimitBeginDate = b;
        plan.LimitEndDate = en;
    }
    // An empty ID means adding. Otherwise the plan must still be in the list, and its Status is
    // copied from column 3 before the warnings look at the plan.
    const bool adding = plan.ID.isEmpty();
    TVirtualTreeAdapter* list = FWindow.Engine().Lists().Plan(kindWord);
    if (!adding) {
        const int row = list->FindRow(1, plan.ID);
        if (row < 0)
            return refuse(QStringLiteral("计划已不存在（可能刚被删除）"));
        plan.Status = list->GetCell(3, row);
    }
    // The page sends confirm as true when it saves again after being shown the warnings.
    const bool confirmed = p.value(QStringLiteral("confirm")).toBool();

    // The music file is looked at on a worker, as the editors do.
    QPointer<TRemoteControl> self(this);
    FWindow.MusicLengths().Probe(plan.MusicUrl, [self, plan, kind, adding, confirmed, who, done](const TMusicProbe& music) {
        if (!self) {
            done({1, QStringLiteral("程序正在退出")});
            return;
        }
        TRemoteResult r;
        const bool ran = RunGuarded(self->FBoxes, [&] {
            TfrmMain& w = self->FWindow;
            TScheduleEngine& e = w.Engine();
            TSqliteHelper& db = w.Db();
            // The name check runs when the probe answers, on the window's thread, so it sees plans
            // added in the meantime. It applies only to new plans.
            if (adding && PlanNameTaken(db, plan.PlanType, plan.PlanName)) {
                r = {2, PlanRules::PlanExists(plan.PlanName)};
                r.Extra.insert(QStringLiteral("field"), QStringLiteral("name"));
                return;
            }
            bool silent = false;
            const QStringList warnings = TfrmEditMaster::SaveWarnings(e, w.MusicLengths(), self->FClock.Now(), kind,
                                                                      plan, music, silent);
            // Warnings without confirm save nothing. They answer code 1 with the warning list and
            // the silent flag, so the page can ask and then send the save again with confirm.
            if (!warnings.isEmpty() && !confirmed) {
                r = {1, warnings.join(QStringLiteral("；"))};
                r.Extra.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
                r.Extra.insert(QStringLiteral("silent"), silent);
                return;
            }
            TVirtualTreeAdapter* list = e.Lists().Plan(plan.PlanType);
            bool ok = false;
            if (adding) {
                // New plans always start Enabled, whatever the page sent.
                ok = db.InsertData(JoinSql({QStringLiteral(" insert into tb_Plan (PlanType, Status, PlanName, PlayDate,"
                                                           " BeginTime, EndTime, MusicUrl, LimitBeginDate, LimitEndDate)"),
                                            QStringLiteral(" values (?,?,?,?,?,?,?,?,?)")}),
                                   {plan.PlanType, PlanWords::Enabled, plan.PlanName, plan.PlayDate, plan.BeginTime,
                                    plan.EndTime, plan.MusicUrl, plan.LimitBeginDate, plan.LimitEndDate});
            } else {
                TPlanUndo& undo = w.Actions().Undo();
                // The old row is kept before the update. If the update fails and a step was kept,
                // Forget drops it, so Ctrl+Z does not offer a change that never happened.
                const bool kept = undo.BeforeEdit(plan.PlanType, plan.ID, QStringLiteral("修改“%1”").arg(plan.PlanName));
                ok = db.UpdateData(JoinSql({QStringLiteral(" update tb_Plan set PlanName =?, PlayDate =?, BeginTime =?,"
                                                           " EndTime =?, MusicUrl =?, LimitBeginDate =?, LimitEndDate=?"),
                                            QStringLiteral(" where ID=?")}),
                                   {plan.PlanName, plan.PlayDate, plan.BeginTime, plan.EndTime, plan.MusicUrl,
                                    plan.LimitBeginDate, plan.LimitEndDate, IdParameter(plan.ID)});
                if (!ok && kept)
                    undo.Forget();
            }
            // The list follows the table whatever the outcome.
            e.GetPlanList(list, plan.PlanType);
            if (!ok) {
                r = {1, adding ? QStringLiteral("添加失败！") : QStringLiteral("修改失败！")};
                return;
            }
            r.Text = adding ? QStringLiteral("添加成功！") : QStringLiteral("修改成功！");
            // The log records the saved fields and, when the user confirmed past warnings, which
            // warnings were overridden.
            self->LogChange(who, QStringLiteral("%1“%2”（%3，%4，%5 - %6，%7）%8")
                                     .arg(adding ? QStringLiteral("添加") : QStringLiteral("修改"), plan.PlanName,
                                          plan.PlanType, plan.PlayDate, plan.BeginTime, plan.EndTime, plan.MusicUrl,
                                          warnings.isEmpty() ? QString()
                                                             : QStringLiteral("，不顾提示：") + warnings.join(QStringLiteral("；"))));
        });
        // If the guarded block did not run, the answer becomes "保存失败". done is still called, so
        // the page always gets an answer.
        if (!ran)
            r = {1, QStringLiteral("保存失败")};
        done(r);
    });
}
