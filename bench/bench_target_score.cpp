#include "BenchParts.h"

#include "PerceptualScore.h"
#include "QualityRule.h"
#include "WorkerPools.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

// --- target-score: the lowest quality scoring 80 on a 24 MP picture, against a bisection of
// seven steps made with cjpeg and djpeg and our own score of each step's file -------------------

namespace {

constexpr double kTarget = 80;

struct TargetScoreRun {
    double wallMs = 0, cpuMs = 0;
    int quality = -1;
};
TargetScoreRun ours, bisection; // per iteration

// The CPU time of this process and of the children it waited for.
double CpuMs() {
    const auto ms = [](const rusage& usage) {
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    };
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return ms(self) + ms(children);
}

// Times `search` (which gives the quality found) into `run`, as manual time.
template <typename Search>
void Timed(benchmark::State& state, TargetScoreRun& run, const Search& search) {
    using Clock = std::chrono::steady_clock;
    TargetScoreRun sum;
    for (auto _ : state) {
        const double cpu = CpuMs();
        const auto start = Clock::now();
        sum.quality = search();
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(wall / 1e3);
        sum.wallMs += wall;
        sum.cpuMs += CpuMs() - cpu;
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    run = {sum.wallMs / n, sum.cpuMs / n, sum.quality};
}

void TargetScore(benchmark::State& state) {
    const QImage& picture = Picture({6000, 4000});
    Timed(state, ours, [&] {
        // As the command line asks: looking above the answer for qualities short again.
        const QualityChoice choice =
            ChooseQuality(picture, {}, {QualityRule::Kind::MinScore, kTarget, {}, {}, true},
                          GeneralPool(), {}, {}, false);
        return choice.outcome == QualityChoice::Outcome::Chosen ? choice.figures.quality : -1;
    });
}

// The same search as a script makes it: each step's file by cjpeg, decoded by djpeg, scored.
void TargetScoreBisection(benchmark::State& state) {
    const QImage& picture = Picture({6000, 4000});
    QTemporaryDir folder;
    const QString source = folder.filePath("picture.ppm");
    picture.convertToFormat(QImage::Format_RGB888).save(source, "PPM");
    const QString file = folder.filePath("step.jpg"), decoded = folder.filePath("step.ppm");
    Timed(state, bisection, [&] {
        int low = -1, high = 101;
        while (high - low > 1) {
            const int quality = (low + high) / 2;
            const QString command = QStringLiteral("cjpeg -baseline -quality %1 -outfile '%2' '%3' "
                                                   "&& djpeg -outfile '%4' '%2'")
                                        .arg(quality)
                                        .arg(file, source, decoded);
            if (std::system(command.toLocal8Bit().constData()) != 0) {
                return -1;
            }
            const QImage copy = QImage(decoded).convertToFormat(QImage::Format_RGB32);
            const auto score = ComputePerceptualScore(picture, copy, GeneralPool());
            (score && score->score >= kTarget ? high : low) = quality;
        }
        return high <= 100 ? high : -1;
    });
}

} // namespace

void RegisterTargetScore() {
    using Run = void (*)(benchmark::State&);
    for (const auto& [name, run] :
         {std::pair<const char*, Run>{"target-score/80-24MP", TargetScore},
          {"target-score/80-24MP-cjpeg-bisection", TargetScoreBisection}}) {
        benchmark::RegisterBenchmark(name, run)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
}

void PrintTargetScoreSummary() {
    const std::string more = Ms("cpu_ms", ours.cpuMs) + " " + Ms("wall_ms", ours.wallMs) + " " +
                             Ms("bisection_cpu_ms", bisection.cpuMs) + " " +
                             Ms("bisection_wall_ms", bisection.wallMs) +
                             " quality=" + std::to_string(ours.quality) +
                             " bisection_quality=" + std::to_string(bisection.quality);
    // The same answer, for at most the CPU time and less than half the wall time.
    const bool same = ours.quality >= 0 && ours.quality == bisection.quality;
    PrintLine("target-score-80-24MP-cpu", same ? ours.cpuMs / bisection.cpuMs : std::nan(""), 1.0,
              true, more);
    PrintLine("target-score-80-24MP-wall", same ? ours.wallMs / bisection.wallMs : std::nan(""),
              0.4, true, more);
}
