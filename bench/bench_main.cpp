// Benchmarks of the costs a person feels: a slider step, a pan over a large picture, opening a
// file. Pictures are tiled from the test photos at their native resolution, made afresh in a
// temporary folder, so nothing large is kept in the repository.

#include "BatchCoding.h"
#include "BenchParts.h"
#include "Butteraugli.h"
#include "CurveTargets.h"
#include "CurveTasks.h"
#include "DisplaySize.h"
#include "JpegEncoder.h"
#include "JpegFileWriter.h"
#include "JpegLossless.h"
#include "JpegReencoding.h"
#include "PerceptualScore.h"
#include "PictureFiles.h"
#include "QualityFigures.h"
#include "SizeTarget.h"
#include "TurboJpegHandles.h"
#include "Unit1.h"
#include "WorkerPools.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <thread>

namespace {

constexpr int kQuality = 50;
const QSize kSeedPanel(454, 301);
const QSize kLargePanel(1920, 1080);

struct PictureSize {
    const char* name;
    QSize size;
};
const PictureSize kWholePictures[] = {{"0.4MP", {768, 512}},
                                      {"2MP", {1728, 1152}},
                                      {"8MP", {3456, 2304}},
                                      {"24MP", {6000, 4000}},
                                      {"100MP", {12288, 8192}}};

// The test photos (portraits turned on their side) laid side by side at their own size until
// `size` is covered.
QImage TiledPicture(const QSize& size) {
    static const std::vector<QImage> photos = [] {
        std::vector<QImage> list;
        for (const char* name : {"kodim01", "kodim04", "kodim13", "kodim23"}) {
            QImage photo = FlattenOntoWhite(
                LoadPicture(QStringLiteral(TEST_DATA_DIR "/kodak/%1.png").arg(name)));
            if (photo.isNull()) {
                std::fprintf(stderr, "bench: test photo missing: %s/kodak/%s.png\n", TEST_DATA_DIR,
                             name);
                std::exit(1);
            }
            if (photo.height() > photo.width()) {
                photo = photo.transformed(QTransform().rotate(90));
            }
            list.push_back(photo);
        }
        return list;
    }();
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    size_t next = 0;
    for (int y = 0; y < size.height(); y += 512) {
        for (int x = 0; x < size.width(); x += 768) {
            painter.drawImage(x, y, photos[next++ % photos.size()]);
        }
    }
    return picture;
}

} // namespace

const QImage& Picture(const QSize& size) {
    static std::map<std::pair<int, int>, QImage> cache;
    QImage& picture = cache[{size.width(), size.height()}];
    if (picture.isNull()) {
        picture = TiledPicture(size);
    }
    return picture;
}

