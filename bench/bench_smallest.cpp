/*
 * Benchmarks the search for the smallest JPEG that reaches a score, both by file size and by time.
 * RegisterSmallest has to run before the benchmarks do, and PrintSmallestSummary after them,
 * because the results pass between them only through file-level variables: KodakScores adds byte
 * totals to sums, while the two timed benchmarks write milliseconds through pointers given at
 * registration. Those times start as NaN, and a ratio without any photos is NaN too, so a skipped
 * benchmark shows up in the summary. MeasureSmallestPeakMemory stands apart and leaves nothing in
 * these variables.
 */
#include "BenchParts.h"

#include "Fidelity.h"
#include "JpegEncoder.h"
#include "JpegFileScore.h"
#include "MeasureTarget.h"
#include "PictureFiles.h"
#include "SmallestFile.h"
#include "WorkerPools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

// --- smallest: the smallest file for a score against libjpeg's and mozjpeg's own files at the
// lowest quality reaching the same score, over the Kodak photos; and what the search costs -----

namespace {

// Position s here is also the position in the arrays of Sums, whose length of 4 has to change
// together with this one.
constexpr std::array<double, 4> kScores{60, 70, 80, 90};

// Bytes summed over the photos where both files of a pair reach the score (libjpeg's 4:2:0
// cannot reach the highest on some), and how many those are.
struct PairSums {
    double ours = 0, other = 0;
    int photos = 0;
    // A pair with NaN on either side is dropped whole, so both totals cover the same photos and
    // stay comparable.
    void Add(double oursBytes, double otherBytes) {
        if (std::isfinite(oursBytes) && std::isfinite(otherBytes)) {
            ours += oursBytes, other += otherBytes, ++photos;
        }
    }
    // This divides totals rather than averaging per-photo ratios, so large files weigh more: 30
    // and 90 KB against 40 and 100 KB give 120 / 140, about 0.86.
    double Ratio() const { return photos > 0 ? ours / other : std::nan(""); }
};
struct Sums {
    std::array<PairSums, 4> libjpeg{}, mozjpeg{};
    bool mozjpegMeasured = true;
    int photos = 0;
} sums;

// The photos: the repository's, or those of the folder JPEGQUALITY_BENCH_KODAK names (all 24).
QStringList KodakPhotos() {
    const QString folder = qEnvironmentVariableIsSet("JPEGQUALITY_BENCH_KODAK")
                               ? qEnvironmentVariable("JPEGQUALITY_BENCH_KODAK")
                               : QStringLiteral(TEST_DATA_DIR "/kodak");
    QStringList photos;
    // entryList gives bare file names, so each is joined to the folder again. A folder without PNG
    // files gives an empty list, which leaves the ratios at NaN.
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files)) {
        photos << QDir(folder).filePath(name);
    }
    return photos;
}

// Where bench/summary installed mozjpeg's npm package; empty when it did not.
QString MozjpegFolder() {
    const QString folder = qEnvironmentVariable("JPEGQUALITY_MOZJPEG");
    return QFile::exists(folder + "/node_modules/@jsquash/jpeg/encode.js") ? folder : QString();
}

// mozjpeg's file of `picture` at every quality 1..100 (empty ones when it failed).
std::vector<QByteArray> MozjpegFiles(const QImage& picture, const QString& installed) {
    QTemporaryDir folder;
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    QFile raw(folder.filePath("picture.rgba"));
    // With 101 entries the index is the quality itself; entry 0 stays empty.
    std::vector<QByteArray> files(101);
    if (!raw.open(QIODevice::WriteOnly)) {
        return files;
    }
    for (int y = 0; y < rgba.height(); ++y) {
        // Exactly four bytes per pixel are written for each row, so the raw file holds no header
        // and no row padding; the width and height travel as arguments instead.
        raw.write(reinterpret_cast<const char*>(rgba.constScanLine(y)), rgba.width() * 4);
    }
    // Closing flushes the buffered pixels to disk before the other process reads them.
    raw.close();
    QStringList arguments{QStringLiteral(BENCH_DIR "/mozjpeg-encode.mjs"),
                          installed,
                          raw.fileName(),
                          QString::number(rgba.width()),
                          QString::number(rgba.height()),
                          folder.filePath("q")};
    for (int quality = 1; quality <= 100; ++quality) {
        arguments << QString::number(quality);
    }
    // This blocks until node exits. The exit code is not looked at: a quality without a readable
    // output file simply keeps its empty entry.
    QProcess::execute(QStringLiteral("node"), arguments);
    for (int quality = 1; quality <= 100; ++quality) {
        QFile file(folder.filePath(QStringLiteral("q%1.jpg").arg(quality)));
        if (file.open(QIODevice::ReadOnly)) {
            files[size_t(quality)] = file.readAll();
        }
    }
    return files;
}

