/*
 * Turns the paths a user gives into batch items and codes each item into one JPEG, with a result
 * telling how it ended. FindBatchPictures lists the items, and a test such as the one OwnOutputs
 * builds marks those the batch's own naming made. Output names are kept apart through one shared
 * BatchOutputs: ClaimNamedOutputs takes the names known in full before coding starts, while
 * CodeBatchItem takes a name with "{Q}" once its quality is known. TakenOutput makes the result of
 * an item that lost its name in the first round.
 */
#include "BatchCoding.h"

#include "FileNames.h"
#include "JpegFileScore.h"
#include "JpegLimits.h"
#include "PictureFiles.h"
#include "SmallestFile.h"
#include "WorkerPools.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The entries under `folder` named as pictures, by their paths: files, and what stands where
// a file might (FIFOs, devices, broken links), each to get its row; the folders in it when
// `recursive` (not followed through links).
void FindNamedPictures(const QString& folder, bool recursive, QStringList& found) {
    for (const QString& name : FolderEntries(folder)) {
        const QString path = folder.endsWith('/') ? folder + name : folder + '/' + name;
        // Asked about the entry itself first, so that a link to a folder shows up as a link and is
        // not descended into; links that lead back up the tree therefore cannot make the recursion
        // endless.
        const std::optional<FileKind> itself = KindOfFile(path, false);
        if (!itself) {
            continue;
        }
        if (itself->folder) {
            if (recursive) {
                FindNamedPictures(path, recursive, found);
            }
            continue;
        }
        // Links are resolved only here. A broken one has no target and so passes the folder test
        // below, and is listed if its name matches; a link to a folder is dropped, recursive or
        // not.
        const std::optional<FileKind> target = itself->link ? KindOfFile(path) : itself;
        if ((target && target->folder) || !QDir::match(PictureNamePatterns(), ShownName(name))) {
            continue;
        }
        found << path;
    }
}

} // namespace

std::vector<BatchItem> FindBatchPictures(
    const QStringList& given, bool recursive,
    const std::function<QString(const QString& source, const QString& relative)>& output,
    const std::function<bool(const QString& path)>& ownOutput) {
    std::vector<BatchItem> items;
    const auto own = [&ownOutput](const QString& path) { return ownOutput && ownOutput(path); };
    for (const QString& path : given) {
        // A path of which no kind is known, such as a missing file, stays an item, so it ends with
        // a result of its own instead of vanishing from the batch.
        if (const auto kind = KindOfFile(path); !kind || !kind->folder) {
            const QString name = QFileInfo(path).fileName();
            items.push_back({path, output(path, name), name, own(path)});
            continue;
        }
        QStringList found;
        FindNamedPictures(path, recursive, found);
        // The order matters beyond display: ClaimNamedOutputs goes through the items in sequence,
        // so of two pictures with the same output the earlier one gets it.
        found.sort();
        const QDir folder(QFileInfo(path).absoluteFilePath());
        for (const QString& file : found) {
            // Both sides are made absolute, so a folder given relative to the working directory
            // works too: "shots/a/b.png" found under "shots" gives "a/b.png".
            const QString relative = folder.relativeFilePath(QFileInfo(file).absoluteFilePath());
            items.push_back({file, output(file, relative), relative, own(file)});
        }
    }
    return items;
}

std::function<bool(const QString& path)> OwnOutputs(const QString& pattern,
                                                    const QString& outputDir) {
    const auto absolute = [](const QString& path) {
        return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    };
    if (!outputDir.isEmpty()) {
        // The slash at the end keeps a sibling out: with "/p/out" as the folder, "/p/out/a.jpg" is
        // inside but "/p/out2/a.jpg" is not.
        const QString inside = absolute(outputDir) + QLatin1Char('/');
        return
            [inside, absolute](const QString& path) { return absolute(path).startsWith(inside); };
    }
    // What is left without the stem decides whether the pattern can tell outputs from sources.
    // "{stem}.jpg" leaves ".jpg" and marks nothing; "{stem}-small.jpg" leaves "-small.jpg" and
    // "{stem}.{Q}.jpg" leaves ".{Q}.jpg", and both go on to be matched.
    QString rest = pattern;
    rest.remove(QStringLiteral("{stem}"));
    if (rest.isEmpty() || (rest.startsWith('.') && !rest.contains(QStringLiteral("{Q}")))) {
        return [](const QString&) { return false; }; // any file of that ending
    }
    // Escaping comes first, so that dots and other signs in the pattern match only themselves; it
    // also escapes the braces, hence the backslashes in the two replacements. "{stem}-q{Q}.jpg"
    // then matches "photo-q75.jpg" but not "photo-q.jpg", as at least one digit is required.
    QString shape = QRegularExpression::escape(pattern);
    shape.replace(QStringLiteral("\\{stem\\}"), QStringLiteral(".+"));
    shape.replace(QStringLiteral("\\{Q\\}"), QStringLiteral("[0-9]{1,3}"));
    const QRegularExpression name(QRegularExpression::anchoredPattern(shape),
                                  QRegularExpression::CaseInsensitiveOption);
    return [name](const QString& path) {
        return name.match(ShownName(QFileInfo(path).fileName())).hasMatch();
    };
}