namespace {

QTemporaryDir& Folder() {
    static QTemporaryDir folder;
    return folder;
}

// The picture of `size` saved as a file; `copy` gives a second file with the same pixels.
QString PictureFilePath(const QSize& size, const char* format, int copy = 0) {
    const QString path = Folder().filePath(QStringLiteral("%1x%2-%3.%4")
                                               .arg(size.width())
                                               .arg(size.height())
                                               .arg(copy)
                                               .arg(QString(format).toLower()));
    if (!QFile::exists(path)) {
        Picture(size).save(path, format, QByteArray(format) == "JPEG" ? 90 : -1);
    }
    return path;
}

// --- floor: the library's own round trip of a whole picture, buffers reused --------------------
void Floor(benchmark::State& state, QSize size) {
    const QImage& picture = Picture(size);
    JpegRoundTrip roundTrip;
    for (auto _ : state) {
        benchmark::DoNotOptimize(roundTrip.RoundTrip(picture, kQuality).constBits());
    }
}

// --- region: the exact round trip of one view-sized part of a large picture ---------------------
// Each iteration views another place; all places lie 5 px past the block grid, so the coded
// rectangle (the region grown to the grid plus one block of margin) always has the same size.
constexpr int kRegionOffGrid = 5;
QSize CodedRegionSize(QSize regionSize) {
    const QRect visible(QPoint(16 * 4 + kRegionOffGrid, 16 * 4 + kRegionOffGrid), regionSize);
    return JpegEncodeRectFor(visible, QSize(1 << 15, 1 << 15)).size();
}

// The region's round trips timed (manual time) with, between them, the library's round trip of
// a whole picture the size of what is coded: both sides of the ratio measured under the same
// conditions, whatever ran before in the same process. Each region lies at another place of
// the large picture, out of the cache; so the library's pictures are copies taken in turn,
// more of them than the cache holds.
std::map<std::string, double> pairedFloorMs; // by the benchmark's name (`key`)
double PairedFloorMs(const std::string& key) {
    const auto found = pairedFloorMs.find(key);
    return found == pairedFloorMs.end() ? std::nan("") : found->second;
}
void Region(benchmark::State& state, std::string key, QSize pictureSize, QSize regionSize) {
    const QImage& picture = Picture(pictureSize);
    const QImage& coded = Picture(CodedRegionSize(regionSize));
    constexpr qsizetype kBeyondTheCache = qsizetype(96) << 20;
    std::vector<QImage> alone(
        size_t(std::max<qsizetype>(2, kBeyondTheCache / coded.sizeInBytes())));
    for (QImage& copy : alone) {
        copy = coded.copy();
    }
    size_t nextAlone = 0;
    JpegRoundTrip roundTrip, floorRoundTrip;
    QRandomGenerator random(42);
    double floorMs = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const int blocksAcross = (pictureSize.width() - regionSize.width()) / 16 - 8;
        const int blocksDown = (pictureSize.height() - regionSize.height()) / 16 - 8;
        const QRect visible(16 * (4 + random.bounded(blocksAcross)) + kRegionOffGrid,
                            16 * (4 + random.bounded(blocksDown)) + kRegionOffGrid,
                            regionSize.width(), regionSize.height());
        const QRect encoded = JpegEncodeRectFor(visible, pictureSize);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(roundTrip.RoundTrip(picture, kQuality, encoded).constBits());
        const auto regionDone = Clock::now();
        const QImage& floorPicture = alone[nextAlone++ % alone.size()];
        benchmark::DoNotOptimize(floorRoundTrip.RoundTrip(floorPicture, kQuality).constBits());
        floorMs += std::chrono::duration<double, std::milli>(Clock::now() - regionDone).count();
        state.SetIterationTime(std::chrono::duration<double>(regionDone - start).count());
    }
    pairedFloorMs[key] =
        floorMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

// --- naive: what a slider step costs when every paint reads the file and codes it all -----------
void Naive(benchmark::State& state, QSize size) {
    const QString path = PictureFilePath(size, "PNG");
    QImage panel(kSeedPanel, QImage::Format_RGB32);
    for (auto _ : state) {
        QImage picture = LoadPicture(path);
        const int width = picture.width();
        QPainter painter(&panel);
        painter.fillRect(panel.rect(), Qt::white);
        painter.drawImage(0, 0, picture);
        const QImage copy = ReencodeAsJpeg(std::move(picture), kQuality);
        painter.drawImage(width + 10, 0, copy);
    }
}

// The real panel in a window of its own, on the offscreen platform.
struct ShownPanel {
    QWidget window;
    TMyPanel* panel;
    explicit ShownPanel(const QSize& size) : panel(new TMyPanel(&window)) {
        panel->SetJPEGQuality(kQuality);
        window.resize(size);
        panel->setGeometry(QRect(QPoint(0, 0), size));
        window.show();
    }
    void WaitUntilRead() {
        while (!panel->ShowsCurrentFile()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
    }
    // Paints, and when the view is large enough for its copy to be made on the workers,
    // waits for it and paints again: a step is over once the copy in view is on screen.
    void Paint() {
        panel->repaint();
        if (panel->Document()->CopyPending()) {
            while (panel->Document()->CopyPending()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            }
            panel->repaint();
        }
    }
};

// --- step: one quality change painted by the real panel ---------------------------------------
void Step(benchmark::State& state, QSize panelSize, QSize pictureSize) {
    ShownPanel shown(panelSize);
    shown.panel->SetImageFilePath(PictureFilePath(pictureSize, "PNG"));
    shown.panel->repaint();
    shown.WaitUntilRead();
    quint32 quality = kQuality;
    for (auto _ : state) {
        quality = quality == kQuality ? kQuality + 1 : kQuality;
        shown.panel->SetJPEGQuality(quality);
        shown.Paint();
    }
}

// --- open: a new file read and first painted --------------------------------------------------
// Each opening timed (manual time) with, between them, the library's own reading of the same
// file (TurboJPEG into a new picture, or Qt's reader): both sides of the ratio under the same
// conditions, the reading on a worker as the document's is (this machine's threads are not
// all equally fast).
double TurboJpegDecodeFreshTargetOnce(const QString& path);
double QtReadOnce(const QString& path);
double OnAWorker(const std::function<double()>& work) {
    double ms = 0;
    QSemaphore done;
    GeneralPool().start([&] {
        ms = work();
        done.release();
    });
    done.acquire();
    return ms;
}
void Open(benchmark::State& state, std::string key, const char* format) {
    const QSize size(6000, 4000);
    // Two files with the same pixels, opened in turn, so every iteration reads anew.
    const QString paths[2] = {PictureFilePath(size, format, 0), PictureFilePath(size, format, 1)};
    const bool jpeg = std::string(format) == "JPEG";
    ShownPanel shown(kSeedPanel);
    int next = 0;
    double referenceMs = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto start = Clock::now();
        shown.panel->SetImageFilePath(paths[next ^= 1]);
        shown.panel->repaint();
        shown.WaitUntilRead();
        shown.Paint();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const QString& path = paths[next];
        referenceMs += OnAWorker(
            [&] { return jpeg ? TurboJpegDecodeFreshTargetOnce(path) : QtReadOnce(path); });
    }
    pairedFloorMs[key] =
        referenceMs / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

// --- figures: size, PSNR and SSIM of the whole picture -------------------------------------------
void Figures(benchmark::State& state, QSize size) {
    const QImage& picture = Picture(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ComputeQualityFigures(picture, kQuality, GeneralPool()));
    }
}

// The same figures with the settings that cost the encoder most.
void FiguresCostlySettings(benchmark::State& state) {
    const QImage& picture = Picture({6000, 4000});
    JpegSettings settings;
    settings.subsampling = JpegSettings::Subsampling::S444;
    settings.optimizeHuffman = settings.progressive = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ComputeQualityFigures(picture, kQuality, GeneralPool(), settings));
    }
}

