/*
 * Checks PSNR and SSIM at several depths: the block sums in vector and portable code, the stream
 * that takes rows one by one, the whole-picture functions, and ComputeQualityFigures, which joins
 * them with a file size. The expected values come from outside the code under test where they can:
 * plain integer loops, formulas worked by hand, ImageMagick's compare and cjpeg. Streamed and
 * combined figures are held to the whole-picture functions instead. Oversized pictures and stopped
 * work must give no figures, and PSNR and SSIM of unequal sizes must be NaN.
 */
#include "Fidelity.h"
#include "FidelityKernels.h"
#include "FidelityStream.h"
#include "JpegLimits.h"
#include "JpegReencoding.h"
#include "PictureFiles.h"
#include "QualityFigures.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QRandomGenerator>
#include <QtTest>

#include <chrono>
#include <stop_token>
#include <thread>

#include <atomic>
#include <cmath>

namespace {
// All three channels get the same value, so the luma is that value too and the expected figures
// can be worked out by hand. The function must return 0 to 255, since qRgb keeps only the low 8
// bits.
QImage Grey(int width, int height, const std::function<int(int, int)>& value) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int v = value(x, y);
            picture.setPixel(x, y, qRgb(v, v, v));
        }
    }
    return picture;
}

// ImageMagick's own PSNR of two pictures, an independent implementation.
double ImageMagickPsnr(const QImage& a, const QImage& b) {
    QTemporaryDir dir;
    a.convertToFormat(QImage::Format_RGB888).save(dir.filePath("a.ppm"));
    b.convertToFormat(QImage::Format_RGB888).save(dir.filePath("b.ppm"));
    QProcess compare;
    // The metric goes to standard error, and null: throws away the difference picture that compare
    // would otherwise write.
    compare.start("compare",
                  {"-metric", "PSNR", dir.filePath("a.ppm"), dir.filePath("b.ppm"), "null:"});
    // NaN stands for no figure, whether the program did not run to its end or its output was no
    // number. The exit code is not used, because compare also returns 1 when the pictures merely
    // differ.
    if (!compare.waitForFinished(60000)) {
        return std::nan("");
    }
    bool ok = false;
    // Only the first word is parsed, since some releases add a second figure in brackets after it.
    const double value = compare.readAllStandardError().trimmed().split(' ').value(0).toDouble(&ok);
    return ok ? value : std::nan("");
}
// Random pixels, the unused top byte included.
std::vector<QRgb> Noise(size_t count, quint32 seed) {
    std::vector<QRgb> pixels(count);
    QRandomGenerator random(seed);
    for (QRgb& pixel : pixels) {
        pixel = random.generate();
    }
    return pixels;
}

// The weights add up to 1000, so this is the luma times 1000 in whole numbers, with no rounding:
// white gives 255000. Its square, 65025000000, is past 32 bits, hence the 64-bit type.
qint64 Luma(QRgb p) {
    return 299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p);
}
} // namespace

Q_DECLARE_METATYPE(JpegSettings)

class TestFidelity : public QObject {
    Q_OBJECT
private slots:
    void psnrMatchesImageMagick_data() {
        QTest::addColumn<int>("quality");
        QTest::newRow("q10") << 10;
        QTest::newRow("q60") << 60;
        QTest::newRow("q95") << 95;
    }
    void psnrMatchesImageMagick() {
        QFETCH(int, quality);
        const QImage photo = LoadPicture(KodakPhoto(4)).copy(0, 0, 300, 200);
        const QImage copy = ReencodeAsJpeg(QImage(photo), quality);
        const double reference = ImageMagickPsnr(photo, copy);
        // Checked by itself first: a comparison with NaN is false, so a missing program would
        // otherwise look like a wrong PSNR.
        QVERIFY2(!std::isnan(reference), "ImageMagick's compare must be installed");
        QVERIFY2(
            std::abs(Psnr(photo, copy, GeneralPool()) - reference) < 0.01,
            qPrintable(
                QStringLiteral("%1 vs %2").arg(Psnr(photo, copy, GeneralPool())).arg(reference)));
    }

