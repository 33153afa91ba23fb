/*
 * Turns a picture once into a PictureDct, then checks the file size worked out from it against
 * JpegEncoder's real file, and the rows decoded from it against JpegRoundTrip's pixels. The DCT
 * depends on the picture and its subsampling but not on quality, so a test builds one and walks
 * the qualities with a new QualityCoding at each step. The first two tests check the kernels
 * underneath, vector and portable code against plain integer arithmetic. The later ones cover run
 * limits in progressive scans, runs of rows decoded alone, and work that is told to stop.
 */
#include "DctCoding.h"
#include "JpegEncoder.h"
#include "JpegMarkers.h"
#include "JpegQuantisation.h"
#include "JpegReencoding.h"
#include "PictureDct.h"
#include "PictureFiles.h"
#include "ScanCoder.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

// Data tables keep their columns in QVariants, so Qt's meta-type system has to know this type, and
// the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(JpegSettings)

namespace {

PictureDct WholeDct(const QImage& picture, JpegSettings::Subsampling subsampling) {
    return WholePictureDct(picture, subsampling, GeneralPool());
}

// Full-range noise with hard edges: the widest range of decoded values.
QImage HarshPicture(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    // The seed is fixed, so a failure comes back with the same pixels on the next run.
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Cells are 3 pixels wide and 2 high. As 8 is no multiple of 3, the vertical edges
            // fall at different columns from one 8-pixel block to the next. Pixel (4, 3) gives 1 +
            // 1 = 2, which is even, so it is on.
            const bool on = ((x / 3) + (y / 2)) % 2 == 0;
            picture.setPixel(x, y,
                             on ? qRgb(255, random.bounded(2) * 255, 0)
                                : qRgb(0, 255, random.bounded(256)));
        }
    }
    return picture;
}

// The 0s the encoder stuffed after bytes of 0xFF in its file's entropy-coded data.
qint64 StuffedZeros(const JpegEncoder& encoder) {
    qint64 zeros = 0;
    WalkJpegFile(
        encoder.Data(), encoder.Size(), [](int, size_t, size_t) { return true; },
        [&](size_t at, size_t end) {
            // Stopping at i + 1 < end keeps the second byte of the pair inside the range. Bytes FF
            // 00 12 FF D0 count one 0: the second FF is followed by a marker code, not by
            // stuffing.
            for (size_t i = at; i + 1 < end; ++i) {
                zeros += encoder.Data()[i] == 0xFF && encoder.Data()[i + 1] == 0;
            }
            return true;
        });
    return zeros;
}

// A quality's set-up, as its sizes and strips take it.
QualityCoding CodingFor(int quality, const JpegSettings& settings = {},
                        const JpegMetadata& metadata = {}) {
    // A set-up that could not be made becomes an empty one here without a message, so a failure
    // shows only in the caller's comparison.
    return PrepareQualityCoding(quality, settings, metadata).value_or(QualityCoding{});
}

// A progressive file's size known to be above `within` from the first pass alone: its exact
// size without the stuffed 0s.
void CheckSizeWithoutStuffing(const PictureDct& dct, int quality, const JpegSettings& settings,
                              const JpegMetadata& metadata, const JpegEncoder& encoder) {
    // With a file of 1000 bytes of which 6 are stuffed 0s, this is 994. The flag in CodedSize
    // tells the two answers apart: false with 994, true with 1000.
    const qint64 unstuffed = qint64(encoder.Size()) - StuffedZeros(encoder);
    const QualityCoding coding = CodingFor(quality, settings, metadata);
    // A limit of 0 lies below any file's size, so the count has to end with the first pass. No
    // pool is given.
    QCOMPARE(CodedFileBytes(dct, coding, {}, nullptr, 0), (CodedSize{unstuffed, false}));
    // One byte below the unstuffed size is the highest limit that the first pass alone can show to
    // be exceeded: 993 in the example of 994.
    QCOMPARE(CodedFileBytes(dct, coding, {}, &GeneralPool(), unstuffed - 1),
             (CodedSize{unstuffed, false}));
    // At a limit equal to the unstuffed size the first pass is no longer enough, as 994 is not
    // above 994. The full count follows and gives the exact 1000, even though that is above the
    // limit.
    QCOMPARE(CodedFileBytes(dct, coding, {}, nullptr, unstuffed),
             (CodedSize{qint64(encoder.Size()), true}));
}

