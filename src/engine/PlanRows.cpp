#include "engine/PlanRows.h"

#include "helpers/uVirtualTreeHelper.h"

namespace {
// Plan row cells (the plan list layout).
enum : size_t { CellKind = 2, CellStatus = 3, CellPlayDate = 5, CellBegin = 6, CellLimitBegin = 9, CellLimitEnd = 10 };
// Holiday row cells.
enum : size_t { HolidayStatus = 2, HolidayName = 3, HolidayBegin = 4, HolidayEnd = 5 };
}  // namespace

std::optional<TPlanRule> PlanRuleOf(const TGridData& row, const TBadDateText& badDate)
{
    // Decoded on the stack: this runs for every plan of a list.
    const auto& v = row.value;
    const TCellText kind(v, CellKind), status(v, CellStatus), playDate(v, CellPlayDate), begin(v, CellBegin),
        limitBegin(v, CellLimitBegin), limitEnd(v, CellLimitEnd);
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
