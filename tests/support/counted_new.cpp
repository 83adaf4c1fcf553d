// A replaced operator new that counts while a count runs.
#include "support/counted_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> large_allocations{0};
std::atomic<long long> bytes{0};
std::atomic<long> failing_from{0};  // 0: none fails

// Counts an allocation of n bytes; false when it is to fail.
bool count(std::size_t n)
{
    if (!counting.load(std::memory_order_relaxed)) return true;
    ++allocations;
    bytes += static_cast<long long>(n);
    if (n < (std::size_t(64) << 10)) return true;
    const long large = ++large_allocations;
    const long from = failing_from.load();
    return from == 0 || large < from;
}

}  // namespace

void* operator new(std::size_t n)
{
    if (!count(n)) throw std::bad_alloc();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Over-aligned types (the analyzer's cache-line slots) come here.
void* operator new(std::size_t n, std::align_val_t alignment)
{
    const auto a = static_cast<std::size_t>(alignment);
    if (!count(n)) throw std::bad_alloc();
    // aligned_alloc wants a size that is a multiple of the alignment.
    if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a + (n == 0 ? a : 0))) return p;
    throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace bandlvl_test {

std::pair<long, long> count_allocations(void (*f)(void*), void* context)
{
    allocations = 0;
    large_allocations = 0;
    bytes = 0;
    counting = true;
    f(context);
    counting = false;
    return {allocations.load(), large_allocations.load()};
}

long fail_large_allocations_from(long n, void (*f)(void*), void* context)
{
    failing_from = n;
    const long large = count_allocations(f, context).second;
    failing_from = 0;
    return large;
}

long long bytes_allocated_by(void (*f)(void*), void* context)
{
    count_allocations(f, context);
    return bytes.load();
}

}  // namespace bandlvl_test