// A JPEG marker segment has a 16-bit length, so 70000 bytes of profile cannot fit in one and have
// to be split. The EXIF bytes need their length of 10 spelt out, since a plain C string would end
// at the first 0.
const JpegMetadata kMetadata{QByteArray(70000, 'p'), QByteArray("Exif\0\0MM\0*", 10)};

} // namespace

// The shared front end, and the library's coder fed from it, give exactly the bytes and
// pixels of the library's own encoder and decoder at every quality.
class TestSharedCoding : public QObject {
    Q_OBJECT

private slots:
    // Every coefficient at every table value, in vector code and portable code, against the
    // encoder's rounded division.
    void quantisationIsTheEncodersDivision() {
        // One entry for each value a qint16 can hold, with c at index c + 32768. They make up
        // 65536 / 64 = 1024 whole blocks.
        std::vector<qint16> coefficients(65536);
        for (int c = -32768; c <= 32767; ++c) {
            coefficients[size_t(c + 32768)] = qint16(c);
        }
        std::vector<qint16> fast(coefficients.size()), portable(coefficients.size());
        for (int value = 1; value <= 255; ++value) {
            std::array<int, 64> values;
            // With the same value at all 64 places, a coefficient is divided by the same step
            // wherever it lies in its block, so one run of the array covers every coefficient.
            values.fill(value);
            const QuantTable table = QuantTable::ForValues(values);
            table.Quantise(coefficients.data(), fast.data(), coefficients.size() / 64);
            table.QuantisePortable(coefficients.data(), portable.data(), coefficients.size() / 64);
            for (size_t i = 0; i < coefficients.size(); ++i) {
                // The forward DCT leaves its results 8 times too large, so the divisor is 8 times
                // the table value. Halves round away from 0: for value 3 the step is 24, so -36
                // gives (36 + 12) / 24 = 2, hence -2, while -35 gives 47 / 24 = 1, hence -1. The
                // sums are done in int, where the magnitude of -32768 fits.
                const int c = coefficients[i], step = 8 * value;
                const int quotient = (std::abs(c) + step / 2) / step;
                const int expected = c < 0 ? -quotient : quotient;
                if (fast[i] != expected || portable[i] != expected) {
                    QFAIL(qPrintable(QStringLiteral("%1 / %2: %3 and %4, not %5")
                                         .arg(c)
                                         .arg(step)
                                         .arg(fast[i])
                                         .arg(portable[i])
                                         .arg(expected)));
                }
            }
        }
    }

    // Each level's zigzag mask, in vector code and portable code, against the magnitudes: small
    // values around each power of two, and the whole range (-32768 as 32768).
    void blockLevelsAreTheMagnitudes() {
        QRandomGenerator random(3);
        std::vector<qint16> blocks(64 * 4096);
        for (size_t i = 0; i < blocks.size(); ++i) {
            // Powers run from 1 to 32768, and near is the power or one to either side, as the
            // upper bound of bounded() is left out. Around 4 that gives 3, 4 and 5, where the mask
            // of level 2 must change between 3 and 4.
            const int power = 1 << random.bounded(16);
            const int near = power + random.bounded(-1, 2);
            // The first half of the blocks holds small values of up to 300 either way. In the
            // second half about a quarter of the values come from the whole range and the rest
            // from next to a power of two, with either sign.
            const int value = i < blocks.size() / 2    ? random.bounded(-300, 301)
                              : random.bounded(4) == 0 ? random.bounded(-32768, 32768)
                                                       : (random.bounded(2) ? -near : near);
            // near can reach 32769, which does not fit in a qint16, so it is clamped before the
            // cast instead of wrapping to the other sign.
            blocks[i] = qint16(std::clamp(value, -32768, 32767));
        }
        // Negating -32768 in 16 bits gives -32768 again, so this magnitude needs care in vector
        // code. It is set by hand so that the case does not hang on the random numbers.
        blocks[5] = -32768;
        const size_t count = blocks.size() / 64;
        // Each block has one mask per level, packed together, so each count of levels gives
        // another output layout as well as another highest threshold.
        for (const int levels : {1, 2, 3, 8, 9, kMostLevels}) {
            std::vector<std::uint64_t> fast(count * size_t(levels)), portable(fast.size());
            BlockLevels(blocks.data(), count, levels, fast.data());
            BlockLevelsPortable(blocks.data(), count, levels, portable.data());
            for (size_t b = 0; b < count; ++b) {
                for (int level = 0; level < levels; ++level) {
                    std::uint64_t expected = 0;
                    for (int k = 0; k < 64; ++k) {
                        // Bit k stands for the k-th coefficient in zigzag order, and kNaturalOrder
                        // gives its place in the block. A value of 5 or -5 sets its bit at levels
                        // 0, 1 and 2 (thresholds 1, 2 and 4) but not at level 3 (threshold 8).
                        const int value = blocks[64 * b + size_t(kNaturalOrder[size_t(k)])];
                        expected |= std::uint64_t(std::abs(value) >= (1 << level)) << k;
                    }
                    // The masks of one block lie side by side: with 3 levels, block 2 at level 1
                    // is entry 2 * 3 + 1 = 7.
                    const size_t at = b * size_t(levels) + size_t(level);
                    if (fast[at] != expected || portable[at] != expected) {
                        QFAIL(
                            qPrintable(QStringLiteral("block %1, level %2 of %3: %4 and %5, not %6")
                                           .arg(b)
                                           .arg(level)
                                           .arg(levels)
                                           .arg(fast[at], 16, 16)
                                           .arg(portable[at], 16, 16)
                                           .arg(expected, 16, 16)));
                    }
                }
            }
        }
    }

