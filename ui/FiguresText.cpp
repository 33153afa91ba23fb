/*
 * Turns the measured figures of a JPEG encoding into a one-line label and a longer tooltip. Both
 * texts draw on the same helpers and the same share, and the tooltip gives bits per pixel and SSIM
 * one decimal more.
 */
#include "FiguresText.h"

#include <QLocale>

#include <cmath>

namespace {
// 1 KB = 1000 bytes, as file managers and web tools count.
QString Kilobytes(qint64 bytes) {
    // The unit changes at 1,000,000 bytes: 41,200 gives "41.2 KB" and 2,350,000 gives "2.35 MB".
    return bytes >= 1000000 ? QStringLiteral("%1 MB").arg(bytes / 1e6, 0, 'f', 2)
                            : QStringLiteral("%1 KB").arg(bytes / 1e3, 0, 'f', 1);
}
QString Decibels(double psnr) {
    // PSNR is infinite when the compared pictures are identical, as the mean squared error is then
    // zero.
    return std::isinf(psnr) ? QStringLiteral("∞ dB") : QStringLiteral("%1 dB").arg(psnr, 0, 'f', 1);
}
QString Grouped(qint64 bytes) {
    return QLocale(QLocale::Japanese).toString(bytes);
}
} // namespace

LabelText FiguresText(const QualityFigures& figures) {
    // Checked first, so the other figures are not read when there is no encoding.
    if (!figures.encoded) {
        return {QStringLiteral("JPEG に変換できません"),
                QStringLiteral("この画像は JPEG にできません（幅と高さは 65535 画素まで）。")};
    }
    // 50,000 bytes from a 200,000-byte file give "25%"; a JPEG larger than its source goes above
    // 100%. A file size of zero gives a dash instead of a division by zero.
    const QString share =
        figures.fileBytes > 0
            ? QStringLiteral("%1%").arg(100.0 * figures.jpegBytes / figures.fileBytes, 0, 'f', 0)
            : QStringLiteral("–");
    return {QStringLiteral("%1 · %2 · %3 bpp · %4 · %5")
                .arg(Kilobytes(figures.jpegBytes), share)
                .arg(figures.bitsPerPixel, 0, 'f', 2)
                .arg(Decibels(figures.psnr))
                .arg(figures.ssim, 0, 'f', 3),
            QStringLiteral("画像全体を品質 %1 で JPEG にした結果\n"
                           "サイズ: %2 バイト（%3、1 KB = 1000 バイト）\n"
                           "元のファイル %4 バイトに対して: %5\n"
                           "1 画素あたり: %6 ビット\n"
                           "PSNR（RGB、白背景に合成した画像と比べて）: %7\n"
                           "SSIM（輝度、8×8 の窓を 4 画素おきに平均）: %8")
                .arg(figures.quality)
                .arg(Grouped(figures.jpegBytes), Kilobytes(figures.jpegBytes))
                .arg(Grouped(figures.fileBytes), share)
                .arg(figures.bitsPerPixel, 0, 'f', 3)
                .arg(Decibels(figures.psnr))
                .arg(figures.ssim, 0, 'f', 4)};
}

LabelText UnreadablePictureText() {
    return {QStringLiteral("画像を読み込めません"),
            QStringLiteral("このファイルは画像として読み込めませんでした。")};
}
