// A replaced operator new that counts, and fails on demand, for a test
// program of its own.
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

// Runs f with the allocations of 64 KiB or more from the n-th on (the first
// is 1) failing with std::bad_alloc; returns how many f asked for.
long fail_large_allocations_from(long n, void (*f)(void*), void* context);

template <class F>
long with_large_allocations_failing_from(long n, F&& f)
{
    return fail_large_allocations_from(n, [](void* c) { (*static_cast<F*>(c))(); }, &f);
}

// The bytes that f asked operator new for, freed or not.
long long bytes_allocated_by(void (*f)(void*), void* context);

template <class F>
long long bytes_of(F&& f)
{
    return bytes_allocated_by([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

}  // namespace bandlvl_test