    void sameBytesAndPixelsAsTheLibrary_data() {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<JpegSettings>("settings");
        QTest::addColumn<JpegMetadata>("metadata");
        const QImage photo = LoadPicture(KodakPhoto(23));
        // Sizes chosen by their 8x8 blocks, partly filled ones included: 100x75 is 13 by 10
        // blocks, 90x134 is 12 by 17, and 16x16 is exactly one 4:2:0 MCU. The others end in a
        // partly filled block in at least one direction.
        const std::pair<const char*, QRect> crops[] = {
            {"333x250", QRect(20, 10, 333, 250)},
            {"100x75: odd blocks across", QRect(300, 200, 100, 75)},
            {"90x134: odd blocks down", QRect(7, 3, 90, 134)},
            {"16x16", QRect(400, 100, 16, 16)},
            {"17x23", QRect(401, 101, 17, 23)},
            {"8x9", QRect(402, 102, 8, 9)},
        };
        const std::pair<const char*, JpegSettings::Subsampling> modes[] = {
            {"4:2:0", JpegSettings::Subsampling::S420},
            {"4:2:2", JpegSettings::Subsampling::S422},
            {"4:4:4", JpegSettings::Subsampling::S444},
            {"grey", JpegSettings::Subsampling::Grey},
        };
        for (const auto& [cropName, crop] : crops) {
            for (const auto& [modeName, mode] : modes) {
                QTest::addRow("%s %s", cropName, modeName)
                    << photo.copy(crop) << JpegSettings{mode} << JpegMetadata{};
            }
        }
        for (const auto& [modeName, mode] : modes) {
            QTest::addRow("harsh noise 61x45 %s", modeName)
                << HarshPicture({61, 45}) << JpegSettings{mode} << JpegMetadata{};
        }
        // In the rows below, the braces of JpegSettings give the subsampling, then optimised
        // tables, then progressive.
        const QImage crop = photo.copy(50, 60, 211, 97);
        QTest::newRow("optimised")
            << crop << JpegSettings{JpegSettings::Subsampling::S420, true} << JpegMetadata{};
        QTest::newRow("progressive 4:2:2")
            << crop << JpegSettings{JpegSettings::Subsampling::S422, false, true} << JpegMetadata{};
        QTest::newRow("progressive, optimised, grey")
            << crop << JpegSettings{JpegSettings::Subsampling::Grey, true, true} << JpegMetadata{};
        QTest::newRow("profile and EXIF") << crop << JpegSettings{} << kMetadata;
        // Progressive files: runs of empty blocks and correction bits across rows, blocks past
        // the edges of whole MCUs, the tables of each scan.
        for (const auto& [cropName, crop] : {crops[1], crops[2], crops[4]}) {
            // These crops are 100x75, 90x134 and 17x23. In 4:2:0 whole MCUs need 14 by 10, 12 by
            // 18 and 4 by 4 luma blocks, while the pictures themselves fill 13 by 10, 12 by 17 and
            // 3 by 3. Scans of a single component leave the extra blocks out and interleaved scans
            // code them, so a size must count both ways.
            for (const auto& [modeName, mode] : modes) {
                QTest::addRow("progressive %s %s", cropName, modeName)
                    << photo.copy(crop) << JpegSettings{mode, false, true} << JpegMetadata{};
            }
        }
        for (const auto& [modeName, mode] : modes) {
            QTest::addRow("progressive harsh noise 61x45 %s", modeName)
                << HarshPicture({61, 45}) << JpegSettings{mode, false, true} << JpegMetadata{};
        }
        QTest::newRow("progressive 4:4:4, whole photo, profile and EXIF")
            << photo << JpegSettings{JpegSettings::Subsampling::S444, true, true} << kMetadata;
        // Pieces of scans whose first block continues the DC of one past an MCU's edge.
        QTest::newRow("progressive 4:2:0, 719x509")
            << photo.copy(3, 1, 719, 509)
            << JpegSettings{JpegSettings::Subsampling::S420, false, true} << JpegMetadata{};
        QTest::newRow("progressive 4:2:2, 703x497")
            << photo.copy(0, 9, 703, 497)
            << JpegSettings{JpegSettings::Subsampling::S422, false, true} << JpegMetadata{};
        QTest::newRow("progressive grey, whole photo")
            << photo << JpegSettings{JpegSettings::Subsampling::Grey, false, true}
            << JpegMetadata{};
    }
    void sameBytesAndPixelsAsTheLibrary() {
        QFETCH(QImage, picture);
        QFETCH(JpegSettings, settings);
        QFETCH(JpegMetadata, metadata);
        const PictureDct dct = WholeDct(picture, settings.subsampling);
        // One encoder and one round trip serve all 101 qualities, so anything left over from one
        // quality that changed the next would show up as a difference.
        JpegEncoder encoder;
        JpegRoundTrip library;
        for (int quality = 0; quality <= 100; ++quality) {
            QVERIFY(encoder.Encode(picture, picture.rect(), quality, settings, metadata));
            const QualityCoding coding = CodingFor(quality, settings, metadata);
            const CodedSize exact{qint64(encoder.Size()), true};
            QCOMPARE(CodedFileBytes(dct, coding, {}), exact);
            // Only progressive files are counted a second time with a pool. The answer must not
            // depend on how the scans were divided.
            if (settings.progressive) { // the scans in pieces side by side
                QCOMPARE(CodedFileBytes(dct, coding, {}, &GeneralPool()), exact);
                CheckSizeWithoutStuffing(dct, quality, settings, metadata, encoder);
            }
            QImage decoded(picture.size(), QImage::Format_RGB32);
            QVERIFY(DecodeDctRows(dct, coding, 0, picture.height(), decoded, {}));
            // Metadata changes the file's size but not its pixels, so the round trip does without
            // it.
            const QImage expected = library.RoundTrip(picture, quality, picture.rect(), settings);
            if (decoded != expected) {
                QFAIL(qPrintable(QStringLiteral("quality %1: pixels differ by up to %2")
                                     .arg(quality)
                                     .arg(MaxChannelDifference(decoded, expected))));
            }
        }
    }

