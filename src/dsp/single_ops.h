// Where the fast paths compute in single precision, and why that gives the bits of double.
#pragma once

// A value defined as float(double(a) op double(b)), with a and b singles (or
// integers of 16 bits, which singles hold exactly) and op one of + - * /, or
// float(sqrt(double(a))), is the single-precision operation a op b to the bit:
// the double result is the exact result rounded to 53 bits, and rounding that
// once more to 24 bits gives the exact result rounded to 24 bits, since
// 53 >= 2 * 24 + 2 (a double rounding of these five operations is innocuous
// when the wider format has at least twice the narrower's bits plus two). That
// holds in round to nearest for every operand: subnormal operands and results,
// the largest finite values and overflow to infinity (the double result of an
// operation of singles never overflows, and it rounds to infinity exactly where
// the single operation does), signed zeros (the sign rules of zero results are
// the same in both formats) and ties (a tie in single is never one in double
// rounded away from it: the double result of an exact tie is the tie itself).
// Negation is exact in both. Only where the double result goes straight into a
// float; a chain of two or more operations between two stored singles stays in
// double. It needs single operations rounded as IEEE single: no flush of
// subnormal results to zero and no subnormal operands read as zero (the
// processor's default, which nothing in this program changes; the tests check
// the environment). An evaluation in a wider format (FLT_EVAL_METHOD 1 or 2)
// would round twice as well, with the same result.
//
// The fast paths mark each such site "one single operation".

#include "dsp/math_path.h"

namespace bandlvl {

// Whether the floating-point environment keeps subnormal singles: results
// below the smallest normal are not flushed to zero, and subnormal operands
// are not read as zero. Every path's bits rely on it.
bool subnormals_kept();

}  // namespace bandlvl

namespace bandlvl {

// The operations of a site that is one operation of singles, as the literal
// path writes them (in double, rounded) and as the fast paths do them (in
// single precision): the same bits, by the argument above. Code written once
// for both takes one of the two as a parameter.
struct literal_arithmetic {
    static float add(float a, float b) { return float(double(a) + double(b)); }
    static float sub(float a, float b) { return float(double(a) - double(b)); }
    static float mul(float a, float b) { return float(double(a) * double(b)); }
    static float div(float a, float b) { return float(double(a) / double(b)); }
};

struct single_arithmetic {
    static float add(float a, float b) { return a + b; }
    static float sub(float a, float b) { return a - b; }
    static float mul(float a, float b) { return a * b; }
    static float div(float a, float b) { return a / b; }
};

}  // namespace bandlvl
