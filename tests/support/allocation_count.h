// Counts the heap allocations of one thread by replacing the global operator new and delete of the
// binary that includes this header. The replacement is made once per binary: include the header
// in exactly one of its source files, and only in a binary of its own (a test binary keeps the
// sanitizer's checks of new and delete only with the library's operators).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Trivially constructed thread-locals: reading them needs no initialisation, so they are safe
// inside operator new.
thread_local bool counting_allocations = false;
thread_local std::size_t allocations_counted = 0;
thread_local std::array<std::size_t, 8> first_allocation_sizes{};

void* counted_allocation(std::size_t n, std::size_t alignment) {
    if (counting_allocations) {
        if (allocations_counted < first_allocation_sizes.size())
            first_allocation_sizes[allocations_counted] = n;
        ++allocations_counted;
    }
    if (n == 0) n = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment)
                  : std::malloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}

void* counted_allocation_nothrow(std::size_t n, std::size_t alignment) noexcept {
    try {
        return counted_allocation(n, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// Every form is replaced, so that nothing allocated here is released by another allocator.
void* operator new(std::size_t n) { return counted_allocation(n, 0); }
void* operator new[](std::size_t n) { return counted_allocation(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
    return counted_allocation(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return counted_allocation(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_allocation_nothrow(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return counted_allocation_nothrow(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_allocation_nothrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_allocation_nothrow(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace ombrix::test {

// While it lives, counts the allocations made on the thread that made it. Not nested.
class AllocationCount {
public:
    AllocationCount() {
        allocations_counted = 0;
        counting_allocations = true;
    }
    ~AllocationCount() { counting_allocations = false; }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    std::size_t count() const { return allocations_counted; }
    // The sizes of the first few, for a failure message; read after the count, since making the
    // text allocates too.
    std::string first_sizes() const {
        const std::array<std::size_t, 8> sizes = first_allocation_sizes;
        const std::size_t n = std::min(allocations_counted, sizes.size());
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += std::to_string(sizes[i]) + " ";
        return text;
    }
};

}  // namespace ombrix::test
