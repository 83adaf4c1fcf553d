// Capacities shared by every buffer of the analysis.
#pragma once

namespace bandlvl {

// Every analysis buffer, spectrum and window holds this many elements; no length
// of the run (frame, window, transform) exceeds it.
inline constexpr int max_samples = 4096;

}  // namespace bandlvl
