/*
 * Replaces the non-throwing operator new with one that returns null until a countdown runs out;
 * the array form shares that countdown.
 */
#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {
int gFailures = 0;
}

void FailNextAllocations(int count)
{
    gFailures = count;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (gFailures > 0) {
        --gFailures;
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
