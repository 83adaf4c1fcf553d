// A replaced operator new that counts, for a test program of its own.
#pragma once

#include <utility>

namespace bandlvl_test {

// Allocations made through operator new by f: all, and those of 64 KiB or more.
std::pair<long, long> count_allocations(void (*f)(void*), void* context);

template <class F>
std::pair<long, long> allocations_of(F&& f)
{
    return count_allocations([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

}  // namespace bandlvl_test
