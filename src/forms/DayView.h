#pragma once
// The day at a glance: every plan that starts on one date as a bar on a time
// line, coloured by kind; disabled plans and plans a no-play period keeps off
// shown apart in grey; a plan that waits behind another drawn in red with
// how late it starts; the current time as a line on today's view. A date
// field with the previous and next day, a zoom from the whole day to an
// hour, a tooltip for every bar and a double click that opens the plan.

#include <QAbstractScrollArea>
#include <QDate>
#include <QWidget>

#include "engine/DayPlan.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QToolButton;
class TClock;
class TMusicLengths;
class TVirtualTreeAdapter;

class TDayChart : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TDayChart(const TClock& clock, QWidget* parent = nullptr);

    void SetPlan(TDayPlan plan, bool today);
    const TDayPlan& Plan() const { return FPlan; }
    // Seconds of the day shown across the width (86400 for the whole day).
    void SetSpan(int firstSecond, int seconds);
    int SpanSeconds() const { return FSpanSeconds; }
    int FirstSecond() const;
    // The entry (row) the keyboard is on; -1 for none.
    int CurrentRow() const { return FCurrent; }
    // centre: scrolled to the middle of the view (else just into view).
    void SetCurrentRow(int row, bool centre = false);

    // Where things are drawn, in viewport coordinates (tests, tooltips).
    int LabelWidth() const { return FLabelWidth; }
    int HeaderHeight() const { return FHeaderHeight; }
    int RowHeight() const { return FRowHeight; }
    QRect BarRect(int row) const;     // the plan's window
    QRect RunRect(int row) const;     // when it really plays (a plan that waits)
    QRect LabelRect(int row) const;
    int XOfSecond(int second) const;  // on the time line
    int NowX() const;                 // -1 when not today or out of view
    QString LabelText(int row) const;
    // The words beside the bar: how late it starts and behind which plan,
    // that it will not sound, or why it does not play that day.
    QString NoteText(int row) const;
    QString ToolTipText(int row) const;
    int RowAt(const QPoint& viewportPos) const;

    // Colours by kind (one-time, daily, weekly, monthly), and the others.
    static QColor KindColor(int kind);
    static QColor CollisionColor() { return QColor(220, 40, 40); }
    static QColor OffColor() { return QColor(170, 170, 170); }
    static QColor NowColor() { return QColor(0, 120, 215); }

    // Repaints the current-time line (once a second).
    void Tick();

signals:
    void RowActivated(int row);  // double click or Enter
    // The user moved to another row (a click, a key).
    void CurrentRowChanged(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateGeometry();
    int TimelineWidth() const;
    int ViewTimelineWidth() const;
    int TopOfRow(int row) const;
    void EnsureRowVisible(int row);
    void UserSetsRow(int row);

    const TClock& FClock;
    TDayPlan FPlan;
    bool FToday = false;
    int FSpanSeconds = 86400;
    int FLabelWidth = 240;
    int FHeaderHeight = 26;
    int FRowHeight = 24;
    int FCurrent = -1;
    int FLastNowX = -1;
};

class TDayView : public QWidget {
    Q_OBJECT
public:
    TDayView(TPlanLists lists, const TVirtualTreeAdapter* holidays, const TClock& clock, TMusicLengths* lengths,
             QWidget* parent = nullptr);

    QDate Date() const { return FDate; }
    void SetDate(const QDate& date);
    // The plan as drawn now (built first when the lists have changed).
    const TDayPlan& Plan();
    // Builds the plan again from the lists when it is shown (or at once).
    void Invalidate();
    void RebuildNow();
    // Once a second: the current-time line, and a view of "today" follows
    // the date when it turns.
    void Tick();

    // What the colours mean, as rich text.
    static QString Legend();
    // Zoom choices: seconds across the width; 0 fits the day's plans.
    static const QList<QPair<QString, int>>& ZoomChoices();
    void SetZoomIndex(int index);

    TDayChart* chart = nullptr;
    QDateEdit* deDate = nullptr;
    QToolButton* btnPrev = nullptr;
    QToolButton* btnNext = nullptr;
    QToolButton* btnToday = nullptr;
    QComboBox* cbbZoom = nullptr;
    QLabel* lblSummary = nullptr;
    QLabel* lblLegend = nullptr;

signals:
    // A plan's bar was double-clicked (or Enter pressed on it): its kind
    // (0 one-time .. 3 monthly) and ID.
    void OpenPlan(int kind, const QString& id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ApplyZoom();
    void UpdateSummary();

    TPlanLists FLists;
    const TVirtualTreeAdapter* FHolidays;
    const TClock& FClock;
    TMusicLengths* FLengths;
    QDate FDate;
    bool FFollowToday = true;  // the date moves on at midnight
    bool FDirty = true;
    bool FSpanChosen = false;  // scrolled to the plans once per date
};