// --- target-size: the command line's size target, from the file to the quality chosen ----------
// With the settings that cost the encoder most (manual time), and between those runs the same
// work with the default settings, both to a file the size of the default one at quality 75.
// Reading the file is part of the command's work; the searches alone are kept apart too.
struct TargetSizeTimes {
    double readMs = 0, searchMs = 0;
    double Ms() const { return readMs + searchMs; }
    void Add(const TargetSizeTimes& more) {
        readMs += more.readMs;
        searchMs += more.searchMs;
    }
    TargetSizeTimes Per(double iterations) const {
        return {readMs / iterations, searchMs / iterations};
    }
};
TargetSizeTimes targetSizeCostlyMs, targetSizePlainMs; // per iteration
TargetSizeTimes TargetSizeOnce(const QString& path, const JpegSettings& settings, qint64 target) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    JpegMetadata source;
    const QImage pixels = FlattenOntoWhite(LoadPicture(path, &source));
    const auto read = Clock::now();
    benchmark::DoNotOptimize(
        FindQualityWithin(pixels, settings, MetadataToSave(source, false), target, GeneralPool()));
    const auto done = Clock::now();
    return {std::chrono::duration<double, std::milli>(read - start).count(),
            std::chrono::duration<double, std::milli>(done - read).count()};
}
void TargetSize(benchmark::State& state) {
    const QSize size(6000, 4000);
    const QString path = PictureFilePath(size, "PNG");
    JpegEncoder encoder;
    encoder.Encode(Picture(size), QRect(QPoint(0, 0), size), 75, {}, {});
    const qint64 target = qint64(encoder.Size());
    JpegSettings costly;
    costly.subsampling = JpegSettings::Subsampling::S444;
    costly.optimizeHuffman = costly.progressive = true;
    TargetSizeTimes costlySum, plainSum;
    for (auto _ : state) {
        const TargetSizeTimes times = TargetSizeOnce(path, costly, target);
        state.SetIterationTime(times.Ms() / 1e3);
        costlySum.Add(times);
        plainSum.Add(TargetSizeOnce(path, {}, target));
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    targetSizeCostlyMs = costlySum.Per(n);
    targetSizePlainMs = plainSum.Per(n);
}

// --- lossless: a JPEG recoded without loss, against jpegtran on the same file ----------------
QByteArray JpegFileBytes() {
    QFile file(PictureFilePath({6000, 4000}, "JPEG"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}
void Lossless(benchmark::State& state) {
    const QByteArray source = JpegFileBytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(RecodeJpegLosslessly(source, {}));
    }
}
// jpegtran's own time for the same work (its output to /dev/null; the process start is in it,
// a few milliseconds against a second).
void Jpegtran(benchmark::State& state) {
    const QString path = PictureFilePath({6000, 4000}, "JPEG");
    const std::string command =
        "jpegtran -copy none -optimize -outfile /dev/null '" + path.toStdString() + "'";
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::system(command.c_str()));
    }
}

// --- batch: 96 photos to a size target, one file a thread --------------------------------------
std::vector<BatchItem> BatchPhotos() {
    std::vector<BatchItem> items;
    const QDir folder(Folder().filePath("batch"));
    folder.mkpath(".");
    const char* names[] = {"kodim01", "kodim04", "kodim13", "kodim23"};
    for (int i = 0; i < 96; ++i) {
        const QString source =
            QStringLiteral(TEST_DATA_DIR "/kodak/%1.png").arg(QString::fromLatin1(names[i % 4]));
        items.push_back({source, folder.filePath(QStringLiteral("p%1.jpg").arg(i)),
                         QFileInfo(source).fileName(), false});
    }
    return items;
}
BatchRule BatchSizeRule() {
    BatchRule rule;
    rule.kind = BatchRule::Kind::MaxBytes;
    rule.value = 60000;
    rule.skipLarger = false;
    rule.replaceExisting = true; // each run writes over the files of the run before
    return rule;
}
// The files one after another, their sizes measured on a pool of one thread: the work a batch
// spreads over the cores.
void BatchOneThread(benchmark::State& state) {
    const std::vector<BatchItem> items = BatchPhotos();
    QThreadPool one;
    one.setMaxThreadCount(1);
    for (auto _ : state) {
        for (const BatchItem& item : items) {
            benchmark::DoNotOptimize(CodeBatchItem(item, BatchSizeRule(), one).bytesOut);
        }
    }
}
// The CPU time the process spent in the last run of the batch on all cores: the photos' own
// CPU time, whichever threads (the batch's or the figures' helpers) spent it.
double batchCpuMs = 0;
double ProcessCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}
void BatchAllCores(benchmark::State& state) {
    const std::vector<BatchItem> items = BatchPhotos();
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuMs();
        // As the command line runs it: a file a thread, the sizes on the general pool.
        QThreadPool pool;
        pool.setMaxThreadCount(WorkerThreads());
        PoolTasks files(pool);
        for (const BatchItem& item : items) {
            files.Start([&item] { CodeBatchItem(item, BatchSizeRule(), GeneralPool()); });
        }
        files.Wait();
        batchCpuMs = ProcessCpuMs() - cpuBefore;
    }
}

