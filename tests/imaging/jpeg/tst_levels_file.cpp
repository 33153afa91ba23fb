/*
 * Writes JPEG files from levels, the quantised DCT coefficients, chosen outside libjpeg, and holds
 * them against libjpeg itself. With the standard recipe the file must equal the encoder's byte for
 * byte; with other tables or the trellis it must decode without a message. The last two tests
 * leave files aside and call the AC and DC choosers on random data, comparing the cost of their
 * levels with plain rounding's. Their generators have fixed seeds, so a failing block or trial
 * comes back on the next run.
 */
#include "BlockLevels.h"
#include "JpegEncoder.h"
#include "JpegLossless.h"
#include "LevelsFile.h"
#include "Libjpeg.h"
#include "PictureFiles.h"
#include "TableSets.h"
#include "TestPictures.h"
#include "Trellis.h"
#include "WorkerPools.h"

#include <QColorSpace>
#include <QRandomGenerator>
#include <QtTest>

Q_DECLARE_METATYPE(JpegSettings)

namespace {

// An empty size, such as the default QSize(), gives the whole photo. Other sizes are cut from
// (100, 60) and must fit inside it, as QImage::copy() fills what lies beyond with zero pixels.
QImage Photo(const QSize& size = {}) {
    const QImage photo = ReadPictureFile(KodakPhoto(23)).pixels;
    return size.isEmpty() ? photo : photo.copy(QRect(QPoint(100, 60), size));
}

std::optional<QByteArray> LevelsFileOf(const QImage& picture, const FileRecipe& recipe,
                                       const JpegMetadata& metadata = {}) {
    return WriteRecipeFile(picture, recipe, metadata, GeneralPool());
}

// The library reads the whole file without a warning, to a picture of `size`.
void CheckDecodesCleanly(const QByteArray& file, const QSize& size) {
    LibjpegDecompressor decompressor;
    MemorySource source;
    source.SetBytes(reinterpret_cast<const uchar*>(file.constData()), size_t(file.size()));
    std::vector<uchar> row;
    QSize read;
    QVERIFY(decompressor.Run([&](jpeg_decompress_struct& info) {
        source.Attach(info);
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        read = QSize(int(info.output_width), int(info.output_height));
        row.resize(size_t(info.output_width) * size_t(info.output_components));
        while (info.output_scanline < info.output_height) {
            JSAMPROW line = row.data();
            jpeg_read_scanlines(&info, &line, 1);
        }
        jpeg_finish_decompress(&info);
    }));
    QCOMPARE(read, size);
    // libjpeg carries on past damaged data with only a warning, so the right size alone proves
    // little.
    QCOMPARE(decompressor.FirstMessage(), QString());
}

// A block of DCT coefficients as photographs have them: large at low frequencies.
std::array<qint16, 64> RandomBlock(QRandomGenerator& random) {
    std::array<qint16, 64> block{};
    const double scale = random.bounded(1.0) * 3000;
    for (size_t n = 0; n < 64; ++n) {
        // n / 8 is the row and n % 8 the column, so blocks are in natural order, not zigzag. With
        // scale near 3000, n = 0 reaches about 3000, n = 9 a ninth of it, 333, and n = 63 only
        // 3000 / 225, about 13.
        const double falloff = 1.0 / (1 + double(n / 8 + n % 8));
        block[n] = qint16((random.bounded(2.0) - 1) * scale * falloff * falloff);
    }
    return block;
}

} // namespace

// Files written from levels chosen here: read by the library as any file, and with libjpeg's
// own choices, libjpeg's own bytes.
class TestLevelsFile : public QObject {
    Q_OBJECT

private slots:
    void AnnexKTablesScaleAsLibjpegDoes() {
        for (int quality = 0; quality <= 100; ++quality) {
            // One step off by one would change a file's bytes, so the tables must agree exactly.
            // At quality 75 the scale is 50 percent, and a step of 16 becomes (16 * 50 + 50) / 100
            // = 8.
            const LibraryTableValues ours = TableValuesAt(TableSet::AnnexK, quality);
            const LibraryTableValues library = LibraryTablesAt(quality, true);
            QCOMPARE(ours.luma, library.luma);
            QCOMPARE(ours.chroma, library.chroma);
        }
    }

