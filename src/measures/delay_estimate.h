// The two steps of the delay estimate: the normalised cross-correlation over a
// range of lags, and the choice of the peak with the rules that decide whether
// it can be trusted (bandlvl/delay.h defines both).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bandlvl/delay.h"

namespace bandlvl {

// r(k) for k = -max_lag .. +max_lag (2 max_lag + 1 values, lag -max_lag
// first) of the two signals as given: no leading part is cut and max_lag is
// not limited here (an overlap without samples or energy gives 0). The means
// are taken off first.
std::vector<double> normalised_cross_correlation(std::span<const std::int16_t> reference,
                                                 std::span<const std::int16_t> processed,
                                                 std::int64_t max_lag);

// Picks the peak and the second peak of curve (as returned above) and sets
// status to ok, weak_peak or ambiguous_peak, with the message. Fills lag,
// peak, second_lag, second_peak, max_lag and status; the rest stays.
void pick_delay_peak(std::span<const double> curve, std::int64_t max_lag, delay_estimate& estimate);

}  // namespace bandlvl
