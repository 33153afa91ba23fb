#pragma once

#include <cstddef>
#include <vector>

// The score's Gaussian (sigma 1.5), made as the published tool makes it: the recursive filter
// of three cosines (Charalampidis, 2016), in float with fused multiply-adds, first along each
// row, then down each column from the picture's top. Its roundings are part of the published
// figures: where two pictures are nearly equal (high qualities) they decide tenths of the
// score, so they are made here in the same order, not as an exact convolution.

// How far an output reaches: the window's outermost taps that weigh anything.
constexpr int kBlurReach = 4;
// A column's recursion at output row n takes rows n + kBlurEntering and n - kBlurLeaving.
constexpr int kBlurEntering = kBlurReach;
constexpr int kBlurLeaving = kBlurReach + 2;

// Blurs `count` rows of `width` values each along itself, nothing outside it: in[i] into
// out[i], which must not overlap.
void BlurAcross(const float* const* in, int count, int width, float* const* out);

// The blur down the columns of one plane, stepped one output row at a time from row
// -kBlurReach (whose steps only fill the recursion) to the last. Threads may step columns of
// their own side by side: strips of a multiple of kBlurDownColumns share no cache line.
constexpr int kBlurDownColumns = 16;
class BlurDown {
public:
    explicit BlurDown(int width);
    // The steps of output rows n .. n + count - 1 for columns [from, to), each column's rows
    // stepped in order: row n + i takes leaving[i], row n + i - kBlurLeaving, and entering[i],
    // row n + i + kBlurEntering (null where outside the picture), and is written into out[i]
    // unless it is null, which holds only the columns stepped (column x at out[i][x - from]).
    // Each column's recursion is carried through the rows without being stored between them.
    void Steps(int n, int count, const float* const* leaving, const float* const* entering,
               int from, int to, float* const* out);

private:
    size_t stride_;              // a row's floats, whole cache lines
    std::vector<float> storage_; // the rows below, from a cache line's start
    float* state_;               // each cosine's last two outputs, a row of each
};