    void PlainLevelsGiveTheEncodersBytes_data() {
        QTest::addColumn<int>("quality");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<JpegSettings>("settings");
        using S = JpegSettings::Subsampling;
        QTest::newRow("q75 4:2:0") << 75 << QSize() << JpegSettings{S::S420, false, false};
        // 37x29 does not fill its 16x8 units: it takes 3 by 4 of them, 48x32, so the padding past
        // the edges must match libjpeg's as well.
        QTest::newRow("q30 4:2:2 odd size optimized")
            << 30 << QSize(37, 29) << JpegSettings{S::S422, true, false};
        QTest::newRow("q92 4:4:4 progressive")
            << 92 << QSize(200, 131) << JpegSettings{S::S444, true, true};
        QTest::newRow("q5 grey odd size")
            << 5 << QSize(9, 17) << JpegSettings{S::Grey, false, false};
        QTest::newRow("q100 4:2:0 1x1") << 100 << QSize(1, 1) << JpegSettings{S::S420, true, true};
    }
    void PlainLevelsGiveTheEncodersBytes() {
        QFETCH(int, quality);
        QFETCH(QSize, size);
        QFETCH(JpegSettings, settings);
        const QImage picture = Photo(size);
        const JpegMetadata metadata{QByteArray(300, 'p'), {}};
        JpegEncoder encoder;
        QVERIFY(encoder.Encode(picture, picture.rect(), quality, settings, metadata));
        const auto file = LevelsFileOf(picture, FileRecipe::Standard(quality, settings), metadata);
        QVERIFY(file);
        QCOMPARE(*file, QByteArray(reinterpret_cast<const char*>(encoder.Data()),
                                   qsizetype(encoder.Size())));
    }

    // Every table set and the trellis, with and without masking, in every subsampling: files
    // any decoder reads, the trellis's smaller than plain rounding's.
    void ChosenLevelsDecodeCleanly_data() {
        QTest::addColumn<int>("set");
        QTest::addColumn<JpegSettings>("settings");
        using S = JpegSettings::Subsampling;
        for (const TableSetInfo& info : kTableSets) {
            QTest::addRow("%s 4:2:0", info.optionName)
                << int(info.set) << JpegSettings{S::S420, true, false};
        }
        QTest::newRow("robidoux 4:4:4 progressive")
            << int(TableSet::Robidoux) << JpegSettings{S::S444, true, true};
        QTest::newRow("annex-k grey")
            << int(TableSet::AnnexK) << JpegSettings{S::Grey, true, false};
        QTest::newRow("annex-k 4:2:2")
            << int(TableSet::AnnexK) << JpegSettings{S::S422, true, false};
    }
    void ChosenLevelsDecodeCleanly() {
        QFETCH(int, set);
        QFETCH(JpegSettings, settings);
        const QImage picture = Photo(QSize(203, 117));
        // The three files differ in nothing but their level choice, so a difference in size comes
        // from that alone.
        const auto recipe = [&](const LevelChoice& levels) {
            return FileRecipe{settings, TableSet(set), 70, 60, levels};
        };
        const auto plain = LevelsFileOf(picture, recipe({}));
        const auto trellis = LevelsFileOf(picture, recipe({true, 0.5f, 0}));
        const auto masked = LevelsFileOf(picture, recipe({true, 0.5f, 1}));
        QVERIFY(plain && trellis && masked);
        CheckDecodesCleanly(*plain, picture.size());
        CheckDecodesCleanly(*trellis, picture.size());
        CheckDecodesCleanly(*masked, picture.size());
        QVERIFY2(trellis->size() < plain->size(),
                 qPrintable(QStringLiteral("%1 >= %2").arg(trellis->size()).arg(plain->size())));
        QVERIFY(masked->size() < trellis->size());
    }

