#pragma once

// Compiled twice, for AVX2 and for any CPU, the one the CPU takes chosen when first called.
// Clang calls the chooser from other files only when their declarations say so too; GCC makes
// a chooser of its own wherever it sees the attribute, so for it only the definitions do.
#define KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#ifdef __clang__
#define KERNEL_CLONES_DECLARED KERNEL_CLONES
#else
#define KERNEL_CLONES_DECLARED
#endif

#include <QRgb>

#include <vector>

// The vector code that PSNR and SSIM are summed with.

// The squared error of red, green and blue over pixels [0, width) of two rows.
KERNEL_CLONES_DECLARED quint64 SquaredErrorOfRow(const QRgb* a, const QRgb* b, int width);

// The luma sums SSIM is made of, over 4x4 blocks: its 8x8 SSIM windows start every 4 pixels, so
// each window is four blocks and every block is summed once for the windows that share it.
// Luma is BT.601 scaled by 1000 (299 R + 587 G + 114 B), a whole number; its products (under
// 2^36) and all their sums here are whole numbers far below 2^53, which doubles hold exactly
// whatever the order of the additions.

inline constexpr int kLumaBlock = 4;

// The sums of a row of blocks of a picture (a) and its copy (b), one entry per block.
struct BlockRowSums {
    std::vector<double> a, b, aa, bb, ab;

    void Resize(size_t blocks);
};

// Sums the `blocks` blocks of rows a[0..3] and b[0..3] (opaque RGB32 pixels) into `out`, the
// picture's own sums (a, aa) only when `pictureToo`; returns the squared error of red, green
// and blue over the blocks' pixels in the first `errorRows` of the rows. Runs AVX2 code where
// the CPU has it.
quint64 SumBlockRow(const QRgb* const a[kLumaBlock], const QRgb* const b[kLumaBlock], int blocks,
                    bool pictureToo, int errorRows, BlockRowSums& out);

// The same in code for any CPU, which the AVX2 code must match.
quint64 SumBlockRowPortable(const QRgb* const a[kLumaBlock], const QRgb* const b[kLumaBlock],
                            int blocks, bool pictureToo, int errorRows, BlockRowSums& out);

// The sum and sum of squares of the luma of each of the `blocks` blocks of rows p[0..3].
KERNEL_CLONES_DECLARED void SumPictureBlockRow(const QRgb* const p[kLumaBlock], int blocks,
                                               double* sum, double* squares);

// The SSIM of each of the `windows` 8x8 SSIM windows made of the blocks of `upper` and the row of
// blocks below it, `lower`, to ssim[0..windows).
KERNEL_CLONES_DECLARED void SsimWindowsOfBlockRow(const BlockRowSums& upper,
                                                  const BlockRowSums& lower, int windows,
                                                  double* ssim);
