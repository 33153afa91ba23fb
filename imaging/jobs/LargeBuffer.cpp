/*
 * Maps anonymous memory with slack, hands out its first 2 MiB boundary and unmaps the whole range
 * on destruction, or uses a vector when mapping fails.
 */
#include "LargeBuffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
}

LargeFloats::LargeFloats(size_t count) {
    const size_t bytes = count * sizeof(float);
    if (bytes == 0) {
        return;
    }
    // A huge page's worth more, so that the floats can start on one.
    mapped_ = bytes + kHugePage;
    void* mapped =
        mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        mapped_ = 0;
        fallback_.resize(count);
        data_ = fallback_.data();
        return;
    }
    base_ = mapped;
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    // Moves up by less than kHugePage, so `bytes` still fit behind it: 0x201000 becomes 0x400000.
    const auto aligned = (address + kHugePage - 1) / kHugePage * kHugePage;
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE); // a wish, not a need
#endif
    data_ = reinterpret_cast<float*>(aligned);
}

LargeFloats::~LargeFloats() {
    // Null for zero floats and for the heap fallback, which the vector frees itself.
    if (base_) {
        munmap(base_, mapped_);
    }
}