    // A baseline file coded again in progressive scans, metadata and all, is byte for byte the
    // file written progressive from the same levels (so either may be made).
    void ProgressiveRecodingIsTheProgressiveFile_data() {
        QTest::addColumn<JpegSettings>("settings");
        using S = JpegSettings::Subsampling;
        QTest::newRow("4:2:0") << JpegSettings{S::S420, true, false};
        QTest::newRow("grey") << JpegSettings{S::Grey, true, false};
    }
    void ProgressiveRecodingIsTheProgressiveFile() {
        QFETCH(JpegSettings, settings);
        const QImage picture = Photo(QSize(203, 117));
        // The Exif bytes are given with their length, because the zeros inside would otherwise end
        // the array early.
        const JpegMetadata metadata{QColorSpace(QColorSpace::SRgb).iccProfile(),
                                    QByteArray("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20)};
        FileRecipe recipe{settings, TableSet::KleinSilversteinCarney, 70, 60, {true, 32, 0}};
        const auto baseline = LevelsFileOf(picture, recipe, metadata);
        // Only this flag changes, so the levels the trellis picks must not depend on it.
        recipe.settings.progressive = true;
        const auto progressive = LevelsFileOf(picture, recipe, metadata);
        QVERIFY(baseline && progressive && *baseline != *progressive);
        QCOMPARE(RecodeJpegLosslessly(*baseline, {true, true, 0}), progressive);
    }

    // The trellis searches a lattice that holds plain rounding, so it never costs more.
    void TrellisNeverCostsMoreThanRounding() {
        QRandomGenerator random(11);
        // The chooser weighs levels by what their symbols cost in bits, so a plausible set of
        // costs is gathered first, from blocks rounded plainly at quality 50.
        SymbolCounts counts;
        for (int i = 0; i < 200; ++i) { // symbols as a picture's would fall
            std::array<qint16, 64> block = RandomBlock(random), levels{};
            QuantTable::ForValues(TableValuesAt(TableSet::AnnexK, 50).luma)
                .QuantisePortable(block.data(), levels.data(), 1);
            counts.CountAc(levels.data());
        }
        const SymbolBits bits = SymbolBits::From(counts);
        int lowered = 0;
        for (int i = 0; i < 2000; ++i) {
            const int quality = random.bounded(1, 101);
            const std::array<int, 64> values = TableValuesAt(TableSet(i % 4), quality).luma;
            const float lambda = float(random.bounded(4.0));
            const std::array<qint16, 64> block = RandomBlock(random);
            std::array<qint16, 64> plain{};
            QuantTable::ForValues(values).QuantisePortable(block.data(), plain.data(), 1);
            // ChooseAcLevels() starts from the rounded levels and works on them in place, so plain
            // is kept apart for comparison.
            std::array<qint16, 64> chosen = plain;
            ChooseAcLevels(block.data(), values, bits, lambda, chosen.data());
            const double before = AcCost(block.data(), plain.data(), values, bits, lambda);
            const double after = AcCost(block.data(), chosen.data(), values, bits, lambda);
            // The slack is for floating-point sums: a cost of 200 may rise by 0.201 at most.
            QVERIFY2(after <= before + 1e-3 * (1 + before),
                     qPrintable(QStringLiteral("block %1: %2 > %3").arg(i).arg(after).arg(before)));
            for (size_t n = 1; n < 64; ++n) { // never away from zero, never past it
                QVERIFY(std::abs(chosen[n]) <= std::abs(plain[n]));
                QVERIFY(chosen[n] == 0 || (chosen[n] < 0) == (plain[n] < 0));
            }
            lowered += after < before - 1e-3;
        }
        // Handing plain back unchanged would pass the checks above, so more than 100 of the 2000
        // blocks must get cheaper.
        QVERIFY(lowered > 100); // it does choose
    }

    // The DC levels along a scan cost no more than plain rounding's, counted the same way.
    void DcChoiceNeverCostsMoreThanRounding() {
        QRandomGenerator random(5);
        SymbolCounts counts;
        for (int d = -40; d <= 40; ++d) {
            // Small differences are counted most: 0 falls 41 times, 20 falls 21 times and 40 once.
            for (int k = 0; k < 41 - std::abs(d); ++k) {
                counts.CountDc(d);
            }
        }
        const SymbolBits bits = SymbolBits::From(counts);
        for (int trial = 0; trial < 50; ++trial) {
            const int value = random.bounded(1, 60);
            const float lambda = float(random.bounded(3.0));
            std::vector<qint16> dc(300), plain(300), chosen(300);
            int walk = 0;
            for (size_t t = 0; t < dc.size(); ++t) {
                // Steps of at most 300 keep neighbouring rounded levels within 38 of each other
                // even at value 1, where a level is 8 wide, so their differences stay in the range
                // counted above.
                walk = std::clamp(walk + random.bounded(-300, 301), -8000, 8000);
                dc[t] = qint16(walk);
                // Rounds the magnitude to the nearest level and puts the sign back after. The
                // coefficients are scaled by 8, so with value 10 a walk of -130 gives (130 + 40) /
                // 80 = 2, hence -2.
                const int magnitude = (std::abs(walk) + 4 * value) / (8 * value);
                plain[t] = qint16(walk < 0 ? -magnitude : magnitude);
            }
            std::vector<const qint16*> in;
            std::vector<qint16*> out;
            for (size_t t = 0; t < dc.size(); ++t) {
                in.push_back(&dc[t]);
                out.push_back(&chosen[t]);
            }
            ChooseDcLevels(in.data(), in.size(), value, bits, lambda, out.data());
            // Adds up the scan as it would be coded: the Huffman code for the difference's size,
            // then that many raw bits, then lambda times the squared error in steps. From level 3
            // to 8 the difference 5 has size 3; for a dc of 650 at value 10 the error is (650 -
            // 640) / 80 = 0.125.
            const auto cost = [&](const std::vector<qint16>& levels) {
                double total = 0;
                int previous = 0;
                for (size_t t = 0; t < levels.size(); ++t) {
                    const int size = MagnitudeBits(levels[t] - previous);
                    const double error = double(dc[t] - levels[t] * 8 * value) / (8 * value);
                    total += bits.dc[size_t(size)] + size + lambda * error * error;
                    previous = levels[t];
                }
                return total;
            };
            // Whole scans are compared, as each level also changes the next one's difference; a
            // single block may cost more.
            QVERIFY(cost(chosen) <= cost(plain) + 1e-3 * cost(plain));
        }
    }
};

QTEST_GUILESS_MAIN(TestLevelsFile)
#include "tst_levels_file.moc"
