/*
 * Runs one invocation of the program: the arguments are parsed, the request is handed to the
 * batch, the smallest-file command or one of the tasks here, and the task's result becomes the
 * exit code. Results go to `out`, problems and progress to `err`. A task loads its picture,
 * computes or chooses, writes a file where one is asked for, then prints. Write, AddButteraugli
 * and ChooseTarget say their own failures, so their callers only turn them into an exit code,
 * while WholeCurve leaves that to Curve. The tasks count on checks made in parsing, such as that a
 * picture is given, and do not repeat them.
 */
#include "CommandLine.h"

#include "BatchCommand.h"
#include "CommandSteps.h"
#include "CommandTable.h"
#include "FigureRecords.h"
#include "Printed.h"
#include "QualityRule.h"
#include "SmallestCommand.h"

#include "Butteraugli.h"
#include "CurveTargets.h"
#include "CurveTasks.h"
#include "Fidelity.h"
#include "JpegFileWriter.h"
#include "PerceptualScore.h"
#include "PictureFiles.h"
#include "ProblemWords.h"
#include "WorkerPools.h"

#include <QColorSpace>
#include <QMutex>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include <unistd.h>

namespace {

// All 101 points of a picture with their scores, on all cores, in quality order; nothing when it
// cannot be coded.
std::optional<std::vector<QualityFigures>> WholeCurve(const LoadedPicture& picture,
                                                      const Request& request, const QString& path,
                                                      std::FILE* err) {
    const std::vector<int> qualities = AllQualities();
    Progress progress(err, request.progress, path, int(qualities.size()));
    const auto points = ComputeCurve(
        {picture.pixels, request.settings, picture.metadata, qualities, true, request.display},
        GeneralPool(), [&](int done) { progress.Done(done); });
    std::vector<QualityFigures> curve;
    // One missing point drops the whole curve, so Curve never prints a table with gaps.
    for (const auto& point : points) {
        if (!point) {
            return std::nullopt;
        }
        curve.push_back(*point);
    }
    return curve;
}

// The one wording for a picture that cannot be coded, for curves, Butteraugli's figures and
// targets alike. What Printed returns lives until the end of the full expression, so the pointers
// stay valid throughout the fprintf call.
void SayNotCodable(const QString& path, std::FILE* err) {
    std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                 Printed(NotCodableWords()).constData());
}

// Butteraugli's figures for every point of `curve`: each quality's copy made again, whole, and
// measured (the curve's own copies are never held whole). False, and why said, on failure.
bool AddButteraugli(const LoadedPicture& picture, const Request& request, const QString& path,
                    std::vector<QualityFigures>& curve, std::FILE* err) {
    // A second progress, counted from zero again: the one in WholeCurve ended when that function
    // returned.
    Progress progress(err, request.progress, path, int(curve.size()));
    int done = 0;
    for (QualityFigures& point : curve) {
        const auto distance = ComputeQualityButteraugli(
            picture.pixels, point.quality, GeneralPool(), request.settings, {}, request.display);
        // Points measured before the failure keep their figures in `curve`, but Curve drops the
        // file on false, so a half-filled curve is not printed.
        if (!distance) {
            SayNotCodable(path, err);
            return false;
        }
        point.butteraugliMax = distance->maxDistance;
        point.butteraugliNorm3 = distance->norm3;
        progress.Done(++done);
    }
    return true;
}

