#include "BenchParts.h"

#include "BatchCoding.h"
#include "WorkerPools.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// --- batch-96-photos-cjpeg: 96 photos of 6 to 12 MP at quality 80, seven at a time, the CSV's
// score included, against cjpeg coding the same files seven at a time --------------------------

namespace {

constexpr int kFilesAtATime = 7;
constexpr int kPhotos = 96;

double oursMs = 0, cjpegMs = 0;

constexpr const char* kFolderVariable = "JPEGQUALITY_BATCH_FOLDER";

// Eight photos of 6 to 12 MP, as BMP files both programs read; 96 names for them. The process
// measuring the batch's memory is given the folder made already.
QString PhotoFolder() {
    if (qEnvironmentVariableIsSet(kFolderVariable)) {
        return qEnvironmentVariable(kFolderVariable);
    }
    static QTemporaryDir folder;
    static const bool made = [] {
        const QSize sizes[] = {{3000, 2000}, {3264, 2448}, {4000, 3000}, {3456, 2304},
                               {4240, 2832}, {3200, 2000}, {3600, 2400}, {4000, 2667}};
        int i = 0;
        for (const QSize size : sizes) {
            Picture(size).save(folder.filePath(QStringLiteral("photo%1.bmp").arg(i++)), "BMP");
        }
        return true;
    }();
    (void)made;
    return folder.path();
}

std::vector<BatchItem> Items() {
    const QDir folder(PhotoFolder());
    folder.mkpath("ours");
    std::vector<BatchItem> items;
    for (int i = 0; i < kPhotos; ++i) {
        const QString source = folder.filePath(QStringLiteral("photo%1.bmp").arg(i % 8));
        items.push_back({source, folder.filePath(QStringLiteral("ours/p%1.jpg").arg(i)),
                         QStringLiteral("photo%1.bmp").arg(i % 8), false});
    }
    return items;
}

BatchRule QualityEighty() {
    BatchRule rule;
    rule.kind = BatchRule::Kind::Quality;
    rule.value = 80;
    rule.skipLarger = false;
    rule.replaceExisting = true; // each run writes over the files of the run before
    return rule;
}

// As the command line runs `--quality 80 -j 7`: a file a thread, helpers on the general pool.
void RunOurs() {
    const std::vector<BatchItem> items = Items();
    QThreadPool files;
    files.setMaxThreadCount(kFilesAtATime);
    PoolTasks tasks(files);
    for (const BatchItem& item : items) {
        tasks.Start([&item] { CodeBatchItem(item, QualityEighty(), GeneralPool()); });
    }
    tasks.Wait();
}

template <typename Run> double WallMs(const Run& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void Ours(benchmark::State& state) {
    Items(); // the photos made before the clock starts
    for (auto _ : state) {
        oursMs = WallMs(RunOurs);
        state.SetIterationTime(oursMs / 1e3);
    }
}

void Cjpeg(benchmark::State& state) {
    const QString folder = PhotoFolder();
    QDir(folder).mkpath("cjpeg");
    // 96 runs of cjpeg, seven at a time, each file to its own output.
    const QString command =
        QStringLiteral("cd '%1' && for i in $(seq 0 %2); do echo $i; done | xargs -P %3 -I{} "
                       "sh -c 'cjpeg -quality 80 -outfile cjpeg/p{}.jpg photo$(({} % 8)).bmp'")
            .arg(folder)
            .arg(kPhotos - 1)
            .arg(kFilesAtATime);
    for (auto _ : state) {
        cjpegMs = WallMs([&] {
            if (std::system(command.toLocal8Bit().constData()) != 0) {
                state.SkipWithError("cjpeg failed");
            }
        });
        state.SetIterationTime(cjpegMs / 1e3);
    }
}

} // namespace

void RegisterBatchCjpeg() {
    for (const auto& [name, run] :
         {std::pair<const char*, void (*)(benchmark::State&)>{"batch/96-large-photos", Ours},
          {"batch/96-large-photos-cjpeg", Cjpeg}}) {
        benchmark::RegisterBenchmark(name, run)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
}

double BatchPeakMemoryMB(const char* self) {
    const QString command =
        QStringLiteral("%1='%2' '%3' --peak-memory-batch")
            .arg(QString::fromLatin1(kFolderVariable), PhotoFolder(), QString::fromLocal8Bit(self));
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

int MeasureBatchPeakMemory() {
    RunOurs();
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::printf("%.1f\n", std::stod(line.substr(6)) / 1000.0); // kB
        }
    }
    return 0;
}

void PrintBatchCjpegSummary(double peakMB) {
    PrintLine("batch-96-photos-cjpeg", oursMs / cjpegMs, 1.2, true,
              Ms("ours_ms", oursMs) + " " + Ms("cjpeg_ms", cjpegMs) + " files_at_a_time=7");
    PrintLine("peak-memory-batch-96-photos", peakMB > 0 ? peakMB : std::nan(""), 400, true,
              "unit=MB files_at_a_time=7");
}
