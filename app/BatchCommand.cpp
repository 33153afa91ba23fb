#include "BatchCommand.h"

#include "BatchCoding.h"
#include "OutputRecord.h"
#include "Printed.h"
#include "ProblemWords.h"
#include "QuitSignals.h"
#include "WorkerPools.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

namespace {

QString OutputFor(const Request& request, const QString& source, const QString& relative) {
    const QFileInfo file(source);
    if (request.outputDir.isEmpty()) {
        return file.dir().filePath(file.completeBaseName() + request.suffix +
                                   QStringLiteral(".jpg"));
    }
    const QFileInfo inside(relative); // where it lay under the folder given
    return QDir::cleanPath(QDir(request.outputDir)
                               .filePath(QDir(inside.path())
                                             .filePath(inside.completeBaseName() + request.suffix +
                                                       QStringLiteral(".jpg"))));
}

// Butteraugli's columns: asked for, or what the rule measures anyway.
bool WithButteraugli(const Request& request) {
    return request.butteraugli || request.mode == Mode::TargetButteraugli;
}

BatchRule RuleOf(const Request& request) {
    BatchRule rule;
    static_cast<QualityRule&>(rule) = request.Rule();
    rule.keepMetadata = request.keepMetadata;
    rule.skipLarger = request.skipLarger;
    rule.overwriteInput = request.overwriteInput;
    rule.replaceExisting = request.overwrite;
    rule.withButteraugli = WithButteraugli(request);
    rule.smallest = request.smallest;
    return rule;
}

QString OutcomeOf(const BatchResult& result) {
    using Outcome = BatchResult::Outcome;
    switch (result.outcome) {
    case Outcome::Written: // a larger file only where --skip-larger was not asked for
        return result.bytesOut > result.bytesIn ? QStringLiteral("ok, larger than the source")
                                                : QStringLiteral("ok");
    case Outcome::Skipped:
        return QStringLiteral("skipped: not smaller than the source");
    case Outcome::Copied:
        return QStringLiteral("copied: not smaller than the source");
    case Outcome::Unreadable:
        return InEnglish(result.problem);
    case Outcome::SameFile:
        return QStringLiteral("the output is the picture read (add --overwrite-input)");
    case Outcome::NotCodable:
        return NotCodableWords();
    case Outcome::Unreachable:
        return QStringLiteral("no quality meets the target");
    case Outcome::NotWritten:
        return InEnglish(result.written);
    case Outcome::NameTaken:
        return QStringLiteral("not written: an earlier file of this batch has this output");
    case Outcome::Exists:
        return QStringLiteral("not written: a file is there already (--overwrite replaces it)");
    case Outcome::OwnOutput:
        return QStringLiteral("left out: a file of this batch's naming, not a source");
    case Outcome::Stopped:
        break;
    }
    return QStringLiteral("stopped");
}

// A file made from a damaged source says so after its outcome, as the single file's warning.
QString StatusOf(const BatchResult& result) {
    return result.FromDamagedSource()
               ? OutcomeOf(result) + QStringLiteral(", from a damaged source") +
                     (result.problem.message.isEmpty()
                          ? QString()
                          : QStringLiteral(" (%1)").arg(result.problem.message))
               : OutcomeOf(result);
}

// How the smallest file was made, in its row: "422 optimize progressive klein chroma-q=83
// trellis".
QString SettingsColumn(const FileRecipe& recipe) {
    const JpegSettings& settings = recipe.settings;
    QStringList words{QString::fromLatin1(ModeOf(settings.subsampling).optionName)};
    if (settings.optimizeHuffman) {
        words << QStringLiteral("optimize");
    }
    if (settings.progressive) {
        words << QStringLiteral("progressive");
    }
    words << QString::fromLatin1(InfoOf(recipe.tables).optionName);
    if (recipe.chromaQuality != recipe.quality) {
        words << QStringLiteral("chroma-q=%1").arg(recipe.chromaQuality);
    }
    if (recipe.levels.trellis) {
        words << QStringLiteral("trellis");
    }
    return words.join(' ');
}

// A file's row: file,output,quality,bytes_in,bytes_out,ssimulacra2,status,source_quality; with
// `butteraugli` butteraugli_max,butteraugli_3norm; with `smallest` the settings chosen.
Record BatchRecord(const BatchItem& item, const BatchResult& result, bool butteraugli,
                   bool smallest) {
    const bool coded = result.quality >= 0;
    const auto empty = FieldValue();
    const auto decimal = [&](const std::optional<double>& value, int places) {
        return value ? FieldValue(Decimal{*value, places}) : empty;
    };
    Record record{
        {"file", item.source},
        {"output", result.output},
        {"quality", coded ? FieldValue(qint64(result.quality)) : empty},
        {"bytes_in", result.bytesIn},
        {"bytes_out", coded ? FieldValue(result.bytesOut) : empty},
        {"ssimulacra2", decimal(result.score, 4)},
        {"status", StatusOf(result)},
        // A JPEG source's own quality from its tables: exact, or the nearest.
        {"source_quality", result.sourceQuality ? FieldValue(Estimate{result.sourceQuality->quality,
                                                                      result.sourceQuality->exact})
                                                : empty},
    };
    if (butteraugli) { // at the end, after the columns a script may count on
        record.push_back({"butteraugli_max", decimal(result.butteraugliMax, 6)});
        record.push_back({"butteraugli_3norm", decimal(result.butteraugliNorm3, 6)});
    }
    if (smallest) {
        record.push_back({"settings", coded ? FieldValue(SettingsColumn(result.recipe)) : empty});
    }
    return record;
}

} // namespace

