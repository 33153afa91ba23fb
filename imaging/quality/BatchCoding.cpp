#include "BatchCoding.h"

#include "CurveTargets.h"
#include "CurveTasks.h"
#include "PictureFiles.h"
#include "QualityFigures.h"
#include "SizeTarget.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <numeric>

std::vector<BatchItem> FindBatchPictures(
    const QStringList& given, bool recursive,
    const std::function<QString(const QString& source, const QString& relative)>& output) {
    std::vector<BatchItem> items;
    for (const QString& path : given) {
        if (!QFileInfo(path).isDir()) {
            items.push_back({path, output(path, QFileInfo(path).fileName())});
            continue;
        }
        QStringList found;
        QDirIterator files(path, PictureNamePatterns(), QDir::Files,
                           recursive ? QDirIterator::Subdirectories
                                     : QDirIterator::NoIteratorFlags);
        while (files.hasNext()) {
            found << files.next();
        }
        found.sort();
        const QDir folder(QFileInfo(path).absoluteFilePath());
        for (const QString& file : found) {
            items.push_back(
                {file, output(file, folder.relativeFilePath(QFileInfo(file).absoluteFilePath()))});
        }
    }
    return items;
}

int BatchCurveThreads(int left, int threads) {
    return std::max(1, threads / std::max(1, left));
}

BatchResult CodeBatchItem(const BatchItem& item, const BatchRule& rule, std::stop_token stop,
                          int curveThreads) {
    using Outcome = BatchResult::Outcome;
    BatchResult result;
    result.output = item.output;
    result.bytesIn = QFileInfo(item.source).size();
    const auto ended = [&result](Outcome outcome) {
        result.outcome = outcome;
        return result;
    };
    if (stop.stop_requested()) {
        return ended(Outcome::Stopped);
    }
    JpegMetadata source;
    const QImage pixels = FlattenOntoWhite(LoadPicture(item.source, &source, &result.problem));
    if (pixels.isNull()) {
        return ended(Outcome::Unreadable);
    }
    const JpegMetadata metadata = MetadataToSave(source, rule.keepMetadata);
    result.sourceQuality = EstimateJpegQuality(item.source);
    std::optional<QualityFigures> chosen;
    using Kind = BatchRule::Kind;
    if (rule.kind == Kind::Quality) {
        chosen =
            ComputeQualityFigures(pixels, qRound(rule.value), rule.settings, metadata, stop, true);
    } else if (rule.kind == Kind::MaxBytes) { // the sizes alone
        const auto found = FindQualityWithin(pixels, rule.settings, metadata, qint64(rule.value),
                                             curveThreads, {}, stop);
        if (stop.stop_requested()) {
            return ended(Outcome::Stopped);
        }
        if (!found) {
            return ended(Outcome::NotCodable);
        }
        if (!found->within) {
            return ended(Outcome::Unreachable);
        }
        chosen = ComputeQualityFigures(pixels, found->within->quality, rule.settings, metadata,
                                       stop, true);
    } else {
        std::vector<int> qualities(101);
        std::iota(qualities.begin(), qualities.end(), 0);
        const bool scores = rule.kind == Kind::MinScore || rule.kind == Kind::MinWorstTile;
        std::vector<QualityFigures> curve;
        for (const auto& point : ComputeCurve({pixels, rule.settings, metadata, qualities, scores},
                                              curveThreads, {}, stop)) {
            if (stop.stop_requested()) {
                return ended(Outcome::Stopped);
            }
            if (!point) {
                return ended(Outcome::NotCodable);
            }
            curve.push_back(*point);
        }
        const std::optional<int> quality =
            rule.kind == Kind::MinSsim
                ? LowestQualityReaching(curve, rule.value)
                : LowestQualityReaching(curve, rule.value,
                                        rule.kind == Kind::MinScore ? Measure::Score
                                                                    : Measure::WorstTile);
        if (!quality) {
            return ended(Outcome::Unreachable);
        }
        chosen = curve[size_t(*quality)];
        if (!chosen->score) {
            chosen = ComputeQualityFigures(pixels, *quality, rule.settings, metadata, stop, true);
        }
    }
    if (stop.stop_requested()) {
        return ended(Outcome::Stopped);
    }
    if (!chosen) {
        return ended(Outcome::NotCodable);
    }
    result.quality = chosen->quality;
    result.bytesOut = chosen->bytes;
    result.score = chosen->score;
    result.output.replace(QStringLiteral("{Q}"), QString::number(result.quality));
    if (SameFile(item.source, result.output) && !rule.overwriteInput) {
        return ended(Outcome::SameFile);
    }
    QDir().mkpath(QFileInfo(result.output).absolutePath());
    if (rule.skipLarger && result.bytesOut >= result.bytesIn) {
        if (!rule.copyWhenLarger) {
            return ended(Outcome::Skipped);
        }
        QFile file(item.source);
        result.written = file.open(QIODevice::ReadOnly)
                             ? WriteFileAtomically(result.output, file.readAll())
                             : JpegWriteResult{false, 0, JpegWriteResult::Problem::CannotWrite,
                                               file.errorString()};
        if (!result.written.written) {
            return ended(Outcome::NotWritten);
        }
        result.bytesOut = result.written.bytes;
        return ended(Outcome::Copied);
    }
    result.written = WriteJpegFile(result.output, pixels, result.quality, rule.settings, metadata);
    if (!result.written.written) {
        return ended(Outcome::NotWritten);
    }
    result.bytesOut = result.written.bytes;
    return ended(Outcome::Written);
}
