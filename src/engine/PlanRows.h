#pragma once
// The plan lists' and the holiday list's rows as the rule of when a plan
// plays reads them: the one place that knows which cell holds which text.

#include <optional>

#include "model/PlanDays.h"

class TVirtualTreeAdapter;
struct TGridData;

// The rule of a plan row (cells 2 kind, 3 status, 5 play date, 6 begin, 9
// and 10 the date limit); none when it does not read.
std::optional<TPlanRule> PlanRuleOf(const TGridData& row, const TBadDateText& badDate = {});
// The periods of the holiday list (cells 2 status, 3 name, 4 begin date, 5
// end date); disabled ones and those whose dates do not read are left out.
TNoPlayDays NoPlayDaysOf(const TVirtualTreeAdapter& holidays, const TBadDateText& badDate = {});
