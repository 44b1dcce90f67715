/*
 * Draws one day's plans as a time chart, with the controls around it. TDayView owns the date, the
 * zoom choice and a dirty flag. Any change to the plan lists, the holidays or the music lengths
 * marks it dirty, and RebuildNow builds a TDayPlan for FDate and gives it to TDayChart. TDayChart
 * is a scroll area with one row per entry: a label column FLabelWidth pixels wide, then a time
 * line on which the whole day is TimelineWidth pixels and is scrolled sideways. FSpanSeconds sets
 * how many seconds fill the visible width. Both classes take the time only from their TClock, and
 * their Tick must be called regularly for midnight and the now line.
 */
#include "forms/DayView.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/Clock.h"
#include "audio/MusicProbe.h"
#include "forms/EditMasterFrm.h"
#include "helpers/uVirtualTreeHelper.h"
#include "model/PlanTypes.h"

namespace {
// A label drawn only when its whole text fits: the legend beside the
// summary, left out of a narrow window rather than cut in the middle.
class TWholeLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Draws nothing when narrower than its whole text; the Ignored policy set on the legend
        // lets the layout make it that narrow.
        if (width() >= sizeHint().width())
            QLabel::paintEvent(event);
    }
};

QString Hms(int s)
{
    // Clamped to one day, so 86400 prints 24:00:00 and a negative value 00:00:00; 3725 gives
    // 01:02:05.
    s = std::clamp(s, 0, 86400);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

const QString& KindWord(int kind)
{
    static const QString words[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};
    // A kind outside 0..3 takes the nearest word: -1 gives the once word, 7 the monthly word.
    return words[std::clamp(kind, 0, 3)];
}

// Grid steps in seconds, the finest whose labels keep apart.
constexpr int TickSteps[] = {300, 600, 900, 1800, 3600, 7200, 10800, 21600};
}  // namespace

// ---------------------------------------------------------------------------
// TDayChart

TDayChart::TDayChart(const TClock& clock, QWidget* parent) : QAbstractScrollArea(parent), FClock(clock)
{
    // Strong focus, so the arrow and page keys reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAccessibleName(QStringLiteral("时间表"));
    setFrameShape(QFrame::StyledPanel);
}

QColor TDayChart::KindColor(int kind)
{
    // Kinds 0 to 3 in the same order as KindWord; any other value is drawn purple.
    switch (kind) {
    case 0:
        return QColor(230, 126, 34);  // one-time: orange
    case 1:
        return QColor(41, 110, 190);  // daily: blue
    case 2:
        return QColor(30, 150, 80);   // weekly: green
    default:
        return QColor(142, 68, 173);  // monthly: purple
    }
}

void TDayChart::SetPlan(TDayPlan plan, bool today)
{
    FPlan = std::move(plan);
    FToday = today;
    // Keeps the current row inside the new plan: a current row of 7 with five entries becomes 4,
    // and an empty plan gives -1; a smaller row is kept.
    if (FCurrent >= int(FPlan.Entries.size()))
        FCurrent = FPlan.Entries.empty() ? -1 : int(FPlan.Entries.size()) - 1;
    UpdateGeometry();
    viewport()->update();
}

void TDayChart::SetSpan(int firstSecond, int seconds)
{
    // At least an hour and at most the whole day fill the visible width.
    FSpanSeconds = std::clamp(seconds, 3600, 86400);
    UpdateGeometry();
    // UpdateGeometry comes first because the scroll range depends on the new span; then the first
    // second is turned into pixels, for example 43200 on a 4800-pixel day gives 2400.
    horizontalScrollBar()->setValue(int(qint64(std::clamp(firstSecond, 0, 86400)) * TimelineWidth() / 86400));
    // A scroll bar that came or went changed the height.
    if (FCurrent >= 0)
        EnsureRowVisible(FCurrent);
    viewport()->update();
}

int TDayChart::FirstSecond() const
{
    const int w = TimelineWidth();
    // The inverse of that conversion; 0 when there is no width.
    return w > 0 ? int(qint64(horizontalScrollBar()->value()) * 86400 / w) : 0;
}

