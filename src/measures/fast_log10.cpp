// The grid of the fast log10.
#include "dsp/math_path.h"

// A scalar build (the library's log10 only) compiles this file to nothing.
#if BANDLVL_VECTOR_MATH

#include "measures/fast_log10.h"

#include <cstring>

namespace bandlvl {

namespace {

std::array<log10_grid_point, n_log10_grid_points> make_log10_grid()
{
    std::array<log10_grid_point, n_log10_grid_points> grid{};
    for (int i = 0; i < n_log10_grid_points; ++i) {
        const std::uint64_t bits = 0x3FE8000000000000u + (std::uint64_t(i) << log10_grid_shift);
        double c;
        std::memcpy(&c, &bits, sizeof c);
        // In extended precision, so the stored value is rounded about once.
        grid[std::size_t(i)] = {1.0 / c, double(std::log10(static_cast<long double>(c)))};
    }
    return grid;
}

}  // namespace

const std::array<log10_grid_point, n_log10_grid_points> log10_grid = make_log10_grid();

}  // namespace bandlvl

#endif  // BANDLVL_VECTOR_MATH