// The CSV of every file's points, or with --json an object a file: its settings and points.
int Curve(const Request& request, std::FILE* out, std::FILE* err) {
    RecordPrinter printer(out, request.json);
    QualityFigures columns; // the header's: Butteraugli's two at the end when asked for
    if (request.butteraugli) {
        // The zeros are placeholders. This record goes to PrintHeader for its columns and is not
        // printed as a row.
        columns.butteraugliMax = columns.butteraugliNorm3 = 0;
    }
    // A path is passed here as it is for the CSV rows below, so that header and rows have the same
    // columns. The JSON points leave it out, since the object around them names the file.
    printer.PrintHeader(FiguresRecord(columns, {}, QStringLiteral("")));
    int status = 0;
    for (const QString& path : request.pictures) {
        const std::optional<LoadedPicture> picture = Load(path, request, err);
        // No picture also gives no curve. The test below tells the two apart: only a picture that
        // loaded and then gave no curve is reported as not codable.
        auto curve = picture ? WholeCurve(*picture, request, path, err) : std::nullopt;
        if (picture && !curve) {
            SayNotCodable(path, err);
        }
        // The order of the tests matters: AddButteraugli dereferences both picture and curve, and
        // short-circuiting reaches it only when both exist. A file that fails here sets the exit
        // code to 1 and the loop goes on with the next one.
        if (!curve ||
            (request.butteraugli && !AddButteraugli(*picture, request, path, *curve, err))) {
            status = 1;
            continue;
        }
        const QSize size = picture->pixels.size();
        // JSON nests the points in one object a file, so they are turned to text first and printed
        // together. CSV prints each point as a row of its own that repeats the path.
        if (request.json) {
            std::vector<QByteArray> points;
            for (const QualityFigures& point : *curve) {
                points.push_back(JsonObject(FiguresRecord(point, size)));
            }
            printer.Print({{"file", path},
                           {"width", qint64(size.width())},
                           {"height", qint64(size.height())},
                           {"settings",
                            SettingsJson(request.settings, request.keepMetadata, request.display)},
                           {"points", JsonText{JsonArray(points)}}});
        } else {
            for (const QualityFigures& point : *curve) {
                printer.Print(FiguresRecord(point, size, path));
            }
        }
        // Flushed after each file, so that a reader has its figures while the next one, which may
        // take long, is computed.
        std::fflush(out);
    }
    return status;
}

// The file written, or nothing (and why, said).
std::optional<qint64> Write(const QString& output, const LoadedPicture& picture, int quality,
                            const JpegSettings& settings, std::FILE* err) {
    const JpegWriteResult result =
        WriteJpegFile(output, picture.pixels, quality, settings, picture.metadata);
    // The message names the output path, unlike those of ChooseTarget, which name the picture
    // read.
    if (!result.written) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(output).constData(),
                     Printed(InEnglish(result)).constData());
        return std::nullopt;
    }
    return result.bytes;
}

// The target asked for, in the JSON's words: "size" at most N bytes, "ssim", "score" or
// "worst_tile" at least S, or "butteraugli" at most D.
Record TargetFields(const Request& request) {
    // Meant for target modes only: the default case is the worst tile, so any other mode would be
    // labelled that too. Single keeps to this by returning from its --quality branch before a
    // TargetRecord is made.
    switch (request.mode) {
    case Mode::TargetSize:
        return {{"target", QStringLiteral("size")}, {"target_value", request.maxBytes}};
    case Mode::TargetSsim:
        return {{"target", QStringLiteral("ssim")},
                {"target_value", Decimal{request.minSsim, Decimal::kShortest}}};
    case Mode::TargetScore:
        return {{"target", QStringLiteral("score")},
                {"target_value", Decimal{request.minScore, Decimal::kShortest}}};
    case Mode::TargetButteraugli:
        return {{"target", QStringLiteral("butteraugli")},
                {"target_value", Decimal{request.maxDistance, Decimal::kShortest}}};
    default:
        return {{"target", QStringLiteral("worst_tile")},
                {"target_value", Decimal{request.minScore, Decimal::kShortest}}};
    }
}