void TDayChart::SetCurrentRow(int row, bool centre)
{
    if (FPlan.Entries.empty())
        row = -1;
    else
        row = std::clamp(row, 0, int(FPlan.Entries.size()) - 1);
    FCurrent = row;
    if (row >= 0 && centre)
        verticalScrollBar()->setValue(row * FRowHeight - (viewport()->height() - FHeaderHeight - FRowHeight) / 2);
    if (row >= 0)
        EnsureRowVisible(row);
    viewport()->update();
}

// At least 60 pixels even in a narrow window, with 8 pixels kept free on the right.
int TDayChart::ViewTimelineWidth() const { return std::max(60, viewport()->width() - FLabelWidth - 8); }

// A 600-pixel view at a one-hour span gives 600 × 86400 / 3600 = 14400 pixels for the whole day;
// at the full-day span it gives 600.
int TDayChart::TimelineWidth() const { return int(qint64(ViewTimelineWidth()) * 86400 / FSpanSeconds); }

int TDayChart::XOfSecond(int second) const
{
    // In viewport coordinates: the label column, plus the second's place on the day, minus the
    // scroll.
    return FLabelWidth + int(qint64(second) * TimelineWidth() / 86400) - horizontalScrollBar()->value();
}

int TDayChart::TopOfRow(int row) const { return FHeaderHeight + row * FRowHeight - verticalScrollBar()->value(); }

QRect TDayChart::BarRect(int row) const
{
    if (row < 0 || row >= int(FPlan.Entries.size()))
        return {};
    const TDayEntry& e = FPlan.Entries[size_t(row)];
    const int x1 = XOfSecond(e.Begin);
    // From Begin to the end of its window, at least one second long and at least 3 pixels wide, so
    // a window with no length still shows.
    const int x2 = XOfSecond(std::max(e.WindowEnd(), e.Begin + 1));
    return QRect(x1, TopOfRow(row) + 5, std::max(x2 - x1, 3), FRowHeight - 10);
}

QRect TDayChart::RunRect(int row) const
{
    if (row < 0 || row >= int(FPlan.Entries.size()))
        return {};
    const TDayEntry& e = FPlan.Entries[size_t(row)];
    // A negative Start means no run time, so there is nothing to draw.
    if (e.Start < 0)
        return {};
    const int x1 = XOfSecond(e.Start);
    const int x2 = XOfSecond(e.Finish);
    return QRect(x1, TopOfRow(row) + 5, std::max(x2 - x1, 3), FRowHeight - 10);
}

QRect TDayChart::LabelRect(int row) const { return QRect(0, TopOfRow(row), FLabelWidth, FRowHeight); }

int TDayChart::NowX() const
{
    if (!FToday)
        return -1;
    const QTime t = FClock.Now().time();
    const int x = XOfSecond(t.msecsSinceStartOfDay() / 1000);
    // -1 on any other day and when the line is scrolled out of the time line; Tick compares
    // against this value.
    return x >= FLabelWidth && x < viewport()->width() ? x : -1;
}

QString TDayChart::NoteText(int row) const
{
    const TDayEntry& e = FPlan.Entries[size_t(row)];
    if (e.State != TDayStart::Starts)
        return e.State == TDayStart::NoPlay ? QStringLiteral("禁播：") + e.NoPlayName : e.Status;
    return FPlan.Verdict(row);
}

QString TDayChart::LabelText(int row) const
{
    const TDayEntry& e = FPlan.Entries[size_t(row)];
    return Hms(e.Begin) + QStringLiteral("  ") + e.Name;
}

QString TDayChart::ToolTipText(int row) const
{
    const TDayEntry& e = FPlan.Entries[size_t(row)];
    QString music = e.Music;
    if (e.MusicEnd >= 0)
        music += QStringLiteral("（播放 %1）").arg(Hms(e.MusicEnd - e.Begin));
    QString state;
    switch (e.State) {
    case TDayStart::Disabled:
        state = QStringLiteral("%1，这一天不播放").arg(e.Status);
        break;
    case TDayStart::NoPlay:
        state = QStringLiteral("在禁播期“%1”内，这一天不播放").arg(e.NoPlayName);
        break;
    default:
        if (e.Collides()) {
            state = FPlan.Verdict(row) + (e.EndPassed ? QStringLiteral("：等到 %1 时它的结束时间已过")
                                                      : QStringLiteral("：要等到 %1 才开始"))
                                             .arg(Hms(e.Start));
        } else {
            state = QStringLiteral("按时播放");
        }
        break;
    }
    return QStringLiteral("%1\n%2\n时间：%3 – %4\n音乐：%5\n%6")
        .arg(e.Name, KindWord(e.Kind), Hms(e.Begin), Hms(e.End), music, state);
}