bool BatchOutputs::Claim(const QString& output) {
    const QString file = QDir::cleanPath(QFileInfo(output).absoluteFilePath());
    // One lock spans the lookup and the insertion; with a gap between them two threads could both
    // find the same name free.
    const QMutexLocker lock(&mutex_);
    if (claimed_.contains(file)) {
        return false;
    }
    claimed_.insert(file);
    return true;
}

std::vector<bool> ClaimNamedOutputs(const std::vector<BatchItem>& items, BatchOutputs& outputs) {
    std::vector<bool> taken(items.size(), false);
    for (size_t i = 0; i < items.size(); ++i) {
        // A name still holding "{Q}" is left unmarked, since the final name depends on the
        // quality; CodeBatchItem claims it later.
        if (!items[i].output.contains(QStringLiteral("{Q}"))) {
            taken[i] = !outputs.Claim(items[i].output);
        }
    }
    return taken;
}

BatchResult TakenOutput(const BatchItem& item) {
    BatchResult result;
    result.output = item.output;
    // A source whose kind cannot be read counts as 0 bytes.
    result.bytesIn = KindOfFile(item.source).value_or(FileKind{}).size;
    result.outcome = BatchResult::Outcome::NameTaken;
    return result;
}

BatchResult CodeBatchItem(const BatchItem& item, const BatchRule& rule, QThreadPool& pool,
                          std::stop_token stop, const std::function<void(int done)>& progress,
                          BatchOutputs* outputs) {
    using Outcome = BatchResult::Outcome;
    BatchResult result;
    result.output = item.output;
    result.bytesIn = KindOfFile(item.source).value_or(FileKind{}).size;
    // Stamps the outcome on the result as filled in so far, so an early exit still carries the
    // sizes, quality or read problem already known.
    const auto ended = [&result](Outcome outcome) {
        result.outcome = outcome;
        return result;
    };
    if (item.ownOutput) {
        return ended(Outcome::OwnOutput);
    }
    if (stop.stop_requested()) {
        return ended(Outcome::Stopped);
    }
    // Outputs were claimed before the run, so a file already there is not one of its own.
    const auto replacesAnother = [&] {
        // A picture may stand in its own way when overwriteInput allows it. The last test asks
        // about the name itself, without following a link.
        const bool itself = rule.overwriteInput && SameFile(item.source, result.output);
        return !rule.replaceExisting && !itself && KindOfFile(result.output, false).has_value();
    };
    // A name with "{Q}" cannot be looked up yet; it is tested after the quality is filled in,
    // further down.
    if (!result.output.contains(QStringLiteral("{Q}")) && replacesAnother()) {
        return ended(Outcome::Exists); // known before anything is coded
    }
    PictureFile read = ReadPictureFile(item.source);
    QImage& pixels = read.pixels;
    result.problem = read.problem;
    if (pixels.isNull()) {
        return ended(Outcome::Unreadable);
    }
    const JpegMetadata metadata = MetadataToSave(read.metadata, rule.keepMetadata);
    result.sourceQuality = read.jpegQuality;
    result.settings = rule.settings;
    QualityChoice choice;
    QByteArray smallestFile; // with `smallest`, the file found, as it is written
    if (rule.smallest) {
        auto found = JpegCanCode(pixels.size())
                         ? FindSmallestFor(pixels, metadata, rule, pool, progress, stop)
                         : std::nullopt;
        // The order of the tests matters: a search that was stopped or not begun also leaves
        // `found` empty, and would otherwise pass for a rule that no quality meets.
        choice.outcome = stop.stop_requested()         ? QualityChoice::Outcome::Stopped
                         : !JpegCanCode(pixels.size()) ? QualityChoice::Outcome::NotCodable
                         : found                       ? QualityChoice::Outcome::Chosen
                                                       : QualityChoice::Outcome::Unreachable;
        if (found) {
            choice.figures = found->chosen;
            result.settings = found->settings;
            result.recipe = found->recipe;
            smallestFile = std::move(found->file);
        }
    } else {
        choice = ChooseQuality(pixels, metadata, rule, pool, progress, stop, false);
    }
    switch (choice.outcome) {
    case QualityChoice::Outcome::Stopped:
        return ended(Outcome::Stopped);
    case QualityChoice::Outcome::NotCodable:
        return ended(Outcome::NotCodable);
    case QualityChoice::Outcome::Unreachable:
        return ended(Outcome::Unreachable);
    case QualityChoice::Outcome::Chosen:
        break;
    }
    const QualityFigures& chosen = choice.figures;
    result.quality = chosen.quality;
    // From here the picture is only coded and scored, and both read it packed: three bytes a
    // pixel instead of four, while the batch's other files run beside it.
    if (!rule.withButteraugli && !rule.display.Scales(pixels.size())) {
        pixels.convertTo(QImage::Format_RGB888);
    }
    // The file is made once: its bytes are the ones written, and its score is of their decode
    // (a score target has measured that copy already). The score runs on this thread alone:
    // the batch's other files keep the other cores busy, and each band of the score decodes
    // the file from its top.
    JpegEncoder coder;
    // With `smallest` the search has already handed over finished bytes, so nothing is encoded
    // here and `coder` stays unused.
    if (!rule.smallest &&
        !coder.Encode(pixels, pixels.rect(), result.quality, result.settings, metadata, stop)) {
        return ended(stop.stop_requested() ? Outcome::Stopped : Outcome::NotCodable);
    }
    // Points into smallestFile or into the coder's own buffer, so neither may be changed while the
    // score is being computed.
    const uchar* const fileBytes =
        rule.smallest ? reinterpret_cast<const uchar*>(smallestFile.constData()) : coder.Data();
    result.bytesOut = rule.smallest ? qint64(smallestFile.size()) : qint64(coder.Size());
    result.score = chosen.score ? chosen.score
                                : ScoreOfJpegFile(pixels, fileBytes, size_t(result.bytesOut),
                                                  rule.display, CallingThreadOnly(), stop);
    // Tested before the figures are used, because a stop during scoring may have left no score.
    if (stop.stop_requested()) {
        return ended(Outcome::Stopped);
    }
    result.butteraugliMax = chosen.butteraugliMax;
    result.butteraugliNorm3 = chosen.butteraugliNorm3;
    // Figures the quality choice already measured are reused. If no distance comes back, the two
    // fields stay empty and the file is still written.
    if (rule.withButteraugli && !result.butteraugliMax) { // measured on the copy made again
        const auto distance =
            rule.smallest ? ButteraugliOfJpegFile(pixels, smallestFile, rule.display, pool, stop)
                          : ComputeQualityButteraugli(pixels, result.quality, pool, result.settings,
                                                      stop, rule.display);
        if (stop.stop_requested()) {
            return ended(Outcome::Stopped);
        }
        if (distance) {
            result.butteraugliMax = distance->maxDistance;
            result.butteraugliNorm3 = distance->norm3;
        }
    }
    // Quality 75 turns "photo-q{Q}.jpg" into "photo-q75.jpg". Only these names are claimed here:
    // one known in full was claimed before the run, and a second claim would find it taken by this
    // very item.
    if (result.output.contains(QStringLiteral("{Q}"))) {
        result.output.replace(QStringLiteral("{Q}"), QString::number(result.quality));
        if (outputs && !outputs->Claim(result.output)) {
            return ended(Outcome::NameTaken);
        }
    }
    if (SameFile(item.source, result.output) && !rule.overwriteInput) {
        return ended(Outcome::SameFile);
    }
    // Repeated for names known in full as well, since a file may have appeared under that name
    // while the picture was being coded.
    if (replacesAnother()) {
        return ended(Outcome::Exists);
    }
    MakeFolders(QFileInfo(result.output).absolutePath());
    // Equal sizes count as not smaller: 5000 bytes from a source of 5000 is skipped or copied. The
    // folders are made before this point because the copy needs them as much as the JPEG does.
    if (rule.skipLarger && result.bytesOut >= result.bytesIn) {
        if (!rule.copyWhenLarger) {
            return ended(Outcome::Skipped);
        }
        // The source is read completely before the write begins, which matters when the output is
        // the source itself. A read error is put into `written`, so the caller finds the reason
        // where it finds write errors.
        const FileBytes source = ReadFileBytes(item.source);
        result.written =
            source.error == 0
                ? WriteFileAtomically(result.output, source.bytes)
                : JpegWriteResult{
                      false, 0, JpegWriteResult::Problem::CannotWrite, source.error, {}};
        if (!result.written.written) {
            return ended(Outcome::NotWritten);
        }
        // From here the size is that of the copy, no longer that of the JPEG that was turned down.
        result.bytesOut = result.written.bytes;
        return ended(Outcome::Copied);
    }
    result.written = rule.smallest ? WriteFileAtomically(result.output, smallestFile)
                                   : WriteEncodedJpeg(result.output, coder);
    if (!result.written.written) {
        return ended(Outcome::NotWritten);
    }
    result.bytesOut = result.written.bytes;
    return ended(Outcome::Written);
}