// Why no quality meets the target, from what comes nearest: the smallest file, or the highest
// SSIM or score.
QString Unreachable(const Request& request, const QualityFigures& best) {
    // Each arg call fills the lowest-numbered marker still left, so the calls must stand in the
    // order of the markers. The default case words an SSIM target.
    switch (request.mode) {
    case Mode::TargetSize:
        // The limit is given in bytes but the smallest file in KB of 1000 bytes: 12,345 bytes
        // reads "12.3 KB".
        return QStringLiteral("no quality gives a file of at most %1 bytes: the smallest is %2 KB, "
                              "at quality %3")
            .arg(request.maxBytes)
            .arg(best.bytes / 1e3, 0, 'f', 1)
            .arg(best.quality);
    case Mode::TargetButteraugli:
        // The distance is optional in the figures. Without one the message shows nan instead of
        // failing.
        return QStringLiteral("no quality brings Butteraugli's distance down to %1: the lowest is "
                              "%2, at quality %3")
            .arg(request.maxDistance)
            .arg(best.butteraugliMax.value_or(std::nan("")), 0, 'f', 3)
            .arg(best.quality);
    case Mode::TargetScore:
    case Mode::TargetWorstTile: {
        // Score and worst tile share minScore and the sentence, and differ in the words and in the
        // measure read from `best`. A worst-tile target of 90 might read "no quality reaches a
        // worst-tile score of 90: the highest is 84.12, at quality 100".
        const bool tile = request.mode == Mode::TargetWorstTile;
        return QStringLiteral("no quality reaches %1 %2: the highest is %3, at quality %4")
            .arg(tile ? QStringLiteral("a worst-tile score of") : QStringLiteral("score"))
            .arg(request.minScore)
            .arg(ValueOf(best, tile ? Measure::WorstTile : Measure::Score), 0, 'f', 2)
            .arg(best.quality);
    }
    default:
        return QStringLiteral("no quality reaches SSIM %1: the highest is %2, at quality %3")
            .arg(request.minSsim)
            .arg(best.ssim, 0, 'f', 4)
            .arg(best.quality);
    }
}

// That the target's measure dips back below it above the quality chosen, and where.
QString FallingShortAgain(const Request& request, const QualityChoice& choice) {
    QStringList where;
    for (const int quality : choice.fallingShortAbove) {
        where << QString::number(quality);
    }
    // The inner phrase gets its limit first and then goes into the sentence below as one piece, so
    // its %1 and %2 do not mix with the sentence's own markers.
    const QString again =
        request.mode == Mode::TargetButteraugli
            ? QStringLiteral("Butteraugli's distance rises above %1").arg(request.maxDistance)
        : request.mode == Mode::TargetSsim
            ? QStringLiteral("SSIM falls below %1").arg(request.minSsim)
            : QStringLiteral("%1 falls below %2")
                  .arg(request.mode == Mode::TargetWorstTile
                           ? QStringLiteral("the worst tile's score")
                           : QStringLiteral("the score"))
                  .arg(request.minScore);
    // With a score target of 80, quality 71 chosen, and 73 and 75 below the target: "quality 71
    // reaches the target, but the score falls below 80 again at qualities 73, 75".
    return QStringLiteral("quality %1 reaches the target, but %2 again at %3 %4")
        .arg(choice.figures.quality)
        .arg(again)
        .arg(choice.fallingShortAbove.size() > 1 ? QStringLiteral("qualities")
                                                 : QStringLiteral("quality"))
        .arg(where.join(QStringLiteral(", ")));
}

// What the target picks; said on `err` when it is nothing, and when its measure falls short
// again above it.
QualityChoice ChooseTarget(const LoadedPicture& picture, const Request& request,
                           const QString& path, std::FILE* err) {
    QualityChoice choice;
    {
        // The inner block ends the progress before any message below is written to the same `err`.
        // The total is 0, as how many qualities the search will measure is not known beforehand.
        Progress progress(err, request.progress, path, 0);
        // JSON gives every figure of the quality chosen, or of the nearest.
        QualityRule rule = request.Rule();
        rule.lookAbove = true; // the qualities above that fall short again are said
        choice = ChooseQuality(
            picture.pixels, picture.metadata, rule, GeneralPool(),
            [&](int done) { progress.Done(done); }, {}, request.json);
    }
    // Three cases follow: a target out of reach, which still carries the nearest figures; a
    // picture that cannot be coded; and a choice made, where at most a warning is said.
    if (choice.outcome == QualityChoice::Outcome::Unreachable) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(Unreachable(request, choice.figures)).constData());
        if (request.json) { // the search measured one figure of it: JSON gives them all
            // Copied before `choice.figures` is replaced. The copy is what remains if measuring
            // again gives nothing, and the source of the two Butteraugli figures put back below.
            const QualityFigures searched = choice.figures;
            choice.figures = ComputeQualityFigures(picture.pixels, searched.quality, GeneralPool(),
                                                   request.settings, picture.metadata, {}, true, {},
                                                   nullptr, false, nullptr, request.display)
                                 .value_or(searched);
            // The assignment above replaced the figures as a whole, so the distances the search
            // found are restored. Without this, a Butteraugli target could lose the very figure it
            // was judged by.
            choice.figures.butteraugliMax = searched.butteraugliMax;
            choice.figures.butteraugliNorm3 = searched.butteraugliNorm3;
        }
    } else if (choice.outcome != QualityChoice::Outcome::Chosen) {
        SayNotCodable(path, err);
    } else if (!choice.fallingShortAbove.empty()) {
        // Only a warning: the quality chosen does reach the target, so the outcome stays Chosen
        // and the exit code is not affected.
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(FallingShortAgain(request, choice)).constData());
    }
    return choice;
}

