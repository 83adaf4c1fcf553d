// A replaced operator new that counts while a count runs.
#include "support/counted_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> large_allocations{0};

}  // namespace

void* operator new(std::size_t n)
{
    if (counting.load(std::memory_order_relaxed)) {
        ++allocations;
        if (n >= (std::size_t(64) << 10)) ++large_allocations;
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace bandlvl_test {

std::pair<long, long> count_allocations(void (*f)(void*), void* context)
{
    allocations = 0;
    large_allocations = 0;
    counting = true;
    f(context);
    counting = false;
    return {allocations.load(), large_allocations.load()};
}

}  // namespace bandlvl_test
