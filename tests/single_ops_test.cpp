// One operation of singles in single precision against the same in double rounded to single,
// bit for bit, and the floating-point environment that this relies on.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "dsp/single_ops.h"

namespace {

// Operands that reach every case of the rounding: random magnitudes over the
// whole range, subnormals, the largest finite values (whose sums and products
// overflow), signed zeros, infinities, and pairs whose exact sum, difference,
// product or quotient lies halfway between two singles.
std::vector<float> edge_operands()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.0f, -0.0f, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN, -FLT_MIN,
                            FLT_MIN - FLT_TRUE_MIN, 3 * FLT_TRUE_MIN, FLT_MAX, -FLT_MAX,
                            std::nextafter(FLT_MAX, 0.0f), inf, -inf, 1.0f, -1.0f, 3.0f,
                            std::ldexp(1.0f, -24), std::ldexp(3.0f, -25), 1.0f + std::ldexp(1.0f, -23),
                            1.0f + std::ldexp(3.0f, -23), 16777216.0f, 16777218.0f, -16777222.0f,
                            std::ldexp(1.0f, 127), std::ldexp(1.0f, -126), std::ldexp(1.0f, -75),
                            std::sqrt(2.0f), 4095.0f, 4097.0f, 0.1f};
    std::mt19937 random(11);
    std::uniform_int_distribution<std::uint32_t> any_bits;
    for (int i = 0; i < 400; ++i) {
        const float f = std::bit_cast<float>(any_bits(random));
        if (!std::isnan(f)) v.push_back(f);
    }
    // Subnormals and products near the bottom of the range.
    std::uniform_int_distribution<int> small(-(1 << 23), 1 << 23);
    for (int i = 0; i < 100; ++i) v.push_back(std::ldexp(float(small(random)), -149));
    // Integers of 24 bits and their halves: exact ties in sums and products.
    std::uniform_int_distribution<int> odd(1 << 22, (1 << 23) - 1);
    for (int i = 0; i < 100; ++i) v.push_back(float(2 * odd(random) + 1));
    for (int i = 0; i < 100; ++i) v.push_back(std::ldexp(float(2 * odd(random) + 1), -24));
    return v;
}

bool same_value(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(SingleOperations, EqualTheDoubleOperationRoundedToSingle)
{
    const std::vector<float> operands = edge_operands();
    long differences = 0;
    for (const float x : operands) {
        volatile float a = x;
        if (x >= 0.0f && !same_value(std::sqrt(a), float(std::sqrt(double(a))))) ++differences;
        for (const float y : operands) {
            volatile float b = y;
            differences += !same_value(a + b, float(double(a) + double(b)));
            differences += !same_value(a - b, float(double(a) - double(b)));
            differences += !same_value(a * b, float(double(a) * double(b)));
            differences += !same_value(a / b, float(double(a) / double(b)));
            differences += !same_value(-a - b, float(-double(a) - double(b)));
        }
    }
    EXPECT_EQ(differences, 0) << "over " << operands.size() << " squared operand pairs";
}

// Neither flush to zero nor subnormal operands read as zero: the default, in
// this process and in a thread of its own (the workers of a run).
TEST(SingleOperations, SubnormalsAreKept)
{
    EXPECT_TRUE(bandlvl::subnormals_kept());
    bool in_thread = false;
    std::thread([&] { in_thread = bandlvl::subnormals_kept(); }).join();
    EXPECT_TRUE(in_thread);
    volatile float tiny = FLT_TRUE_MIN;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(tiny * 3.0f), 3u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(float(double(tiny) * 3.0)), 3u);
}

}  // namespace