    // The block sums in vector code (AVX2 where the CPU has it, and the portable code) against
    // plain integer sums.
    void blockSumsAreExact_data() {
        QTest::addColumn<int>("blocks");
        QTest::addColumn<int>("errorRows");
        QTest::addColumn<bool>("pictureToo");
        QTest::newRow("1 block, all rows") << 1 << 4 << true;
        QTest::newRow("2 blocks, copy only") << 2 << 4 << false;
        QTest::newRow("odd count, 3 error rows") << 25 << 3 << true;
        QTest::newRow("wide, no error rows") << 1500 << 0 << false;
        // Odd counts such as 1501 and 25 leave blocks over after code that takes several at a
        // time, so the remainder is tested along with the wide loop.
        QTest::newRow("wide, 1 error row") << 1501 << 1 << true;
    }
    void blockSumsAreExact() {
        QFETCH(int, blocks);
        QFETCH(int, errorRows);
        QFETCH(bool, pictureToo);
        const size_t width = size_t(blocks) * kLumaBlock;
        const std::vector<QRgb> a = Noise(width * kLumaBlock, 1), b = Noise(width * kLumaBlock, 2);
        const QRgb* aRows[kLumaBlock];
        const QRgb* bRows[kLumaBlock];
        for (int r = 0; r < kLumaBlock; ++r) {
            // Both pictures are one flat array with their rows end to end, so row r starts r *
            // width pixels in.
            aRows[r] = a.data() + size_t(r) * width, bRows[r] = b.data() + size_t(r) * width;
        }
        BlockRowSums fast, portable;
        fast.Resize(size_t(blocks)), portable.Resize(size_t(blocks));
        // The two settings are independent: errorRows limits the squared error to the first rows
        // of the block row, while the luma sums always take in all of them. pictureToo asks for
        // the sums of the first picture alone.
        const quint64 fastError = SumBlockRow(aRows, bRows, blocks, pictureToo, errorRows, fast);
        const quint64 portableError =
            SumBlockRowPortable(aRows, bRows, blocks, pictureToo, errorRows, portable);
        quint64 error = 0;
        for (int k = 0; k < blocks; ++k) {
            // The plain sums of one block: each picture's luma, its squares, and the products of
            // the two. Whole numbers in 64 bits make them exact, so the results are compared
            // without a tolerance.
            qint64 sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int r = 0; r < kLumaBlock; ++r) {
                for (int x = k * kLumaBlock; x < (k + 1) * kLumaBlock; ++x) {
                    const QRgb p = aRows[r][x], q = bRows[r][x];
                    const qint64 la = Luma(p), lb = Luma(q);
                    sa += la, sb += lb, saa += la * la, sbb += lb * lb, sab += la * lb;
                    // With 3 error rows, the last row of each block still counts in the luma sums
                    // but adds nothing to the error.
                    if (r < errorRows) {
                        const int dr = qRed(p) - qRed(q), dg = qGreen(p) - qGreen(q);
                        const int db = qBlue(p) - qBlue(q);
                        error += quint64(dr * dr + dg * dg + db * db);
                    }
                }
            }
            for (const BlockRowSums* sums : {&fast, &portable}) {
                QCOMPARE(qint64(sums->b[size_t(k)]), sb);
                QCOMPARE(qint64(sums->bb[size_t(k)]), sbb);
                QCOMPARE(qint64(sums->ab[size_t(k)]), sab);
                // Without pictureToo, a and aa are not looked at, as the call was not asked to
                // fill them. The sums with b in them are needed either way.
                if (pictureToo) {
                    QCOMPARE(qint64(sums->a[size_t(k)]), sa);
                    QCOMPARE(qint64(sums->aa[size_t(k)]), saa);
                }
            }
        }
        QCOMPARE(fastError, error);
        QCOMPARE(portableError, error);
    }

    // Rows written one by one give, band by band, what the bands give from whole pictures.
    void streamedRowsMatchWholeBands_data() {
        // Rows run from first up to but not including end. The run from 128 to 134 has only 6
        // rows, fewer than the 8 of a window, so its band adds squared error but no window.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("end");
        QTest::newRow("bands from the top") << QSize(101, 203) << 0 << 203;
        QTest::newRow("a run in the middle") << QSize(64, 300) << 128 << 256;
        QTest::newRow("bottom rows without windows") << QSize(30, 134) << 128 << 134;
        QTest::newRow("narrower than a window") << QSize(7, 80) << 0 << 80;
    }
    void streamedRowsMatchWholeBands() {
        QFETCH(QSize, size);
        QFETCH(int, first);
        QFETCH(int, end);
        const QImage photo = LoadPicture(KodakPhoto(4)).copy(QRect(QPoint(100, 50), size));
        const QImage copy = ReencodeAsJpeg(QImage(photo), 20);
        LumaBlockSums computed = LumaBlockLayout(size);
        // Only whole rows of blocks are summed: a height of 203 gives 50 of them, and the last 3
        // rows belong to none.
        ComputeLumaBlockRows(photo, 0, size.height() / 4, computed);
        const LumaBlockSums* blocks = &computed;
        // The stream runs once with the picture's block sums handed to it and once with none, and
        // both must give the same bands. The cast gives the list's two pointers one type.
        for (const LumaBlockSums* known : {blocks, static_cast<const LumaBlockSums*>(nullptr)}) {
            FidelityStream stream(photo, first, end, kFidelityBandRows, known);
            // The stream itself says through RowsEnd how far it must be fed, so the loop goes by
            // that and not by end.
            for (int y = first; y < stream.RowsEnd(); ++y) {
                // The copy's full line length is written, so a stream row has to hold at least
                // that many bytes.
                std::memcpy(stream.Row(y), copy.constScanLine(y), size_t(copy.bytesPerLine()));
            }
            const std::vector<FidelitySums> bands = stream.Finish();
            // The division rounds up: a single row beyond the last full band makes one more band.
            QCOMPARE(int(bands.size()), (end - first + kFidelityBandRows - 1) / kFidelityBandRows);
            for (size_t i = 0; i < bands.size(); ++i) {
                const int top = first + int(i) * kFidelityBandRows;
                // The last band is cut at end, so rows below the run are not counted in its error.
                const FidelitySums whole =
                    FidelityOfRows(photo, copy, top, std::min(end, top + kFidelityBandRows));
                QCOMPARE(bands[i].squaredError, whole.squaredError);
                QCOMPARE(bands[i].samples, whole.samples);
                QCOMPARE(bands[i].ssimWindows, whole.ssimWindows);
                // Totals and counts are compared, not averages, so a wrong number of windows
                // cannot hide behind a mean that happens to agree.
                QCOMPARE(bands[i].ssimTotal, whole.ssimTotal);
            }
        }
    }

    void handMadePairs() {
        // One sample of twelve off by 10: MSE = 100 / 12.
        QImage a(2, 2, QImage::Format_RGB32);
        a.fill(qRgb(100, 100, 100));
        QImage b = a;
        // Only red changes, by 10 in one pixel. A squared error of 100 over 2 * 2 * 3 = 12 samples
        // gives about 38.92 dB.
        b.setPixel(1, 1, qRgb(110, 100, 100));
        QVERIFY(std::abs(Psnr(a, b, GeneralPool()) - 10 * std::log10(255.0 * 255.0 * 12 / 100)) <
                1e-9);
        // Identical pictures have an error of 0, and their PSNR is infinite, not NaN or a capped
        // number.
        QVERIFY(std::isinf(Psnr(a, a, GeneralPool())));

        // One 8x8 window; b is a brighter by 10, so only the luminance term is below 1:
        // (2 * 84 * 94 + C1) / (84^2 + 94^2 + C1) with C1 = 6.5025.
        const QImage ramp = Grey(8, 8, [](int x, int y) { return 16 * x + 8 * y; });
        // The brightest pixel is 16 * 7 + 8 * 7 + 10 = 178, so nothing wraps past 255 and the
        // variance stays that of the ramp.
        const QImage brighter = Grey(8, 8, [](int x, int y) { return 16 * x + 8 * y + 10; });
        QVERIFY(std::abs(Ssim(ramp, brighter, GeneralPool()) - 0.9937101) < 1e-6);
        QCOMPARE(Ssim(ramp, ramp, GeneralPool()), 1.0);
        // A flat picture against the ramp, same mean: only C2 / (variance + C2) is left, the
        // ramp's variance being 16^2 * 5.25 + 8^2 * 5.25 = 1680 and C2 = 58.5225.
        const QImage flat = Grey(8, 8, [](int, int) { return 84; });
        // The 5.25 is the variance of the numbers 0 to 7, (8 * 8 - 1) / 12, once across and once
        // down. The flat picture has no variance and no covariance, which leaves an SSIM of about
        // 0.0337.
        QVERIFY(std::abs(Ssim(ramp, flat, GeneralPool()) - 58.5225 / (1680 + 58.5225)) < 1e-9);
    }

    void cannotCompareDifferentPictures() {
        // The widths differ by one pixel and the colour is the same, so only the size check can
        // lead to NaN.
        QImage a(8, 8, QImage::Format_RGB32), b(9, 8, QImage::Format_RGB32);
        a.fill(Qt::red);
        b.fill(Qt::red);
        QVERIFY(std::isnan(Psnr(a, b, GeneralPool())));
        QVERIFY(std::isnan(Ssim(a, b, GeneralPool())));
    }

    // Pictures smaller than a window: windows cut to the picture, never NaN.
    void ssimOfSmallPictures_data() {
        QTest::addColumn<QImage>("a");
        QTest::addColumn<QImage>("b");
        QTest::addColumn<double>("ssim");
        // The usual SSIM constants for 8-bit values: (0.01 * 255)^2 and (0.03 * 255)^2.
        const double c1 = 6.5025, c2 = 58.5225;
        // Flat 100 against flat 110: only the luminance term, the same in every window.
        const double offset = (2 * 100.0 * 110 + c1) / (100.0 * 100 + 110.0 * 110 + c1);
        auto flat = [](int w, int h, int v) { return Grey(w, h, [v](int, int) { return v; }); };
        QTest::newRow("1x1") << flat(1, 1, 100) << flat(1, 1, 110) << offset;
        QTest::newRow("7x7") << flat(7, 7, 100) << flat(7, 7, 110) << offset;
        // This picture and the next are too small in one direction only, so their windows are cut
        // there and keep moving along the other. All windows agree, so the mean is the value of
        // one, about 0.99548.
        QTest::newRow("20000x1") << flat(20000, 1, 100) << flat(20000, 1, 110) << offset;
        QTest::newRow("3x300") << flat(3, 300, 100) << flat(3, 300, 110) << offset;
        QTest::newRow("identical 5x2") << flat(5, 2, 37) << flat(5, 2, 37) << 1.0;
        // A 7x7 ramp 16x + 8y (mean 72, variance 256 * 4 + 64 * 4) against flat 72.
        QTest::newRow("7x7 ramp against its mean")
            << Grey(7, 7, [](int x, int y) { return 16 * x + 8 * y; }) << flat(7, 7, 72)
            << c2 / (1280 + c2);
    }
    // A NaN fails this test too, because no comparison with it is true.
    void ssimOfSmallPictures() {
        QFETCH(QImage, a);
        QFETCH(QImage, b);
        QFETCH(double, ssim);
        QVERIFY2(
            std::abs(Ssim(a, b, GeneralPool()) - ssim) < 1e-9,
            qPrintable(
                QStringLiteral("%1 vs %2").arg(Ssim(a, b, GeneralPool()), 0, 'g', 12).arg(ssim)));
    }

    void figuresOfTheWholePicture_data() {
        // The optimised flag needs no switch of its own in the progressive rows, as cjpeg always
        // works out fitting tables for progressive files.
        QTest::addColumn<JpegSettings>("settings");
        QTest::addColumn<QStringList>("switches"); // cjpeg's for the same settings
        QTest::newRow("defaults") << JpegSettings{} << QStringList{};
        QTest::newRow("progressive 4:4:4")
            << JpegSettings{JpegSettings::Subsampling::S444, true, true}
            << QStringList{"-sample", "1x1", "-progressive"};
        QTest::newRow("progressive grey")
            << JpegSettings{JpegSettings::Subsampling::Grey, false, true}
            << QStringList{"-grayscale", "-progressive"};
    }
    void figuresOfTheWholePicture() {
        QFETCH(JpegSettings, settings);
        QFETCH(QStringList, switches);
        const QImage photo = LoadPicture(KodakPhoto(23));
        const auto figures = ComputeQualityFigures(photo, 40, GeneralPool(), settings);
        QVERIFY(figures);
        // The size is that of the file the reference encoder writes with the same settings.
        QTemporaryDir dir;
        photo.convertToFormat(QImage::Format_RGB888).save(dir.filePath("in.ppm"));
        QProcess cjpeg;
        // The -baseline switch keeps table values within 8 bits. The switches of the row come
        // after the common ones and before the file names.
        cjpeg.start("cjpeg",
                    QStringList{"-baseline", "-quality", "40"} + switches +
                        QStringList{"-outfile", dir.filePath("out.jpg"), dir.filePath("in.ppm")});
        QVERIFY(cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0);
        QCOMPARE(figures->bytes, QFileInfo(dir.filePath("out.jpg")).size());
        // The photo has 768 * 512 = 393216 pixels, so a file of 49152 bytes would be exactly 1 bit
        // per pixel.
        QCOMPARE(BitsPerPixel(figures->bytes, photo.size()), 8.0 * figures->bytes / (768 * 512));
        // The combined figures must equal those measured on a fully decoded copy, so computing
        // them together may not change a result.
        const QImage copy = ExactJpegCopy(photo, 40, photo.rect(), GeneralPool(), settings);
        QCOMPARE(figures->psnr, Psnr(photo, copy, GeneralPool()));
        QCOMPARE(figures->ssim, Ssim(photo, copy, GeneralPool()));
    }

    void stoppedWorkStops() {
        const QImage photo = LoadPicture(KodakPhoto(23));
        std::stop_source stopped;
        stopped.request_stop();
        QVERIFY(!ComputeQualityFigures(photo, 40, GeneralPool(), {}, {}, stopped.get_token()));
        // Stopped while it runs: a 25 MP picture's figures take far longer than this.
        const QImage large = photo.scaled(photo.size() * 8);
        std::stop_source stop;
        // The request comes from another thread after 20 ms, while this one is busy inside the
        // call, so the work has to look at its token as it goes and not only at the start.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stop.request_stop();
        });
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!ComputeQualityFigures(large, 40, GeneralPool(), {}, {}, stop.get_token()));
        stopper.join();
        // The limit is generous for slow machines. It bounds how long the work may go on after the
        // request.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        // One column more than a JPEG can have. No stop is requested here, so the size alone must
        // lead to an empty result, for the default and the progressive settings alike.
        QImage tooWide(kJpegMaxDimension + 1, 1, QImage::Format_RGB32);
        tooWide.fill(Qt::white);
        QVERIFY(!ComputeQualityFigures(tooWide, 40, GeneralPool()));
        const JpegSettings progressive{JpegSettings::Subsampling::S420, false, true};
        QVERIFY(!ComputeQualityFigures(tooWide, 40, GeneralPool(), progressive));
        QVERIFY(
            !ComputeQualityFigures(photo, 40, GeneralPool(), progressive, {}, stopped.get_token()));
    }
};

QTEST_GUILESS_MAIN(TestFidelity)
#include "tst_fidelity.moc"