int RunBatch(const Request& request, std::FILE* out, std::FILE* err) {
    // What this batch's naming writes, in this run or an earlier one, is never read.
    const std::vector<BatchItem> items = FindBatchPictures(
        request.pictures, request.recursive,
        [&](const QString& source, const QString& relative) {
            return OutputFor(request, source, relative);
        },
        OwnOutputs(QStringLiteral("{stem}") + request.suffix + QStringLiteral(".jpg"),
                   request.outputDir));
    if (items.empty()) {
        std::fprintf(err, "jpeg-quality: no pictures found\n");
        return 1;
    }
    RecordPrinter printer(out, request.json);
    printer.PrintHeader(BatchRecord({}, {}, WithButteraugli(request), request.smallest));
    std::fflush(out);
    const BatchRule rule = RuleOf(request);
    std::vector<BatchResult> results(items.size());
    size_t done = 0;
    QMutex mutex;
    // SIGTERM, SIGINT or SIGHUP stop the batch: files not yet written are dropped whole, every
    // file written keeps its row.
    StopOnQuitSignals quit;
    // Each file on a thread of the batch's pool (many small files keep every core busy), their
    // curves and figures sharing the general pool's threads.
    BatchPool().setMaxThreadCount(request.jobs > 0 ? request.jobs : WorkerThreads());
    BatchPool().setThreadPriority(QThread::InheritPriority); // the program's only work here
    // Every output claimed before any is written: two files never write to one.
    BatchOutputs outputs;
    const std::vector<bool> taken = ClaimNamedOutputs(items, outputs);
    PoolTasks files(BatchPool());
    for (size_t i = 0; i < items.size(); ++i) {
        files.Start([&, i] {
            BatchResult result =
                taken[i] ? TakenOutput(items[i])
                         : CodeBatchItem(items[i], rule, GeneralPool(), quit.Token(), {}, &outputs);
            const QMutexLocker lock(&mutex);
            results[i] = std::move(result);
            ++done;
            // Each row as soon as its file is done (written, or not), so that the record is
            // whole whenever the batch is stopped; the progress line is cleared first, so that
            // no row is glued to it on a terminal.
            if (request.progress) {
                std::fputs("\r\033[K", err);
                std::fflush(err);
            }
            printer.Print(
                BatchRecord(items[i], results[i], WithButteraugli(request), request.smallest));
            std::fflush(out);
            if (request.progress) {
                std::fprintf(err, "\rjpeg-quality: %zu/%zu files", done, items.size());
                std::fflush(err);
            }
        });
    }
    files.Wait();
    if (request.progress) {
        std::fputs("\r\033[K", err);
    }
    if (const int signal = quit.Signal(); signal != 0) {
        return 128 + signal; // as a shell reports a program its signal ended
    }
    for (const BatchResult& result : results) {
        if (result.Failed()) {
            return 1;
        }
    }
    return 0;
}