// The size of the lowest quality's file whose score reaches `least`; NaN when none does.
double LowestReaching(const QImage& picture, const std::vector<QByteArray>& files, double least,
                      std::vector<double>& scores) {
    // Scores are computed on demand and kept in scores, where NaN means not scored yet and -1
    // means scoring failed. A failed one is therefore not tried again, and it lies below the
    // scores asked for here. The vector needs an entry for each file and must belong to the same
    // picture.
    for (size_t quality = 1; quality < files.size(); ++quality) {
        // With a gap at this quality, a later file could not be called the lowest one that reaches
        // the score, so the search gives up.
        if (files[quality].isEmpty()) {
            return std::nan("");
        }
        if (std::isnan(scores[quality])) {
            scores[quality] =
                ScoreOfJpegFile(picture, reinterpret_cast<const uchar*>(files[quality].constData()),
                                size_t(files[quality].size()), {}, GeneralPool())
                    .value_or(-1);
        }
        if (scores[quality] >= least) {
            return double(files[quality].size());
        }
    }
    return std::nan("");
}

// Totals are added to sums without a reset, so this is registered for one iteration; a second
// would count each photo twice.
void KodakScores(benchmark::State& state) {
    const QString mozjpeg = MozjpegFolder();
    sums.mozjpegMeasured = !mozjpeg.isEmpty();
    for (auto _ : state) {
        for (const QString& path : KodakPhotos()) {
            const QImage picture = ReadPictureFile(path).pixels;
            const std::vector<QByteArray> mozjpegFiles =
                mozjpeg.isEmpty() ? std::vector<QByteArray>() : MozjpegFiles(picture, mozjpeg);
            // Shared by the four target scores of one photo: files scored while looking for 60 are
            // not scored again for 70, 80 or 90.
            std::vector<double> mozjpegScores(101, std::nan(""));
            for (size_t s = 0; s < kScores.size(); ++s) {
                const auto found = FindSmallestReaching(picture, {}, {}, kScores[s], Measure::Score,
                                                        GeneralPool());
                const double ours = found ? double(found->chosen.bytes) : std::nan("");
                // libjpeg's own file, as cjpeg writes it at its defaults.
                const double libjpeg =
                    found && found->standard ? double(found->standard->bytes) : std::nan("");
                sums.libjpeg[s].Add(ours, libjpeg);
                // The list is empty only when mozjpeg is not installed. A failed encoding still
                // gives 101 entries, and LowestReaching turns those into NaN.
                if (!mozjpegFiles.empty()) {
                    sums.mozjpeg[s].Add(
                        ours, LowestReaching(picture, mozjpegFiles, kScores[s], mozjpegScores));
                }
            }
            ++sums.photos;
        }
    }
}

// The command line's search for a 24 MP picture's smallest file scoring 80.
void Score80(benchmark::State& state) {
    const QImage& picture = Picture({6000, 4000});
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            FindSmallestFor(picture, {}, {QualityRule::Kind::MinScore, 80, {}, {}}, GeneralPool()));
    }
}