// A target's answer in JSON: the quality chosen and its figures, or "unreachable" with the
// figures of what comes nearest; `written` the file written, if any.
Record TargetRecord(const Request& request, const QString& path, const QSize& size,
                    const QualityChoice& choice, const std::optional<qint64>& written) {
    // Expects Chosen or Unreachable. Any other outcome would be labelled "unreachable" as well, so
    // Single returns before it calls this.
    const bool chosen = choice.outcome == QualityChoice::Outcome::Chosen;
    Record record{{"file", path}};
    // The record returned by TargetFields lives as long as the loop, and nothing else uses it, so
    // its fields can be moved out.
    for (Field& field : TargetFields(request)) {
        record.push_back(std::move(field));
    }
    record.push_back({"status", chosen ? QStringLiteral("ok") : QStringLiteral("unreachable")});
    record.push_back(
        {"settings", SettingsJson(request.settings, request.keepMetadata, request.display)});
    const Record figures = FiguresRecord(choice.figures, size, {}, true);
    // A chosen quality has its figures at the top level. Otherwise "quality" is left empty and the
    // nearest figures are nested under "best", so that a script reading "quality" cannot take a
    // near miss for an answer.
    if (chosen) {
        record.insert(record.end(), figures.begin(), figures.end());
    } else {
        record.push_back({"quality", std::monostate{}});
        record.push_back({"best", JsonText{JsonObject(figures)}});
    }
    // `written` has a value only after a successful write, so "output" is empty both when no file
    // was asked for and when writing it failed. The exit code tells the two apart.
    record.push_back({"output", written ? FieldValue(request.output) : FieldValue()});
    std::vector<QByteArray> again;
    for (const int quality : choice.fallingShortAbove) {
        again.push_back(QByteArray::number(quality));
    }
    record.push_back({"falls_short_above", JsonText{JsonArray(again)}});
    return record;
}

// One picture, coded at the quality given or at the one a target picks. With a target the answer
// is the quality itself, and writing a file is optional.
int Single(const Request& request, std::FILE* out, std::FILE* err) {
    const QString& path = request.pictures.first();
    const std::optional<LoadedPicture> picture = Load(path, request, err);
    if (!picture) {
        return 1;
    }
    // JSON is passed as fixed because this printer is used only where request.json holds. The
    // plain answer goes out through fprintf.
    RecordPrinter printer(out, true);
    if (request.mode == Mode::Quality) {
        // The output is named by now: parsing refuses --quality without one unless --smallest is
        // given, and RunCommandLine sends that elsewhere.
        const auto written =
            Write(request.output, *picture, request.quality, request.settings, err);
        if (written && request.json) {
            printer.Print({{"file", path},
                           {"settings",
                            SettingsJson(request.settings, request.keepMetadata, request.display)},
                           {"quality", qint64(request.quality)},
                           {"bytes", *written},
                           {"output", request.output}});
        }
        return written ? 0 : 1;
    }
    const QualityChoice choice = ChooseTarget(*picture, request, path, err);
    const bool chosen = choice.outcome == QualityChoice::Outcome::Chosen;
    // Already said on `err` by ChooseTarget. An unreachable target goes on instead, since its JSON
    // record still gives the nearest figures.
    if (!chosen && choice.outcome != QualityChoice::Outcome::Unreachable) {
        return 1;
    }
    // Printed before the file is written, so the quality stands on `out` even if the write then
    // fails.
    if (chosen && !request.json) {
        std::fprintf(out, "%d\n", choice.figures.quality);
        std::fflush(out);
    }
    std::optional<qint64> written;
    if (chosen && !request.output.isEmpty()) {
        written = Write(request.output, *picture, choice.figures.quality, request.settings, err);
    }
    if (request.json) {
        printer.Print(TargetRecord(request, path, picture->pixels.size(), choice, written));
        std::fflush(out);
    }
    // 0 needs a quality chosen and, where an output was named, the file written. If quality 80 is
    // chosen but the write fails, 80 is still printed and the exit code is 1.
    return chosen && (request.output.isEmpty() || written) ? 0 : 1;
}

