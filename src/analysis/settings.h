// The rules of the analysis settings that the command line shares.
#pragma once

#include <cstdint>

#include "bandlvl/analysis.h"

namespace bandlvl {

// Fs/50 + 0.5 truncated toward zero, as a 16-bit length (20 ms); defined for any
// Fs, 0 when it does not fit 32 bits.
std::int16_t default_frame_length(float Fs);

// The threads that the threads setting (0 .. max_threads) asks for: 0 gives
// one per processor that the process may run on, at most max_threads.
int measuring_threads(int threads);

}  // namespace bandlvl