// The window's figures for a new quality, once the picture's first were found: the smallest
// file scoring as libjpeg's does there (whose figures the label has already), its decode, and
// that decode's figures, as SmallestFileView makes them.
void Figures2MP(benchmark::State& state, double* ms) {
    const QImage& picture = Picture({1728, 1152});
    SmallestMemory memory;
    const auto standardAt = [&](int quality) {
        return *ComputeQualityFigures(picture, quality, GeneralPool(), {}, {}, {}, true);
    };
    // This untimed search at quality 69 fills memory first, so the loop measures only later
    // qualities.
    FindSmallestBeside(picture, {}, {}, standardAt(69), GeneralPool(), memory, {true, false});
    // It rises with each iteration so that no quality repeats: five iterations cover 70 to 74.
    int quality = 70;
    double timed = 0;
    for (auto _ : state) {
        // Making the standard figures is preparation, so it is kept out of both the benchmark's
        // clock and the separate one started below.
        state.PauseTiming();
        const QualityFigures standard = standardAt(quality++);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto found =
            FindSmallestBeside(picture, {}, {}, standard, GeneralPool(), memory, {true, false});
        const QImage copy = TakeDecodedCopy(*found, picture.size());
        benchmark::DoNotOptimize(CompareFidelity(picture, copy, GeneralPool()));
        // The perceptual score is computed here only when the search result is not already marked
        // as scored, so its cost is not counted twice.
        if (!found->scored) {
            benchmark::DoNotOptimize(
                ComputePerceptualScore(picture, copy, GeneralPool(), {true, false}));
        }
        timed += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
    }
    *ms = timed / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

// NaN until measured, so a line whose part did not run fails.
double smallest24Ms = std::nan(""), smallestFigures2Ms = std::nan("");

// Wraps a benchmark so that its mean time per iteration also lands in *ms for the summary. The
// clock spans the whole of Run, including what it does outside its loop.
template <auto Run> void Kept(benchmark::State& state, double* ms) {
    const auto start = std::chrono::steady_clock::now();
    Run(state);
    // At least 1, so that a run without iterations does not divide by zero.
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count() /
          n;
}

} // namespace

void RegisterSmallest() {
    benchmark::RegisterBenchmark("smallest/kodak-scores", KodakScores)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("smallest/score-80-24MP", Kept<Score80>, &smallest24Ms)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("smallest/figures-2MP", Figures2MP, &smallestFigures2Ms)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
}

// Loads one picture and runs the same search as Score80, dropping the result. No memory figure is
// taken here; the peak comes to the summary as a parameter.
int MeasureSmallestPeakMemory(const QString& path) {
    const QImage picture = ReadPictureFile(path).pixels;
    FindSmallestFor(picture, {}, {QualityRule::Kind::MinScore, 80, {}, {}}, GeneralPool());
    return 0;
}

// Times are reported as multiples of a floor time, which makes the limits relative: 2000 ms over a
// floor of 20 ms gives 100, against a limit of 150. A NaN time stays NaN through the division.
void PrintSmallestSummary(double floor24Ms, double floor2Ms, double curvePeakMB,
                          double smallestPeakMB) {
    const auto photos = [](const PairSums& pair) {
        return "photos=" + std::to_string(pair.photos) + " of=" + std::to_string(sums.photos);
    };
    for (size_t s = 0; s < kScores.size(); ++s) {
        // The cast to int keeps decimals out of the line's name: 60 rather than 60.000000.
        const std::string score = std::to_string(int(kScores[s]));
        PrintLine("smallest-vs-libjpeg-score-" + score, sums.libjpeg[s].Ratio(), 0.88, true,
                  photos(sums.libjpeg[s]) + " goal=0.80");
        PrintLine("smallest-vs-mozjpeg-score-" + score,
                  sums.mozjpegMeasured ? sums.mozjpeg[s].Ratio() : std::nan(""), 1.0, true,
                  photos(sums.mozjpeg[s]) + (sums.mozjpegMeasured ? "" : " mozjpeg=not-installed"));
    }
    PrintLine("smallest-score-80-24MP", smallest24Ms / floor24Ms, 150, true,
              Ms("smallest_ms", smallest24Ms) + " " + Ms("floor_ms", floor24Ms));
    PrintLine("smallest-figures-2MP", smallestFigures2Ms / floor2Ms, 15, true,
              Ms("figures_ms", smallestFigures2Ms) + " " + Ms("floor_ms", floor2Ms));
    // Both peaks must be above zero, otherwise the value is NaN. The limit follows the curve's
    // peak: 400 MB there allows 600 MB here.
    PrintLine("peak-memory-smallest-24MP",
              smallestPeakMB > 0 && curvePeakMB > 0 ? smallestPeakMB : std::nan(""),
              1.5 * curvePeakMB, true, "unit=MB");
}