// Another encoder's file (or any picture) against its original: score, PSNR, SSIM.
int Compare(const Request& request, std::FILE* out, std::FILE* err) {
    const QString& other = request.pictures.first();
    const std::optional<LoadedPicture> original = Load(request.original, request, err);
    // The second file is read only if the first one could be, so one failure is not followed by a
    // needless load.
    const std::optional<LoadedPicture> copy = original ? Load(other, request, err) : std::nullopt;
    if (!copy) {
        return 1;
    }
    const QSize a = original->pixels.size(), b = copy->pixels.size();
    // Checked on the pictures as read, before SeenOn applies the display.
    if (a != b) {
        std::fprintf(err, "jpeg-quality: %s is %dx%d, %s is %dx%d: same size needed\n",
                     Printed(request.original).constData(), a.width(), a.height(),
                     Printed(other).constData(), b.width(), b.height());
        return 1;
    }
    // Each file as it says its colours are: the other one without a profile is sRGB, whatever
    // the original's.
    QImage otherPixels = copy->pixels;
    if (!otherPixels.colorSpace().isValid()) {
        // This labels the pixels as sRGB without converting them. QImage shares its data until it
        // is changed, so the loaded copy stays as it was.
        otherPixels.setColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    // Both pictures go through the same display settings, and all three measures below take these
    // two results, so the figures describe the same view.
    const QImage seenOriginal = SeenOn(original->pixels, request.display, GeneralPool());
    const QImage seenCopy = SeenOn(otherPixels, request.display, GeneralPool());
    const FidelityFigures fidelity = CompareFidelity(seenOriginal, seenCopy, GeneralPool());
    const auto score = ComputePerceptualScore(seenOriginal, seenCopy, GeneralPool());
    const auto butteraugli = ComputeButteraugli(seenOriginal, seenCopy, GeneralPool());
    // A measure that gives no result becomes nan. The other figures are still printed and the exit
    // code stays 0.
    const double scored = score ? score->score : std::nan("");
    const double worst = butteraugli ? butteraugli->maxDistance : std::nan("");
    const double norm3 = butteraugli ? butteraugli->norm3 : std::nan("");
    if (request.json) {
        RecordPrinter(out, true).Print({{"original", request.original},
                                        {"file", other},
                                        {"ssimulacra2", Decimal{scored, 4}},
                                        {"psnr_db", Decimal{fidelity.psnr, 4}},
                                        {"ssim", Decimal{fidelity.ssim, 6}},
                                        {"butteraugli_max", Decimal{worst, 6}},
                                        {"butteraugli_3norm", Decimal{norm3, 6}}});
    } else {
        // PSNR is infinite where the two pictures do not differ at all, and is then written as
        // "inf".
        const QByteArray psnr = std::isinf(fidelity.psnr)
                                    ? QByteArray("inf")
                                    : QByteArray::number(fidelity.psnr, 'f', 4);
        // One line without a header, so a reader goes by position: score, PSNR, SSIM,
        // Butteraugli's maximum, then its 3-norm.
        std::fprintf(out, "%.4f %s %.6f %.6f %.6f\n", scored, psnr.constData(), fidelity.ssim,
                     worst, norm3);
    }
    std::fflush(out);
    return 0;
}

// Why a file is not recoded, as reading it for its pixels words it: another format, or a JPEG
// whose damage stops the library (in its words).
QString WhyNotRecoded(const QString& path, const QString& damage) {
    // The file is read again to look at its format, since the failed recoding reports only damage.
    // The tests go from a known format that is not JPEG, to no known format, to a JPEG, for which
    // the damage is the reason.
    const QByteArray bytes = ReadFileBytes(path).bytes;
    const PictureFormat* format = FormatOf(bytes);
    // Wrapping the name in a QByteArray makes this a comparison of text.
    if (format && QByteArray(format->name) != "JPEG") {
        return QStringLiteral("a %1 picture; --lossless recodes JPEG files only")
            .arg(QString::fromLatin1(format->name));
    }
    if (!format) {
        return InEnglish(ReadProblem::Of(ReadProblem::Kind::NotAPicture)) +
               QStringLiteral("; --lossless recodes JPEG files only");
    }
    return InEnglish(ReadProblem::DamagedBy(damage));
}

// A JPEG recoded without loss, written atomically.
int Lossless(const Request& request, std::FILE* out, std::FILE* err) {
    const QString& path = request.pictures.first();
    // Problems with the path itself are reported first, before any recoding is tried and in the
    // words used for reading.
    const ReadProblem problem = ProblemOfPath(path);
    if (problem.kind != ReadProblem::Kind::None) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(InEnglish(problem)).constData());
        return 1;
    }
    QString damage;
    // `damage` is filled in by the call and has two uses: the reason when nothing could be
    // recoded, and a warning when a file was written all the same.
    const JpegWriteResult result = WriteLosslessRecoding(
        request.output, path, {request.settings.progressive, request.keepMetadata, 0}, &damage);
    if (result.problem == JpegWriteResult::Problem::TooLarge) { // the source's fault
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(InEnglish(result)).constData());
        return 1;
    }
    // This case and the one above blame the source and name its path. They must come before the
    // general test of `written` below, which blames the output.
    if (result.problem == JpegWriteResult::Problem::NotRecoded) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(WhyNotRecoded(path, damage)).constData());
        return 1;
    }
    // A damaged source that was still recoded is a success with a warning: --quiet silences it,
    // and the exit code stays 0.
    if (!damage.isEmpty() && result.written && !request.quiet) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(DamageWarning(ReadProblem::DamagedBy(damage))).constData());
    }
    if (!result.written) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(request.output).constData(),
                     Printed(InEnglish(result)).constData());
        return 1;
    }
    if (request.json) {
        const qint64 bytesIn = KindOfFile(path).value_or(FileKind{}).size;
        RecordPrinter(out, true).Print({{"file", path},
                                        {"output", request.output},
                                        {"bytes_in", bytesIn},
                                        {"bytes_out", result.bytes}});
        std::fflush(out);
    }
    return 0;
}

} // namespace

int RunCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    // Whether `err` is a terminal is found out here and passed in, so the parser itself never
    // touches a stream. It decides whether progress shows by default.
    const ParsedCommand parsed = ParseCommandLine(arguments, ::isatty(::fileno(err)) == 1);
    if (std::holds_alternative<Help>(parsed)) {
        std::fputs(Printed(CommandLineHelp()).constData(), out);
        return 0;
    }
    if (std::holds_alternative<Version>(parsed)) {
        std::fprintf(out, "jpeg-quality %s\n", JPEGQUALITY_VERSION);
        return 0;
    }
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::fprintf(err, "jpeg-quality: %s; see jpeg-quality --help\n",
                     Printed(error->problem).constData());
        return 2;
    }
    // Help, version and usage errors have all returned by now, so the request is what is left. The
    // reference points into `parsed`, which lives to the end of this function.
    const Request& request = std::get<Request>(parsed);
    // Asked before `smallest`, because a batch takes --smallest as part of its own rule. The other
    // way round, a batch with that option would go to the command meant for one picture.
    if (request.Batch()) {
        return RunBatch(request, out, err);
    }
    if (request.smallest) {
        return RunSmallest(request, out, err);
    }
    switch (request.mode) {
    case Mode::Curve:
        return Curve(request, out, err);
    case Mode::Compare:
        return Compare(request, out, err);
    case Mode::Lossless:
        return Lossless(request, out, err);
    // What remains is --quality and the targets, as parsing refuses a request without a task.
    default:
        return Single(request, out, err);
    }
}
