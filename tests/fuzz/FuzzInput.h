#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Takes the fuzzer's bytes a piece at a time; past the end, zeros.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A number in first..last.
    int Between(int first, int last) { return first + Byte() % (last - first + 1); }
    QByteArray Take(size_t count) {
        count = std::min(count, size_ - at_);
        const QByteArray bytes(reinterpret_cast<const char*>(data_ + at_), qsizetype(count));
        at_ += count;
        return bytes;
    }
    QByteArray Rest() { return Take(size_ - at_); }
    size_t Left() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
