/*
 * Builds the column layouts of the schedule's lists and owns the seven list adapters that the
 * window shows. Plan lists and the playing queue share one column table, the holiday and log lists
 * have their own, and each layout is applied through one rebuilding helper. Plan maps a kind word
 * to its list.
 */
#include "engine/EngineLists.h"

#include "model/PlanTypes.h"

namespace {
// A column with visible false still exists and is only hidden, so the cell indexes that other code
// reads stay the same.
struct TColumnDef {
    const char16_t* caption;
    int width;
    bool visible;
};

// Plan lists and the playing queue share this layout; other code reads
// cells by these indexes.
constexpr TColumnDef PlanColumns[] = {
    {u"序号", 70, true},
    {u"ID", 80, false},
    {u"计划类型", 120, false},
    {u"计划状态", 120, true},
    {u"计划名称", 150, true},
    {u"播放日期", 100, true},
    {u"开始时间", 100, true},
    {u"结束时间", 100, true},
    {u"播放内容", 270, true},
    {u"限制播放日期开始", 150, false},
    {u"限制播放日期结束 ", 150, false},
    {u"限制播放日期", 200, true},
};

constexpr TColumnDef HolidayColumns[] = {
    {u"序号", 70, true},      {u"ID", 70, false},         {u"状态", 70, true},
    {u"节假日名称", 150, true}, {u"开始日期", 160, true}, {u"结束日期", 160, true},
};

// The log time is column 2, so the plan columns sit one place to the right.
constexpr TColumnDef LogColumns[] = {
    {u"序号", 70, true},
    {u"ID", 80, false},
    {u"消息生成时间", 150, true},
    {u"计划类型", 120, false},
    {u"计划状态", 120, true},
    {u"计划名称", 150, true},
    {u"播放日期", 100, true},
    {u"开始时间", 100, true},
    {u"结束时间", 100, true},
    {u"播放内容", 100, true},
    {u"限制播放日期开始", 150, false},
    {u"限制播放日期结束 ", 150, false},
    {u"限制播放日期", 200, true},
    {u"原因", 300, true},
};

// Clearing first means a second call replaces the layout rather than appending to it. N is
// deduced, so each table is passed whole.
template <size_t N>
void SetColumns(TVirtualTreeAdapter* adapter, const TColumnDef (&defs)[N])
{
    adapter->BeginUpdate();
    adapter->ClearColumns();
    for (const TColumnDef& d : defs)
        adapter->AddColumn(QString::fromUtf16(d.caption), d.width, d.visible);
    adapter->EndUpdate();
}
}  // namespace

// Every adapter is parented to owner and nothing here deletes them, so they live as long as owner
// does.
TEngineLists::TEngineLists(QObject* owner)
    : FOnce(new TVirtualTreeAdapter(true, owner)),
      FDay(new TVirtualTreeAdapter(true, owner)),
      FWeek(new TVirtualTreeAdapter(true, owner)),
      FMonth(new TVirtualTreeAdapter(true, owner)),
      FHoliday(new TVirtualTreeAdapter(true, owner)),
      FPlaying(new TVirtualTreeAdapter(true, owner)),
      FLog(new TVirtualTreeAdapter(true, owner))
{
}

// Only an exact match with a PlanWords kind word finds a list; any other text, empty included,
// yields nullptr, which callers must check.
TVirtualTreeAdapter* TEngineLists::Plan(const QString& planType) const
{
    if (planType == PlanWords::Once)
        return FOnce;
    if (planType == PlanWords::Day)
        return FDay;
    if (planType == PlanWords::Week)
        return FWeek;
    if (planType == PlanWords::Month)
        return FMonth;
    return nullptr;
}

// Static and taking any adapter, so the playing queue can be given the plan layout too.
void TEngineLists::InitPlanColumns(TVirtualTreeAdapter* adapter) { SetColumns(adapter, PlanColumns); }

void TEngineLists::InitHolidayColumns() { SetColumns(FHoliday, HolidayColumns); }

void TEngineLists::InitLogColumns(TVirtualTreeAdapter* adapter) { SetColumns(adapter, LogColumns); }