int TDayChart::RowAt(const QPoint& pos) const
{
    if (pos.y() < FHeaderHeight)
        return -1;
    // The row under a point, counted from the header down with the vertical scroll added; -1 over
    // the header or below the last row.
    const int row = (pos.y() - FHeaderHeight + verticalScrollBar()->value()) / FRowHeight;
    return row >= 0 && row < int(FPlan.Entries.size()) ? row : -1;
}

void TDayChart::UpdateGeometry()
{
    const QFontMetrics fm(font());
    // Row and header heights follow the font, so a larger font gives taller rows.
    FRowHeight = fm.height() + 12;
    FHeaderHeight = fm.height() + 10;
    // Room for the widest label, within reason: the time line keeps most of the width.
    int widest = fm.horizontalAdvance(QStringLiteral("00:00:00  计划名称计划名称"));
    for (int r = 0; r < int(FPlan.Entries.size()); ++r)
        widest = std::max(widest, fm.horizontalAdvance(LabelText(r)));
    // Widest label plus 24, kept between 160 and two fifths of the view: a 1000-pixel view allows
    // 400, a 300-pixel view still gets 160; longer labels are elided when painted.
    FLabelWidth = std::clamp(widest + 24, 160, std::max(160, viewport()->width() * 2 / 5));

    const int content = int(FPlan.Entries.size()) * FRowHeight + FHeaderHeight;
    // Scrolls through all rows plus the header; 0 when they all fit.
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setPageStep(std::max(FRowHeight, viewport()->height() - FHeaderHeight));
    verticalScrollBar()->setSingleStep(FRowHeight);
    // The day's width minus the visible part; 0 at the full-day span, where nothing scrolls
    // sideways.
    horizontalScrollBar()->setRange(0, std::max(0, TimelineWidth() - ViewTimelineWidth()));
    horizontalScrollBar()->setPageStep(ViewTimelineWidth());
    horizontalScrollBar()->setSingleStep(std::max(1, ViewTimelineWidth() / 12));
}

void TDayChart::resizeEvent(QResizeEvent* event)
{
    // The same seconds stay in view as the width changes, and the row the
    // keyboard is on stays in view as the height does.
    const int first = FirstSecond();
    QAbstractScrollArea::resizeEvent(event);
    UpdateGeometry();
    horizontalScrollBar()->setValue(int(qint64(first) * TimelineWidth() / 86400));
    if (FCurrent >= 0)
        EnsureRowVisible(FCurrent);
}

// Painting reads the scroll bars directly, so scrolling only needs a repaint; nothing is moved.
void TDayChart::scrollContentsBy(int, int) { viewport()->update(); }

void TDayChart::EnsureRowVisible(int row)
{
    // The row's top and bottom are compared with the part under the header: the view scrolls up to
    // show its top, or down to show its bottom.
    const int top = FHeaderHeight + row * FRowHeight;  // in content coordinates
    QScrollBar* v = verticalScrollBar();
    const int viewHeight = viewport()->height() - FHeaderHeight;
    if (top - FHeaderHeight < v->value())
        v->setValue(top - FHeaderHeight);
    else if (top + FRowHeight - FHeaderHeight > v->value() + viewHeight)
        v->setValue(top + FRowHeight - FHeaderHeight - viewHeight);
}

void TDayChart::Tick()
{
    // Repaints only when the now line's pixel changes: at 600 pixels for the whole day one pixel
    // is 144 seconds, so most ticks paint nothing.
    const int x = NowX();
    if (x != FLastNowX)
        viewport()->update();
}

