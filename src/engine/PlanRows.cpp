#include "engine/PlanRows.h"

#include "helpers/uVirtualTreeHelper.h"
#include "model/PlanTypes.h"

namespace {
// Plan row cells (the plan list layout).
enum : size_t { CellKind = 2, CellStatus = 3, CellPlayDate = 5, CellBegin = 6, CellLimitBegin = 9, CellLimitEnd = 10 };
// Holiday row cells.
enum : size_t { HolidayStatus = 2, HolidayName = 3, HolidayBegin = 4, HolidayEnd = 5 };
}  // namespace

std::optional<TPlanRule> PlanRuleOf(const TGridData& row, const TBadDateText& badDate)
{
    // This runs for every plan of a list: the words the lists repeat (status,
    // no limit) are compared where they lie, and only the other texts are
    // decoded, on the stack.
    const auto& v = row.value;
    const QString none;
    const QStringView status = v.Equals(CellStatus, PlanWords::Enabled) ? QStringView(PlanWords::Enabled) : none;
    const TCellText kind(v, CellKind), playDate(v, CellPlayDate), begin(v, CellBegin);
    if (v.Equals(CellLimitBegin, PlanWords::NoLimit))
        return TPlanRule::Read({kind, status, playDate, begin, PlanWords::NoLimit, PlanWords::NoLimit}, badDate);
    const TCellText limitBegin(v, CellLimitBegin), limitEnd(v, CellLimitEnd);
    return TPlanRule::Read({kind, status, playDate, begin, limitBegin, limitEnd}, badDate);
}

TNoPlayDays NoPlayDaysOf(const TVirtualTreeAdapter& holidays, const TBadDateText& badDate)
{
    TNoPlayDays days;
    const int count = holidays.RowCount();
    for (int i = 0; i < count; ++i) {
        const PGridData row = holidays.GetNodeOnRow(i);
        if (!row)
            continue;
        const auto& v = row->value;
        days.AddStored(TCellText(v, HolidayStatus), TCellText(v, HolidayBegin), TCellText(v, HolidayEnd),
                       v[HolidayName], badDate);
    }
    return days;
}
