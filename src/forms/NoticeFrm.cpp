#include "forms/NoticeFrm.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/PlanTypes.h"

namespace {
// From this many run days in a row without a sound a plan is pointed out:
// its cause does not go away by itself (a missing file, a removed stick).
constexpr int EveryDayFrom = 2;

QString KindText(const QString& planType)
{
    if (planType == PlanWords::Once)
        return QStringLiteral("一次性");
    if (planType == PlanWords::Day)
        return QStringLiteral("每天");
    if (planType == PlanWords::Week)
        return QStringLiteral("每周");
    if (planType == PlanWords::Month)
        return QStringLiteral("每月");
    return planType;
}
}  // namespace

QString NoticeLine(const QString& time, const QString& planType, const QString& planName, const QString& status,
                   const QString& reason, int failedDays)
{
    QString line = QStringLiteral("%1  %2计划“%3”%4").arg(time, KindText(planType), planName, status);
    if (!reason.isEmpty())
        line += QStringLiteral("：") + reason;
    if (failedDays >= EveryDayFrom)
        line += QStringLiteral("。已连续 %1 个播放日没有播放，请检查这个计划。").arg(failedDays);
    return line;
}

TfrmNotices::TfrmNotices(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("播放问题"));
    setModal(false);
    // It comes up beside the work: the keyboard stays where it was.
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(720, 300);
    lblTip = new QLabel(QStringLiteral("以下计划没有按时播放（运行日志的“原因”一栏也有记录）："), this);
    lstNotices = new QListWidget(this);
    lstNotices->setObjectName(QStringLiteral("lstNotices"));
    lstNotices->setAccessibleName(QStringLiteral("没有按时播放的计划"));
    lstNotices->setWordWrap(true);
    lblTip->setBuddy(lstNotices);
    auto* buttons = new QDialogButtonBox(this);
    btnRead = buttons->addButton(QStringLiteral("我知道了(&K)"), QDialogButtonBox::AcceptRole);
    btnRead->setObjectName(QStringLiteral("btnRead"));
    connect(btnRead, &QPushButton::clicked, this, &TfrmNotices::MarkRead);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTip);
    layout->addWidget(lstNotices, 1);
    layout->addWidget(buttons);
}

void TfrmNotices::Add(const QString& line)
{
    lstNotices->addItem(line);
    lstNotices->scrollToBottom();
    ++FUnread;
    emit UnreadChanged(FUnread);
    if (!isVisible())
        show();
    raise();
}

QStringList TfrmNotices::Lines() const
{
    QStringList out;
    for (int i = 0; i < lstNotices->count(); ++i)
        out << lstNotices->item(i)->text();
    return out;
}

void TfrmNotices::MarkRead()
{
    lstNotices->clear();
    const bool changed = FUnread != 0;
    FUnread = 0;
    if (isVisible())
        hide();
    if (changed)
        emit UnreadChanged(0);
}

void TfrmNotices::done(int result)
{
    // Esc and the window's close read it as 我知道了 does.
    QDialog::done(result);
    MarkRead();
}