// --- score: the perceptual score of the whole picture against its copy -----------------------
void Score(benchmark::State& state) {
    const QImage& picture = Picture({6000, 4000});
    JpegRoundTrip roundTrip;
    const QImage copy = roundTrip.RoundTrip(picture, kQuality).copy();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ComputePerceptualScore(picture, copy, GeneralPool()));
    }
}

// The same judged on a phone's display: both pictures scaled to 1170 px across, then scored.
void ScoreOnDisplay(benchmark::State& state) {
    const QImage& picture = Picture({6000, 4000});
    JpegRoundTrip roundTrip;
    const QImage copy = roundTrip.RoundTrip(picture, kQuality).copy();
    for (auto _ : state) {
        const DisplaySize phone{1170};
        benchmark::DoNotOptimize(ComputePerceptualScore(SeenOn(picture, phone, GeneralPool()),
                                                        SeenOn(copy, phone, GeneralPool()),
                                                        GeneralPool()));
    }
}

// --- butteraugli: libjxl's distances of a 2 MP copy -------------------------------------------
void Butteraugli(benchmark::State& state) {
    const QImage& picture = Picture({1728, 1152}); // the size of floor/2MP
    JpegRoundTrip roundTrip;
    const QImage copy = roundTrip.RoundTrip(picture, kQuality).copy();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ComputeButteraugli(picture, copy, GeneralPool()));
    }
}

// A slider step of the real panel while whole-picture figures of a 24 MP picture are being
// computed over and over on the worker threads.
void StepWhileFiguresCompute(benchmark::State& state) {
    const QImage& large = Picture({6000, 4000});
    std::stop_source stop;
    std::thread figures([&] {
        while (!stop.stop_requested()) {
            ComputeQualityFigures(large, kQuality, GeneralPool(), {}, {}, stop.get_token());
        }
    });
    Step(state, kSeedPanel, QSize(200, 140));
    stop.request_stop();
    figures.join();
}

// --- inspect: a pan or zoom step of the inspection view ---------------------------------------
void Inspect(benchmark::State& state, bool zoom) {
    ShownPanel shown(kLargePanel);
    shown.panel->SetImageFilePath(PictureFilePath({6000, 4000}, "PNG"));
    shown.panel->repaint();
    shown.WaitUntilRead();
    shown.panel->ZoomBy(0, QPointF(0, 0)); // into the inspection view at 100 %
    shown.panel->PanBy(QPointF(-2000, -1500));
    int direction = 1;
    for (auto _ : state) {
        if (zoom) {
            shown.panel->ZoomBy(direction, QPointF(400, 500)); // 100 <-> 200 %
        } else {
            shown.panel->PanBy(QPointF(37 * direction, 23 * direction));
        }
        direction = -direction;
        shown.Paint();
    }
}

// --- save: the whole picture encoded with the program's settings and written atomically ------
void Save(benchmark::State& state) {
    const QImage& picture = Picture({6000, 4000});
    const QString path = Folder().filePath("saved.jpg");
    for (auto _ : state) {
        benchmark::DoNotOptimize(WriteJpegFile(path, picture, kQuality, {}, {}).bytes);
    }
}
// The library's own encode of the same picture, and writing its bytes to a file as durably
// as Save must (flushed to the disk before it is renamed into place).
void TurboJpegEncodeAndWrite(benchmark::State& state) {
    const QImage& picture = Picture({6000, 4000});
    const QString path = Folder().filePath("plain.jpg");
    TjHandle compressor = MakeCompressor();
    for (auto _ : state) {
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(compressor.get(), picture.constBits(), 6000, picture.bytesPerLine(), 4000,
                    TJPF_BGRX, &jpeg, &size, TJSAMP_420, kQuality, TJFLAG_ACCURATEDCT);
        const TjBuffer owned(jpeg);
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(jpeg), static_cast<qint64>(size));
        file.commit();
    }
}
// A slider step of the real panel while 24 MP saves run one after another.
void StepWhileSaving(benchmark::State& state) {
    const QImage& large = Picture({6000, 4000});
    const QString path = Folder().filePath("saving.jpg");
    std::atomic<bool> stop = false;
    std::thread saving([&] {
        while (!stop) {
            WriteJpegFile(path, large, kQuality, {}, {});
        }
    });
    Step(state, kSeedPanel, QSize(200, 140));
    stop = true;
    saving.join();
}