    // Progressive sizes where the library cuts its runs short: a run of 0x7FFF empty blocks,
    // and more correction bits held back than its buffer keeps.
    void progressiveRunLimits_data() {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<JpegSettings::Subsampling>("subsampling");
        // 1504 / 8 = 188 blocks across and 1400 / 8 = 175 down make 32900, which is 133 more than
        // the 32767 one run can hold. With no AC coefficients at all, a scan of them is one long
        // run that has to be cut once.
        QImage flat(1504, 1400, QImage::Format_RGB32); // 32900 blocks of luma
        flat.fill(qRgb(90, 140, 200));
        QImage stripes(512, 256, QImage::Format_RGB32); // every block the same two coefficients
        for (int y = 0; y < stripes.height(); ++y) {
            for (int x = 0; x < stripes.width(); ++x) {
                // The two cosines are the lowest horizontal and vertical waves of an 8-point DCT,
                // so each block's energy gathers in one coefficient of each direction, apart from
                // what rounding to int adds. The level stays within 39 to 216, so no clipping
                // spoils the waves.
                const int level = int(128 + 60 * std::cos((x % 8 + 0.5) * M_PI / 8) +
                                      30 * std::cos((y % 8 + 0.5) * M_PI / 8));
                // Blue runs against red and green, so the chroma planes carry the pattern too.
                stripes.setPixel(x, y, qRgb(level, level, 255 - level));
            }
        }
        QTest::newRow("flat, grey") << flat << JpegSettings::Subsampling::Grey;
        QTest::newRow("flat, 4:4:4") << flat << JpegSettings::Subsampling::S444;
        QTest::newRow("stripes, 4:2:0") << stripes << JpegSettings::Subsampling::S420;
        QTest::newRow("stripes, grey") << stripes << JpegSettings::Subsampling::Grey;
    }
    void progressiveRunLimits() {
        QFETCH(QImage, picture);
        QFETCH(JpegSettings::Subsampling, subsampling);
        const JpegSettings settings{subsampling, false, true};
        const PictureDct dct = WholeDct(picture, subsampling);
        JpegEncoder encoder;
        for (int quality = 0; quality <= 100; quality += 5) {
            QVERIFY(encoder.Encode(picture, picture.rect(), quality, settings, {}));
            const QualityCoding coding = CodingFor(quality, settings);
            const CodedSize exact{qint64(encoder.Size()), true};
            QCOMPARE(CodedFileBytes(dct, coding, {}), exact);
            // In pieces side by side: runs that go on across pieces, and pieces of runs alone.
            QCOMPARE(CodedFileBytes(dct, coding, {}, &GeneralPool()), exact);
            CheckSizeWithoutStuffing(dct, quality, settings, {}, encoder);
        }
    }

