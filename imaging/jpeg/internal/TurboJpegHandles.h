#pragma once

#include <turbojpeg.h>

#include <memory>

// Owning wrappers for TurboJPEG's handle and buffers, so every path out of a function
// (including a failed allocation) gives them back to the library.

struct TjHandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleDeleter>;

struct TjBufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using TjBuffer = std::unique_ptr<unsigned char, TjBufferDeleter>;

inline TjHandle MakeCompressor() {
    return TjHandle(tjInitCompress());
}
inline TjHandle MakeDecompressor() {
    return TjHandle(tjInitDecompress());
}