// --- curve: size, PSNR and SSIM at every quality, on the spare cores ------------------------
void Curve(benchmark::State& state, bool coarseOnly, bool scores) {
    const QImage& picture = Picture({6000, 4000});
    std::vector<int> qualities = CurveQualityOrder();
    if (coarseOnly) {
        qualities.resize(11);
    }
    for (auto _ : state) {
        QueueCurve({picture, {}, {}, qualities, scores, {}}, CurvePool(), {},
                   [](const QualityFigures&) {});
        CurvePool().waitForDone();
    }
}
// A slider step of the real panel while the whole curve of a 24 MP picture is computed.
void StepWhileCurveComputes(benchmark::State& state) {
    std::stop_source stop;
    QueueCurve({Picture({6000, 4000}), {}, {}, CurveQualityOrder(), false, {}}, CurvePool(),
               stop.get_token(), [](const QualityFigures&) {});
    Step(state, kSeedPanel, QSize(200, 140));
    stop.request_stop();
    CurvePool().waitForDone();
}

// What the libraries alone take for the same files.
void TurboJpegDecodeFile(benchmark::State& state) {
    const QString path = PictureFilePath({6000, 4000}, "JPEG");
    TjHandle decompressor = MakeDecompressor();
    QImage target(6000, 4000, QImage::Format_RGB32);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        tjDecompress2(decompressor.get(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                      bytes.size(), target.bits(), 6000, target.bytesPerLine(), 4000, TJPF_BGRX,
                      TJFLAG_ACCURATEDCT);
    }
}
// The same decode into a newly allocated picture, as opening a file needs one; timed.
double TurboJpegDecodeFreshTargetOnce(const QString& path) {
    static TjHandle decompressor = MakeDecompressor();
    const auto start = std::chrono::steady_clock::now();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    QImage target(6000, 4000, QImage::Format_RGB32);
    tjDecompress2(decompressor.get(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                  bytes.size(), target.bits(), 6000, target.bytesPerLine(), 4000, TJPF_BGRX,
                  TJFLAG_ACCURATEDCT);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}
double QtReadOnce(const QString& path) {
    QImageReader::setAllocationLimit(kPictureAllocationLimitMB);
    const auto start = std::chrono::steady_clock::now();
    QImageReader reader(path);
    benchmark::DoNotOptimize(reader.read().constBits());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

std::string Name(const char* group, const QString& detail) {
    return std::string(group) + "/" + detail.toStdString();
}
QString SizeName(const QSize& size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

void RegisterAll() {
    auto ms = [](benchmark::internal::Benchmark* b) {
        return b->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    for (const auto& [name, size] : kWholePictures) {
        ms(benchmark::RegisterBenchmark(Name("floor", name).c_str(), Floor, size));
    }
    // Pictures the size of the regions and of the visible parts of the step cases.
    for (const QSize size : {CodedRegionSize(QSize(1000, 700)), CodedRegionSize(QSize(1920, 1080)),
                             QSize(200, 140), QSize(44, 301), QSize(900, 1000)}) {
        ms(benchmark::RegisterBenchmark(Name("floor", SizeName(size)).c_str(), Floor, size));
    }
    for (const auto& [name, size] : {kWholePictures[3], kWholePictures[4]}) {
        for (const QSize region : {QSize(1000, 700), QSize(1920, 1080)}) {
            const std::string key = Name("region", SizeName(region) + "-" + name);
            benchmark::RegisterBenchmark(key.c_str(), Region, key, size, region)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
        }
    }
    for (const auto& [name, size] : kWholePictures) {
        ms(benchmark::RegisterBenchmark(Name("naive", name).c_str(), Naive, size))->MinTime(0.2);
    }
    ms(benchmark::RegisterBenchmark("naive/400x16000", Naive, QSize(400, 16000)))->MinTime(0.2);
    ms(benchmark::RegisterBenchmark("step/a", Step, kSeedPanel, QSize(200, 140)));
    ms(benchmark::RegisterBenchmark("step/b", Step, kSeedPanel, QSize(400, 16000)));
    ms(benchmark::RegisterBenchmark("step/c", Step, kLargePanel, QSize(900, 1000)));
    for (const auto& [name, size] : kWholePictures) {
        ms(benchmark::RegisterBenchmark(Name("step", QStringLiteral("d-") + name).c_str(), Step,
                                        kSeedPanel, size));
    }
    for (const auto& [key, format] : {std::pair<std::string, const char*>{"open/png-24MP", "PNG"},
                                      {"open/jpeg-24MP", "JPEG"}}) {
        benchmark::RegisterBenchmark(key.c_str(), Open, key, format)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->MinTime(1);
    }
    ms(benchmark::RegisterBenchmark("library/turbojpeg-decode-24MP", TurboJpegDecodeFile))
        ->MinTime(1);
    ms(benchmark::RegisterBenchmark("figures/24MP", Figures, QSize(6000, 4000)));
    ms(benchmark::RegisterBenchmark("step/a-while-figures-compute", StepWhileFiguresCompute));
    ms(benchmark::RegisterBenchmark("floor/955x1080", Floor, QSize(955, 1080)));
    ms(benchmark::RegisterBenchmark("curve/24MP", Curve, false, false))->Iterations(2);
    ms(benchmark::RegisterBenchmark("curve/coarse-24MP", Curve, true, false))->Iterations(3);
    ms(benchmark::RegisterBenchmark("curve/coarse-score-24MP", Curve, true, true))->Iterations(1);
    ms(benchmark::RegisterBenchmark("curve/score-24MP", Curve, false, true))->Iterations(1);
    ms(benchmark::RegisterBenchmark("score/24MP", Score))->MinTime(1);
    ms(benchmark::RegisterBenchmark("score/display-1170-24MP", ScoreOnDisplay))->MinTime(1);
    ms(benchmark::RegisterBenchmark("butteraugli/2MP", Butteraugli))->MinTime(1);
    ms(benchmark::RegisterBenchmark("lossless/24MP", Lossless))->MinTime(1);
    ms(benchmark::RegisterBenchmark("library/jpegtran-optimize-24MP", Jpegtran))->MinTime(1);
    ms(benchmark::RegisterBenchmark("batch/96-photos-one-thread", BatchOneThread))->Iterations(1);
    ms(benchmark::RegisterBenchmark("batch/96-photos", BatchAllCores))->Iterations(1);
    benchmark::RegisterBenchmark("target-size/24MP-444-optimize-progressive", TargetSize)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
    ms(benchmark::RegisterBenchmark("figures/24MP-444-optimize-progressive",
                                    FiguresCostlySettings));
    ms(benchmark::RegisterBenchmark("step/a-while-curve-computes", StepWhileCurveComputes));
    ms(benchmark::RegisterBenchmark("save/24MP", Save))->MinTime(1);
    ms(benchmark::RegisterBenchmark("library/turbojpeg-encode-and-write-24MP",
                                    TurboJpegEncodeAndWrite))
        ->MinTime(1);
    ms(benchmark::RegisterBenchmark("step/a-while-saving", StepWhileSaving));
    ms(benchmark::RegisterBenchmark("inspect/pan-24MP", Inspect, false));
    ms(benchmark::RegisterBenchmark("inspect/zoom-24MP", Inspect, true));
    RegisterTargetScore();
    RegisterBatchCjpeg();
    RegisterSmallest();
}

// Keeps each benchmark's time per iteration, in milliseconds, for the summary.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                ms[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

void PrintLine(const std::string& name, double value, double target, bool lessOrEqual,
               const std::string& more) {
    const bool ok = lessOrEqual ? value <= target : value >= target;
    std::printf("%s value=%.3f target=%.3f cmp=%s ok=%s%s%s\n", name.c_str(), value, target,
                lessOrEqual ? "le" : "ge", ok ? "yes" : "no", more.empty() ? "" : " ",
                more.c_str());
}

std::string Ms(const char* key, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s=%.3f", key, value);
    return text;
}

namespace {

// Milliseconds per iteration by benchmark name; NaN (so every target fails) when one is missing.
class Timings {
public:
    explicit Timings(std::map<std::string, double> ms) : ms_(std::move(ms)) {}
    double operator[](const std::string& name) const {
        const auto found = ms_.find(name);
        return found == ms_.end() ? std::nan("") : found->second;
    }

private:
    std::map<std::string, double> ms_;
};

void PrintSummary(const Timings& t, double peakMB, double curvePeakMB, double scoredCurvePeakMB) {
    std::printf("\n== targets\n");
    const std::pair<const char*, QSize> pictures[] = {{"24MP", {6000, 4000}},
                                                      {"100MP", {12288, 8192}}};
    for (const auto& [picture, pictureSize] : pictures) {
        for (const QSize region : {QSize(1000, 700), QSize(1920, 1080)}) {
            const std::string name = SizeName(region).toStdString() + "-" + picture;
            const QSize coded = CodedRegionSize(region);
            const double r = t["region/" + name];
            const double f = PairedFloorMs("region/" + name);
            const double whole = t[std::string("floor/") + picture];
            // Against a whole picture the size of what is coded, margin included, timed in
            // turn with the region's.
            PrintLine("region-" + name, r / f, 1.1, true,
                      Ms("region_ms", r) + " " + Ms("floor_ms", f) +
                          " coded=" + SizeName(coded).toStdString());
            if (std::string(picture) == "24MP") {
                const double pixelRatio = double(pictureSize.width()) * pictureSize.height() /
                                          (double(coded.width()) * coded.height());
                PrintLine("region-vs-whole-" + name, whole / r, 0.8 * pixelRatio, false,
                          Ms("region_ms", r) + " " + Ms("whole_ms", whole) + " " +
                              Ms("pixel_ratio", pixelRatio));
            }
        }
    }
    const std::pair<const char*, const char*> steps[] = {
        {"a", "200x140"}, {"b", "44x301"}, {"c", "900x1000"}};
    for (const auto& [step, visible] : steps) {
        const double s = t[std::string("step/") + step];
        const double f = t[std::string("floor/") + visible];
        PrintLine(std::string("step-") + step, s, 1.2 * f + 0.5, true,
                  Ms("floor_ms", f) + " visible=" + visible);
    }
    PrintLine("step-b-vs-naive", t["naive/400x16000"] / t["step/b"], 20, false,
              Ms("naive_ms", t["naive/400x16000"]) + " " + Ms("step_ms", t["step/b"]));
    for (const auto& [name, size] : kWholePictures) {
        PrintLine(std::string("step-d-") + name, t[std::string("step/d-") + name], 1.0, true,
                  Ms("naive_ms", t[std::string("naive/") + name]));
    }
    // Opening can only add to the libraries' own decoding: a JPEG into a new picture, a PNG
    // through Qt's reader (zlib's inflate is the bound).
    // Against the library's reading of the same files, timed in turn with the openings.
    PrintLine("open-jpeg-24MP", t["open/jpeg-24MP"] / PairedFloorMs("open/jpeg-24MP"), 1.1, true,
              Ms("open_ms", t["open/jpeg-24MP"]) + " " +
                  Ms("turbojpeg_fresh_target_ms", PairedFloorMs("open/jpeg-24MP")) + " " +
                  Ms("turbojpeg_reused_target_ms", t["library/turbojpeg-decode-24MP"]));
    PrintLine("open-png-24MP", t["open/png-24MP"] / PairedFloorMs("open/png-24MP"), 1.05, true,
              Ms("open_ms", t["open/png-24MP"]) + " " +
                  Ms("qt_ms", PairedFloorMs("open/png-24MP")));
    PrintLine("figures-24MP", t["figures/24MP"] / t["floor/24MP"], 1.3, true,
              Ms("figures_ms", t["figures/24MP"]) + " " + Ms("floor_ms", t["floor/24MP"]));
    PrintLine("step-a-while-figures-compute", t["step/a-while-figures-compute"],
              1.2 * t["floor/200x140"] + 0.5, true, Ms("floor_ms", t["floor/200x140"]));
    PrintLine("curve-24MP", t["curve/24MP"] / t["floor/24MP"], 8, true,
              Ms("curve_ms", t["curve/24MP"]) + " " + Ms("floor_ms", t["floor/24MP"]));
    PrintLine("curve-coarse-24MP", t["curve/coarse-24MP"] / t["floor/24MP"], 1.5, true,
              Ms("curve_ms", t["curve/coarse-24MP"]) + " " + Ms("floor_ms", t["floor/24MP"]));
    PrintLine("score-24MP", t["score/24MP"] / t["floor/24MP"], 3, true,
              Ms("floor_ms", t["floor/24MP"]));
    PrintLine("score-display-1170-24MP", t["score/display-1170-24MP"] / t["floor/24MP"], 0.5, true,
              Ms("score_display_ms", t["score/display-1170-24MP"]) + " " +
                  Ms("floor_ms", t["floor/24MP"]));
    PrintLine("butteraugli-2MP", t["butteraugli/2MP"] / t["floor/2MP"], 40, true,
              Ms("butteraugli_ms", t["butteraugli/2MP"]) + " " + Ms("floor_ms", t["floor/2MP"]));
    PrintLine("curve-coarse-score-24MP", t["curve/coarse-score-24MP"] / t["floor/24MP"], 25, true,
              Ms("floor_ms", t["floor/24MP"]));
    PrintLine("curve-score-24MP", t["curve/score-24MP"] / t["floor/24MP"], 150, true,
              Ms("floor_ms", t["floor/24MP"]));
    PrintLine("lossless-24MP", t["lossless/24MP"] / t["library/jpegtran-optimize-24MP"], 1.1, true,
              Ms("jpegtran_ms", t["library/jpegtran-optimize-24MP"]));
    // Wall time against the photos' CPU time in that run shared out over the cores: how busy
    // the batch keeps them. Beside it, against the one-thread time shared out (cores that
    // share their units run each thread slower when all are busy).
    PrintLine("batch-96-photos", t["batch/96-photos"] / (batchCpuMs / WorkerThreads()), 1.15, true,
              Ms("cpu_ms", batchCpuMs) + " " +
                  Ms("vs_one_thread",
                     t["batch/96-photos"] / (t["batch/96-photos-one-thread"] / WorkerThreads())) +
                  " " + Ms("one_thread_ms", t["batch/96-photos-one-thread"]));
    // The command against itself with the default settings, timed in turn.
    const TargetSizeTimes& costly = targetSizeCostlyMs;
    const TargetSizeTimes& plain = targetSizePlainMs;
    PrintLine("target-size-24MP-444-optimize-progressive", costly.Ms() / plain.Ms(), 1.5, true,
              Ms("target_size_ms", plain.Ms()) + " " + Ms("costly_ms", costly.Ms()) + " " +
                  Ms("read_ms", plain.readMs) + " " +
                  Ms("search_ratio", costly.searchMs / plain.searchMs));
    PrintLine("figures-24MP-444-optimize-progressive",
              t["figures/24MP-444-optimize-progressive"] / t["figures/24MP"], 1.5, true,
              Ms("figures_ms", t["figures/24MP"]));
    PrintLine("step-a-while-curve-computes", t["step/a-while-curve-computes"],
              1.2 * t["floor/200x140"] + 0.5, true, Ms("floor_ms", t["floor/200x140"]));
    PrintLine("save-24MP", t["save/24MP"] / t["library/turbojpeg-encode-and-write-24MP"], 1.1, true,
              Ms("save_ms", t["save/24MP"]) + " " +
                  Ms("turbojpeg_encode_write_ms", t["library/turbojpeg-encode-and-write-24MP"]));
    PrintLine("step-a-while-saving", t["step/a-while-saving"], 1.2 * t["floor/200x140"] + 0.5, true,
              Ms("floor_ms", t["floor/200x140"]));
    // A viewport of the 1920 x 1080 panel shows at most 955 x 1080 picture pixels (100 %).
    const double inspectBound = 1.5 * (1.2 * t["floor/955x1080"] + 0.5);
    for (const char* step : {"pan", "zoom"}) {
        PrintLine(std::string("inspect-") + step + "-24MP",
                  t[std::string("inspect/") + step + "-24MP"], inspectBound, true,
                  Ms("floor_ms", t["floor/955x1080"]));
    }
    const double pixelsMB = 6000.0 * 4000 * 4 / 1e6;
    PrintLine("peak-memory-24MP", peakMB > 0 ? peakMB : std::nan(""), 2.5 * pixelsMB + 80, true,
              "unit=MB");
    // Computing the curve may add at most twice the picture's 32-bit pixels.
    PrintLine("peak-memory-curve-24MP", curvePeakMB > 0 && peakMB > 0 ? curvePeakMB : std::nan(""),
              peakMB + 2 * pixelsMB, true, "unit=MB");
    PrintLine("peak-memory-curve-score-24MP",
              scoredCurvePeakMB > 0 && curvePeakMB > 0 ? scoredCurvePeakMB : std::nan(""),
              1.5 * curvePeakMB, true, "unit=MB");
    PrintTargetScoreSummary();
}

double PeakResidentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1000.0; // kB
        }
    }
    return 0;
}

// Peak memory of a process that only opens and shows the 24 MP picture, and, with `curve`,
// then computes its whole quality curve.
int MeasurePeakMemory(bool curve, bool scores = false) {
    ShownPanel shown(kLargePanel);
    shown.panel->SetImageFilePath(QString::fromLocal8Bit(qgetenv("JPEGQUALITY_PEAK_FILE")));
    shown.panel->repaint();
    shown.WaitUntilRead();
    for (quint32 quality = 10; quality < 20; ++quality) {
        shown.panel->SetJPEGQuality(quality);
        shown.panel->repaint();
    }
    if (curve) {
        QueueCurve({shown.panel->ShownPicture().pixels, {}, {}, CurveQualityOrder(), scores, {}},
                   CurvePool(), {}, [](const QualityFigures&) {});
        CurvePool().waitForDone();
    }
    std::printf("%.1f\n", PeakResidentMB());
    return 0;
}

double PeakMemoryOfChildProcess(const char* self, const char* what = "--peak-memory") {
    const QString path = PictureFilePath({6000, 4000}, "PNG");
    const QString command =
        QStringLiteral("JPEGQUALITY_PEAK_FILE='%1' '%2' %3").arg(path, self, what);
    FILE* child = popen(command.toLocal8Bit().constData(), "r");
    double mb = 0;
    if (child && std::fscanf(child, "%lf", &mb) != 1) {
        mb = 0;
    }
    if (child) {
        pclose(child);
    }
    return mb;
}

} // namespace

int main(int argc, char** argv) {
    GiveLargeBuffersBack(); // as the program does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--peak-memory") {
        return MeasurePeakMemory(false);
    }
    if (argc > 1 && std::string(argv[1]) == "--peak-memory-curve") {
        return MeasurePeakMemory(true);
    }
    if (argc > 1 && std::string(argv[1]) == "--peak-memory-batch") {
        return MeasureBatchPeakMemory();
    }
    if (argc > 1 && std::string(argv[1]) == "--peak-memory-curve-score") {
        return MeasurePeakMemory(true, true);
    }
    if (argc > 1 && std::string(argv[1]) == "--peak-memory-smallest") {
        MeasureSmallestPeakMemory(qEnvironmentVariable("JPEGQUALITY_PEAK_FILE"));
        std::printf("%.1f\n", PeakResidentMB());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    RegisterAll();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const Timings timings(reporter.ms);
    const double curvePeakMB = PeakMemoryOfChildProcess(argv[0], "--peak-memory-curve");
    PrintSummary(timings, PeakMemoryOfChildProcess(argv[0]), curvePeakMB,
                 PeakMemoryOfChildProcess(argv[0], "--peak-memory-curve-score"));
    PrintSmallestSummary(timings["floor/24MP"], timings["floor/2MP"], curvePeakMB,
                         PeakMemoryOfChildProcess(argv[0], "--peak-memory-smallest"));
    PrintBatchCjpegSummary(BatchPeakMemoryMB(argv[0]));
    benchmark::Shutdown();
    return 0;
}