    // Any run of rows decodes to the same pixels as the whole picture: the smoothing reads
    // the chroma rows just outside the run.
    void rowRunsMatchTheWhole_data() {
        QTest::addColumn<JpegSettings::Subsampling>("subsampling");
        QTest::newRow("4:2:0") << JpegSettings::Subsampling::S420;
        QTest::newRow("4:2:2") << JpegSettings::Subsampling::S422;
        QTest::newRow("grey") << JpegSettings::Subsampling::Grey;
    }
    void rowRunsMatchTheWhole() {
        QFETCH(JpegSettings::Subsampling, subsampling);
        const QImage picture = LoadPicture(KodakPhoto(1)).copy(3, 5, 203, 141);
        const PictureDct dct = WholeDct(picture, subsampling);
        QImage whole(picture.size(), QImage::Format_RGB32);
        const QualityCoding coding = CodingFor(30, {subsampling});
        QVERIFY(DecodeDctRows(dct, coding, 0, picture.height(), whole, {}));
        // Each pair is a first row and the row after the last. They take in the top and bottom row
        // alone, a run across the MCU border at 16, one whole 4:2:0 MCU row, and long runs
        // starting just before and exactly at 64.
        for (const auto& [first, end] : {std::pair{0, 1},
                                         {1, 2},
                                         {15, 17},
                                         {16, 32},
                                         {63, 130},
                                         {64, 141},
                                         {139, 141},
                                         {140, 141}}) {
            // The part is only as tall as the run, and row first of the picture lands in its row
            // 0.
            QImage part(picture.width(), end - first, QImage::Format_RGB32);
            QVERIFY(DecodeDctRows(dct, coding, first, end, part, {}));
            QCOMPARE(part, whole.copy(0, first, picture.width(), end - first));
        }
    }

    void stoppedWorkStops() {
        const QImage picture = LoadPicture(KodakPhoto(13));
        const PictureDct dct = WholeDct(picture, JpegSettings::Subsampling::S420);
        std::stop_source stop;
        // Stop is requested before any work begins and cannot be taken back, so the outcome does
        // not depend on timing.
        stop.request_stop();
        const QualityCoding coding = CodingFor(75);
        QCOMPARE(CodedFileBytes(dct, coding, stop.get_token()), std::nullopt);
        QImage rows(picture.width(), 64, QImage::Format_RGB32);
        QVERIFY(!DecodeDctRows(dct, coding, 0, 64, rows, stop.get_token()));
        // The same coder goes on working for the next request.
        QVERIFY(CodedFileBytes(dct, coding, {}).has_value());
        // A set-up for sizes alone gives the same size, and no pixels.
        const auto sizes = PrepareQualityCoding(75, {}, {}, CodingUse::SizesOnly);
        // The set-up is tested first, as reading through an empty optional is undefined. The size
        // it is compared with was shown to exist just above, so two empty results cannot pass as
        // equal.
        QVERIFY(sizes && CodedFileBytes(dct, *sizes, {}) == CodedFileBytes(dct, coding, {}));
        // The token is empty here, so it is the set-up that makes decoding fail, not a stop.
        QVERIFY(!DecodeDctRows(dct, *sizes, 0, 64, rows, {}));
    }
};

QTEST_GUILESS_MAIN(TestSharedCoding)
#include "tst_shared_coding.moc"
