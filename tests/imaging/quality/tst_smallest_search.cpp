#include "JpegFileScore.h"
#include "PerceptualScore.h"
#include "PictureFiles.h"
#include "SmallestSearch.h"
#include "TestPictures.h"
#include "WorkerPools.h"

#include <QtTest>

namespace {

QImage Photo() {
    return ReadPictureFile(KodakPhoto(4)).pixels.copy(0, 0, 256, 200);
}

// Larger than the sample the ways are first tried on.
QImage LargePhoto() {
    return ReadPictureFile(KodakPhoto(13))
        .pixels.scaled(1400, 930, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

double ScoreOfFile(const QImage& picture, const QByteArray& file, DisplaySize display = {}) {
    return ScoreOfJpegFile(picture, reinterpret_cast<const uchar*>(file.constData()),
                           size_t(file.size()), display, GeneralPool())
        .value_or(-1);
}

} // namespace

// The smallest file found is a file as written: its bytes are its figures, its decode reaches
// the target, and the choices it says are the ones in it.
class TestSmallestSearch : public QObject {
    Q_OBJECT

private slots:
    void ReachesTheTargetAsDecoded_data() {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<double>("target");
        QTest::addColumn<int>("display");
        QTest::newRow("photo, score 70") << Photo() << false << 70.0 << 0;
        QTest::newRow("photo, score 92") << Photo() << false << 92.0 << 0;
        QTest::newRow("grey files") << Photo()
                                           .convertToFormat(QImage::Format_Grayscale8)
                                           .convertToFormat(QImage::Format_RGB32)
                                    << true << 75.0 << 0;
        QTest::newRow("sampled first") << LargePhoto() << false << 80.0 << 0;
        QTest::newRow("on a smaller display") << Photo() << false << 80.0 << 128;
    }
    void ReachesTheTargetAsDecoded() {
        QFETCH(QImage, picture);
        QFETCH(bool, grey);
        QFETCH(double, target);
        QFETCH(int, display);
        const JpegMetadata metadata{QByteArray(500, 'p'), {}};
        int measured = 0;
        const auto found = FindSmallestRecipe(
            picture, metadata, grey, target, Measure::Score, GeneralPool(),
            [&](int done) { measured = done; }, {}, DisplaySize{display});
        QVERIFY(found);
        QCOMPARE(found->figures.bytes, qint64(found->bytes.size()));
        QCOMPARE(found->figures.quality, found->recipe.quality);
        QVERIFY(found->bytes.contains(QByteArray(500, 'p')));
        QVERIFY(*found->figures.score >= target);
        QCOMPARE(ScoreOfFile(picture, found->bytes, DisplaySize{display}), *found->figures.score);
        QCOMPARE(found->recipe.settings.subsampling == JpegSettings::Subsampling::Grey, grey);
        QVERIFY(measured > 0);
        // The same way one quality lower falls short: the search stops at the lowest.
        FileRecipe lower = found->recipe;
        if (lower.quality > 0 && lower.chromaQuality > 0 && lower.chromaQuality < 100) {
            --lower.quality, --lower.chromaQuality;
            const auto file = WriteRecipeFile(picture, lower, {}, GeneralPool());
            QVERIFY(file);
            QVERIFY(ScoreOfFile(picture, *file, DisplaySize{display}) < target);
        }
    }

    // What a search measured is kept for the next: the same target measures nothing again (and
    // still has its score's tiles), a near one only its few files, and each finds what a search
    // without the memory finds.
    void RemembersWhatItMeasured_data() {
        QTest::addColumn<QImage>("picture");
        QTest::newRow("photo") << Photo();
        QTest::newRow("sampled first") << LargePhoto();
    }
    void RemembersWhatItMeasured() {
        QFETCH(QImage, picture);
        const auto search = [&](double target, SmallestMemory* memory, int& measured) {
            measured = 0;
            return FindSmallestRecipe(picture, {}, false, target, Measure::Score, GeneralPool(),
                                      [&](int done) { measured = done; }, {}, {}, memory,
                                      {true, false});
        };
        SmallestMemory memory;
        int first = 0, again = 0, near = 0, fresh = 0;
        const auto found = search(75, &memory, first);
        QVERIFY(found && found->scored);
        QCOMPARE(found->scored->score, *found->figures.score);
        QVERIFY(!found->scored->tileScores.empty());
        const auto same = search(75, &memory, again);
        QVERIFY(same);
        QCOMPARE(again, 0);
        QCOMPARE(same->bytes, found->bytes);
        QCOMPARE(*same->figures.score, *found->figures.score);
        QVERIFY(same->scored); // its tiles kept too
        QCOMPARE(same->scored->tileScores, found->scored->tileScores);
        const auto nearer = search(76.5, &memory, near);
        const auto alone = search(76.5, nullptr, fresh);
        QVERIFY(nearer && alone);
        QCOMPARE(nearer->bytes, alone->bytes);
        // Near a target, a file measured keeps its decode, made beside it (the progressive
        // file's pixels too).
        QVERIFY(!nearer->copy.isNull());
        QCOMPARE(nearer->copy,
                 DecodedJpegPicture(reinterpret_cast<const uchar*>(nearer->bytes.constData()),
                                    size_t(nearer->bytes.size()), picture.size()));
        QVERIFY2(near < fresh / 4, qPrintable(QStringLiteral("%1 of %2").arg(near).arg(fresh)));
    }

    void BestWithinASize() {
        const QImage picture = Photo();
        const auto found = FindBestRecipeWithin(picture, {}, false, 9000, GeneralPool());
        QVERIFY(found);
        QVERIFY(found->bytes.size() <= 9000);
        QCOMPARE(ScoreOfFile(picture, found->bytes), *found->figures.score);
        QVERIFY(!FindBestRecipeWithin(picture, {}, false, 200, GeneralPool()));
    }

    void UnreachableTargetFindsNothing() {
        QVERIFY(!FindSmallestRecipe(Photo(), {}, false, 101, Measure::Score, GeneralPool()));
    }
};

QTEST_GUILESS_MAIN(TestSmallestSearch)
#include "tst_smallest_search.moc"
