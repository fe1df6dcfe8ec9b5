// One line per speed goal, the form scripts/bench gathers at the end of a
// run: "goal <name>: <ratio> (limit <limit>) holds" or "... falls short".
// A goal holds when the measured ratio is at most its limit; for a goal
// where more is better (a share of the wire's bound), pass `atLeast`.
#pragma once

#include <cstdio>
#include <string_view>

namespace kvo::bench {

enum class Goal { AtMost, AtLeast };

inline bool ReportGoal(std::string_view name, double ratio, double limit, Goal kind = Goal::AtMost) {
  const bool holds = kind == Goal::AtMost ? ratio <= limit : ratio >= limit;
  std::printf("goal %.*s: %.3g (limit %s%.3g) %s\n", static_cast<int>(name.size()), name.data(), ratio,
              kind == Goal::AtLeast ? ">= " : "", limit, holds ? "holds" : "falls short");
  std::fflush(stdout);
  return holds;
}

}  // namespace kvo::bench