void TDayChart::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const QRect all = viewport()->rect();
    const QPalette& pal = palette();
    p.fillRect(all, pal.base());
    const QFontMetrics fm(font());
    const int rows = int(FPlan.Entries.size());
    const int timelineRight = all.right();

    // Grid step: labels at least a label's width apart.
    const int labelRoom = fm.horizontalAdvance(QStringLiteral("00:00")) + 16;
    // The coarsest step is used when no step leaves room for its label.
    int step = TickSteps[std::size(TickSteps) - 1];
    for (int s : TickSteps) {
        // The finest step whose pixels reach labelRoom: on a 600-pixel day with a labelRoom of 50,
        // 3600 s gives 25 pixels and 7200 s gives 50, so 7200 is chosen.
        if (qint64(s) * TimelineWidth() / 86400 >= labelRoom) {
            step = s;
            break;
        }
    }

    // Rows: stripes, labels, bars.
    p.save();
    p.setClipRect(QRect(0, FHeaderHeight, all.width(), all.height() - FHeaderHeight));
    // The first row not scrolled above the top; the loops stop at the first row below the bottom.
    const int firstRow = std::max(0, verticalScrollBar()->value() / FRowHeight);
    for (int r = firstRow; r < rows; ++r) {
        const int top = TopOfRow(r);
        if (top > all.bottom())
            break;
        const QRect line(0, top, all.width(), FRowHeight);
        if (r == FCurrent)
            p.fillRect(line, pal.highlight().color().lighter(170));
        else if (r % 2)
            p.fillRect(line, pal.alternateBase());
    }
    // Hour lines under the bars.
    p.setClipRect(QRect(FLabelWidth, FHeaderHeight, all.width() - FLabelWidth, all.height() - FHeaderHeight));
    p.setPen(QPen(pal.mid().color(), 1, Qt::DotLine));
    for (int s = 0; s <= 86400; s += step) {
        const int x = XOfSecond(s);
        if (x >= FLabelWidth && x <= timelineRight)
            p.drawLine(x, FHeaderHeight, x, all.bottom());
    }
    for (int r = firstRow; r < rows; ++r) {
        const int top = TopOfRow(r);
        if (top > all.bottom())
            break;
        const TDayEntry& e = FPlan.Entries[size_t(r)];
        const QRect bar = BarRect(r);
        QString note;
        QColor noteColor = pal.text().color();
        // Three looks: hatched grey for an entry that does not start, red with its real run for
        // one that waits, its kind's colour for one that plays on time.
        if (e.State != TDayStart::Starts) {
            p.fillRect(bar, OffColor().lighter(130));
            p.fillRect(bar, QBrush(OffColor().darker(130), Qt::BDiagPattern));
            note = NoteText(r);
            noteColor = OffColor().darker(160);
        } else if (e.Collides()) {
            p.fillRect(bar, CollisionColor());
            // When it really plays: from the end of the wait.
            const QRect run = RunRect(r);
            p.setPen(QPen(CollisionColor(), 1, Qt::DashLine));
            // A dashed line joins the planned bar to where the run really begins.
            p.drawLine(bar.right(), bar.center().y(), run.left(), bar.center().y());
            p.setPen(QPen(CollisionColor(), 2));
            p.setBrush(QBrush(CollisionColor(), Qt::FDiagPattern));
            p.drawRect(run.adjusted(1, 1, -1, -1));
            p.setBrush(Qt::NoBrush);
            note = NoteText(r);
            noteColor = CollisionColor();
        } else {
            p.fillRect(bar, KindColor(e.Kind));
            // The rest of the window after the music's end, faint.
            if (e.MusicEnd >= 0) {
                const int x2 = XOfSecond(e.End);
                p.fillRect(QRect(bar.right() + 1, bar.top() + bar.height() / 3, std::max(0, x2 - bar.right() - 1),
                                 bar.height() / 3),
                           KindColor(e.Kind).lighter(160));
            }
        }
        if (!note.isEmpty()) {
            // The note goes after whichever ends further right, the bar or the real run.
            const int x = std::max(bar.right(), e.Collides() ? RunRect(r).right() : bar.right()) + 6;
            p.setPen(noteColor);
            p.drawText(QRect(x, top, all.width() - x, FRowHeight), Qt::AlignVCenter | Qt::AlignLeft, note);
        }
    }
    // The current time.
    FLastNowX = NowX();
    if (FLastNowX >= 0) {
        p.setPen(QPen(NowColor(), 2));
        p.drawLine(FLastNowX, FHeaderHeight, FLastNowX, all.bottom());
    }
    // Labels, over anything scrolled under them.
    p.setClipRect(QRect(0, FHeaderHeight, FLabelWidth, all.height() - FHeaderHeight));
    for (int r = firstRow; r < rows; ++r) {
        const int top = TopOfRow(r);
        if (top > all.bottom())
            break;
        const TDayEntry& e = FPlan.Entries[size_t(r)];
        const QRect line(0, top, FLabelWidth, FRowHeight);
        p.fillRect(line, r == FCurrent ? pal.highlight().color().lighter(170)
                                       : (r % 2 ? pal.alternateBase() : pal.base()).color());
        p.fillRect(QRect(6, top + FRowHeight / 2 - 5, 10, 10),
                   e.State == TDayStart::Starts ? KindColor(e.Kind) : OffColor());
        p.setPen(e.State != TDayStart::Starts ? OffColor().darker(160)
                 : e.Collides()               ? CollisionColor()
                                              : pal.text().color());
        p.drawText(line.adjusted(22, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(LabelText(r), Qt::ElideRight, FLabelWidth - 26));
    }
    p.restore();
    p.setPen(pal.mid().color());
    p.drawLine(FLabelWidth - 1, 0, FLabelWidth - 1, all.bottom());

    // Header: the hours.
    p.fillRect(QRect(0, 0, all.width(), FHeaderHeight), pal.button());
    p.setPen(pal.buttonText().color());
    p.drawText(QRect(6, 0, FLabelWidth - 8, FHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("开始时间  计划名称"));
    p.save();
    p.setClipRect(QRect(FLabelWidth, 0, all.width() - FLabelWidth, FHeaderHeight));
    for (int s = 0; s <= 86400; s += step) {
        const int x = XOfSecond(s);
        // A label whose start would hide under the label column is left out.
        if (x < FLabelWidth || x > timelineRight)
            continue;
        p.drawLine(x, FHeaderHeight - 6, x, FHeaderHeight - 1);
        // Hours and minutes only, with the end of the day written 24:00.
        const QString text = s == 86400 ? QStringLiteral("24:00") : Hms(s).left(5);
        p.drawText(QRect(x + 3, 0, labelRoom, FHeaderHeight - 2), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    p.restore();
    p.setPen(pal.mid().color());
    p.drawLine(0, FHeaderHeight - 1, all.right(), FHeaderHeight - 1);

    if (rows == 0) {
        // An empty day shows a placeholder under the header.
        p.setPen(pal.placeholderText().color());
        p.drawText(all.adjusted(0, FHeaderHeight, 0, 0), Qt::AlignCenter, QStringLiteral("这一天没有要播放的计划"));
    }
}

bool TDayChart::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // Over a row its tooltip is shown; elsewhere the tip is hidden and true is still returned,
        // so the base class shows none of its own.
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = RowAt(help->pos());
        if (row >= 0) {
            QToolTip::showText(help->globalPos(), ToolTipText(row), viewport());
            return true;
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TDayChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const int row = RowAt(event->position().toPoint());
        // A click goes through UserSetsRow, so it emits CurrentRowChanged like the keys.
        if (row >= 0)
            UserSetsRow(row);
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void TDayChart::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only the left button activates a row; other buttons are ignored, without calling the base
    // class.
    if (event->button() != Qt::LeftButton)
        return;
    const int row = RowAt(event->position().toPoint());
    if (row >= 0)
        emit RowActivated(row);
}

void TDayChart::UserSetsRow(int row)
{
    // Emits only when the row really changed after clamping, so Down on the last row emits
    // nothing.
    const int before = FCurrent;
    SetCurrentRow(row);
    if (FCurrent != before)
        emit CurrentRowChanged(FCurrent);
}

void TDayChart::keyPressEvent(QKeyEvent* event)
{
    const int rows = int(FPlan.Entries.size());
    // How many whole rows fit under the header, at least one.
    const int page = std::max(1, (viewport()->height() - FHeaderHeight) / FRowHeight);
    switch (event->key()) {
    case Qt::Key_Down:
        // From -1 (no row) Down goes to row 0; past the end it is clamped to the last row.
        UserSetsRow(FCurrent + 1);
        return;
    case Qt::Key_Up:
        UserSetsRow(FCurrent < 0 ? 0 : FCurrent - 1);
        return;
    case Qt::Key_PageDown:
        UserSetsRow(FCurrent + page);
        return;
    case Qt::Key_PageUp:
        UserSetsRow(FCurrent - page);
        return;
    case Qt::Key_Home:
        UserSetsRow(0);
        return;
    case Qt::Key_End:
        // With no rows this asks for -1, which SetCurrentRow keeps as no row.
        UserSetsRow(rows - 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (FCurrent >= 0)
            emit RowActivated(FCurrent);
        return;
    case Qt::Key_Left:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Right:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

// ---------------------------------------------------------------------------
// TDayView

const QList<QPair<QString, int>>& TDayView::ZoomChoices()
{
    // 0 means no fixed span: ApplyZoom fits the day's plans.
    static const QList<QPair<QString, int>> choices = {
        {QStringLiteral("全部计划"), 0},   {QStringLiteral("全天"), 86400},   {QStringLiteral("12 小时"), 43200},
        {QStringLiteral("6 小时"), 21600}, {QStringLiteral("3 小时"), 10800}, {QStringLiteral("1 小时"), 3600},
    };
    return choices;
}

TDayView::TDayView(TPlanLists lists, const TVirtualTreeAdapter* holidays, const TClock& clock,
                   TMusicLengths* lengths, QWidget* parent)
    : QWidget(parent), FLists(lists), FHolidays(holidays), FClock(clock), FLengths(lengths)
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(4);
    auto* bar = new QHBoxLayout;
    btnPrev = new QToolButton(this);
    btnPrev->setText(QStringLiteral("◀"));
    btnPrev->setToolTip(QStringLiteral("前一天 (Alt+←)"));
    // Alt with the arrows changes the day; the chart's own arrows without Alt scroll or move the
    // row.
    btnPrev->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    btnPrev->setAccessibleName(QStringLiteral("前一天"));
    deDate = CreateDateField(this);
    deDate->setAccessibleName(QStringLiteral("时间表日期"));
    btnNext = new QToolButton(this);
    btnNext->setText(QStringLiteral("▶"));
    btnNext->setToolTip(QStringLiteral("后一天 (Alt+→)"));
    btnNext->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    btnNext->setAccessibleName(QStringLiteral("后一天"));
    btnToday = new QToolButton(this);
    btnToday->setText(QStringLiteral("今天"));
    btnToday->setAccessibleName(QStringLiteral("今天"));
    cbbZoom = new QComboBox(this);
    // The seconds are stored as item data, which ApplyZoom reads back.
    for (const auto& [caption, seconds] : ZoomChoices())
        cbbZoom->addItem(caption, seconds);
    cbbZoom->setAccessibleName(QStringLiteral("显示范围"));
    auto* zoomLabel = new QLabel(QStringLiteral("显示(&Z):"), this);
    zoomLabel->setBuddy(cbbZoom);
    // The day's counts and the colours' meaning; cut at the right in a
    // narrow window rather than widening it.
    lblSummary = new QLabel(this);
    lblSummary->setAccessibleName(QStringLiteral("这一天的计划"));
    lblSummary->setTextFormat(Qt::RichText);
    // Its whole text first; cut only when even that does not fit.
    lblSummary->setMinimumWidth(1);
    lblLegend = new TWholeLabel(Legend(), this);
    lblLegend->setTextFormat(Qt::RichText);
    // Ignored, so the legend's size hint never widens the window; TWholeLabel leaves it out when
    // too narrow.
    lblLegend->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblLegend->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblLegend->setToolTip(QStringLiteral("颜色：计划的类型；红色：开始时前一个计划还在播放，要等待；灰色：这一天不播放"));
    bar->addWidget(btnPrev);
    bar->addWidget(deDate);
    bar->addWidget(btnNext);
    bar->addWidget(btnToday);
    bar->addSpacing(12);
    bar->addWidget(zoomLabel);
    bar->addWidget(cbbZoom);
    bar->addStretch(1);
    root->addLayout(bar);
    // The day's counts and the legend on a line of their own, so that the
    // legend fits beside them in a window of 1024 pixels.
    auto* info = new QHBoxLayout;
    info->addWidget(lblSummary);
    info->addSpacing(12);
    info->addWidget(lblLegend, 1);
    root->addLayout(info);
    chart = new TDayChart(clock, this);
    root->addWidget(chart, 1);

    // Opens on the clock's date.
    FDate = FClock.Now().date();
    deDate->setDate(FDate);

    connect(btnPrev, &QToolButton::clicked, this, [this] { SetDate(FDate.addDays(-1)); });
    connect(btnNext, &QToolButton::clicked, this, [this] { SetDate(FDate.addDays(1)); });
    connect(btnToday, &QToolButton::clicked, this, [this] { SetDate(FClock.Now().date()); });
    connect(deDate, &QDateEdit::dateChanged, this, [this](const QDate& d) {
        // setDate in SetDate emits dateChanged too; this check keeps that from rebuilding a second
        // time.
        if (d != FDate)
            SetDate(d);
    });
    connect(cbbZoom, &QComboBox::currentIndexChanged, this, [this] {
        // A new zoom is applied at once and sets FSpanChosen again if the day has plans.
        FSpanChosen = false;
        ApplyZoom();
    });
    connect(chart, &TDayChart::RowActivated, this, [this](int row) {
        // The row comes from the chart, so it indexes the plan's entries.
        const TDayEntry& e = chart->Plan().Entries[size_t(row)];
        emit OpenPlan(e.Kind, e.ID);
    });
    // Any change to a model marks the view dirty; a burst of signals leads to one rebuild.
    auto watch = [this](const QAbstractItemModel* m) {
        connect(m, &QAbstractItemModel::modelReset, this, [this] { Invalidate(); });
        connect(m, &QAbstractItemModel::layoutChanged, this, [this] { Invalidate(); });
        connect(m, &QAbstractItemModel::dataChanged, this, [this] { Invalidate(); });
        connect(m, &QAbstractItemModel::rowsInserted, this, [this] { Invalidate(); });
        connect(m, &QAbstractItemModel::rowsRemoved, this, [this] { Invalidate(); });
    };
    for (const TVirtualTreeAdapter* l : FLists)
        if (l)
            watch(l);
    if (FHolidays)
        watch(FHolidays);
    if (FLengths)
        connect(FLengths, &TMusicLengths::Changed, this, [this] { Invalidate(); });
    setTabOrder(btnPrev, deDate);
    setTabOrder(deDate, btnNext);
    setTabOrder(btnNext, btnToday);
    setTabOrder(btnToday, cbbZoom);
    setTabOrder(cbbZoom, chart);
}

void TDayView::SetDate(const QDate& date)
{
    if (!date.isValid())
        return;
    FDate = date;
    // Follows today only when the chosen date is today; Tick then moves the view at midnight.
    FFollowToday = date == FClock.Now().date();
    if (deDate->date() != date)
        deDate->setDate(date);
    // A new date chooses its span and its current row again.
    FSpanChosen = false;
    RebuildNow();
}

const TDayPlan& TDayView::Plan()
{
    // Rebuilds first when dirty, so a caller gets the current plan even while the view is hidden.
    if (FDirty)
        RebuildNow();
    return chart->Plan();
}

void TDayView::Invalidate()
{
    // Once dirty, further changes add nothing until a rebuild clears the flag.
    if (FDirty)
        return;
    FDirty = true;
    // Built once when shown: a reload of a list while the view is hidden costs nothing.
    if (isVisible())
        QTimer::singleShot(0, this, [this] {
            if (FDirty)
                RebuildNow();
        });
}

void TDayView::RebuildNow()
{
    FDirty = false;
    TMusicLengthOf lengthOf;
    // Left empty when there are no music lengths.
    if (FLengths)
        lengthOf = [this](const QString& path) { return FLengths->Length(path); };
    const TNoPlayDays noPlay = FHolidays ? NoPlayDaysOf(*FHolidays) : TNoPlayDays();
    // The today flag decides whether the chart draws the now line.
    chart->SetPlan(BuildDayPlan(FLists, noPlay, FDate.toJulianDay(), lengthOf), FDate == FClock.Now().date());
    UpdateSummary();
    // Span and row are chosen once per date, so later rebuilds keep the user's scroll and row.
    if (!FSpanChosen) {
        ApplyZoom();
        // A new date opens on its first plan that waits, else on the next
        // plan to play today, else on its first plan.
        const auto& entries = chart->Plan().Entries;
        const int now = FClock.Now().time().msecsSinceStartOfDay() / 1000;
        const bool today = FDate == FClock.Now().date();
        int row = -1;
        for (int i = 0; i < int(entries.size()) && row < 0; ++i)
            if (entries[size_t(i)].Collides())
                row = i;
        for (int i = 0; i < int(entries.size()) && row < 0 && today; ++i)
            if (entries[size_t(i)].Begin >= now && entries[size_t(i)].State == TDayStart::Starts)
                row = i;
        // No match gives row 0; on an empty plan SetCurrentRow turns it into -1.
        chart->SetCurrentRow(row < 0 ? 0 : row, true);
    }
}

void TDayView::SetZoomIndex(int index) { cbbZoom->setCurrentIndex(index); }

void TDayView::ApplyZoom()
{
    const int seconds = cbbZoom->currentData().toInt();
    const TDayPlan& plan = chart->Plan();
    // A day without plans yet (the lists not read yet at a start) chooses
    // again once it has them.
    FSpanChosen = !plan.Entries.empty();
    int first = 86400, last = 0;
    for (const TDayEntry& e : plan.Entries) {
        first = std::min(first, e.Begin);
        // Finish is included, so a run pushed late by waiting stays in view.
        last = std::max({last, e.End, e.Finish});
    }
    const bool today = FDate == FClock.Now().date();
    const int now = FClock.Now().time().msecsSinceStartOfDay() / 1000;
    if (seconds == 0) {
        // Every plan of the day in view, with a margin.
        if (plan.Entries.empty()) {
            chart->SetSpan(0, 86400);
            return;
        }
        const int margin = 900;
        // Plans from 08:00 to 09:00 (28800 to 32400) give 27900 to 33300, a 5400-second span; a
        // shorter one is widened to an hour.
        const int from = std::max(0, first - margin);
        const int to = std::min(86400, last + margin);
        chart->SetSpan(from, std::max(3600, to - from));
        return;
    }
    // A part of the day: around now on today's view, else from the first plan.
    int from = today ? now - seconds / 4 : (plan.Entries.empty() ? 0 : first - seconds / 10);
    // Kept inside the day: at 23:30 with 6 hours the view starts at 86400 − 21600 = 64800.
    from = std::clamp(from, 0, 86400 - seconds);
    chart->SetSpan(from, seconds);
}

QString TDayView::Legend()
{
    auto swatch = [](const QColor& c, const QString& text) {
        // A square in the colour, followed by its meaning.
        return QStringLiteral("<span style='color:%1'>■</span>%2").arg(c.name(), text);
    };
    const QString kinds[] = {QStringLiteral("一次性"), QStringLiteral("每天"), QStringLiteral("每周"),
                             QStringLiteral("每月")};
    QStringList parts;
    for (int k = 0; k < 4; ++k)
        parts << swatch(TDayChart::KindColor(k), kinds[k]);
    parts << swatch(TDayChart::CollisionColor(), QStringLiteral("要等待"))
          << swatch(TDayChart::OffColor(), QStringLiteral("不播放"));
    return parts.join(QStringLiteral("&nbsp; "));
}

void TDayView::UpdateSummary()
{
    const TDayPlan& plan = chart->Plan();
    static const QString weekdays[] = {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"),
                                       QStringLiteral("四"), QStringLiteral("五"), QStringLiteral("六"),
                                       QStringLiteral("日")};
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, hence the −1.
    QString text = QStringLiteral("星期%1：%2 个计划要播放").arg(weekdays[FDate.dayOfWeek() - 1]).arg(plan.StartCount());
    const int off = int(plan.Entries.size()) - plan.StartCount();
    if (off > 0)
        text += QStringLiteral("，%1 个不播放").arg(off);
    // Those that wait, and those that wait until their end has passed.
    int silent = 0;
    for (const TDayEntry& e : plan.Entries)
        silent += e.Collides() && e.EndPassed;
    // The rest of the collision count are those that still play, only late.
    const int late = plan.CollisionCount() - silent;
    if (late > 0)
        text += QStringLiteral("，<b style='color:%1'>%2 个要等待</b>").arg(TDayChart::CollisionColor().name()).arg(late);
    if (silent > 0)
        text += QStringLiteral("，<b style='color:%1'>%2 个不会播放</b>").arg(TDayChart::CollisionColor().name()).arg(silent);
    lblSummary->setText(text);
}

void TDayView::Tick()
{
    const QDate today = FClock.Now().date();
    // Following today: at midnight the view moves to the new date.
    if (FFollowToday && FDate != today) {
        SetDate(today);
        return;
    }
    if (isVisible())
        chart->Tick();
}

void TDayView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Changes made while hidden are built now, once.
    if (FDirty)
        RebuildNow();
}
