#pragma once

#include <cstddef>
#include <vector>

// A large working buffer of floats mapped from the system for one use, asking for huge pages
// where the system gives them on request: a buffer of tens of megabytes is then faulted in a
// few dozen times, not thousands (a 2 MP score's rows: 27 MB). Its contents start as zeros.
// Zeros from the heap when the system refuses the mapping.
class LargeFloats {
public:
    explicit LargeFloats(size_t count);
    ~LargeFloats();
    LargeFloats(const LargeFloats&) = delete;
    LargeFloats& operator=(const LargeFloats&) = delete;

    float* data() const { return data_; }

private:
    float* data_ = nullptr;
    void* base_ = nullptr; // the mapping, from a little before data_
    size_t mapped_ = 0;
    std::vector<float> fallback_;
};
