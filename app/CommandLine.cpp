#include "CommandLine.h"

#include "BatchCommand.h"
#include "CommandRequest.h"
#include "CsvField.h"
#include "QualityRule.h"

#include "CurveTargets.h"
#include "CurveTasks.h"
#include "Fidelity.h"
#include "JpegFileWriter.h"
#include "PerceptualScore.h"
#include "PictureFiles.h"
#include "ProblemWords.h"
#include "WorkerPools.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <variant>

#include <unistd.h>

namespace {

constexpr const char* kHelp =
    "usage:\n"
    "  jpeg-quality [PICTURE]                          the window\n"
    "  jpeg-quality --curve PICTURE...                 CSV on stdout: a header line, then one\n"
    "                                                  row per file and quality 0..100:\n"
    "                                                  file,quality,bytes,bpp,psnr_db,ssim,\n"
    "                                                  ssimulacra2\n"
    "  jpeg-quality --quality Q --output OUT.jpg PICTURE\n"
    "  jpeg-quality --target-size N[K|M] [--output OUT.jpg] PICTURE\n"
    "                                                  the highest quality whose file is at\n"
    "                                                  most N bytes (K = 1000, M = 1,000,000)\n"
    "  jpeg-quality --target-ssim S [--output OUT.jpg] PICTURE\n"
    "                                                  the lowest quality whose SSIM is at\n"
    "                                                  least S (0..1)\n"
    "  jpeg-quality --target-score S [--output OUT.jpg] PICTURE\n"
    "                                                  the lowest quality whose perceptual\n"
    "                                                  score (SSIMULACRA 2.1, up to 100) is at\n"
    "                                                  least S\n"
    "  jpeg-quality --target-worst-tile S [--output OUT.jpg] PICTURE\n"
    "                                                  the lowest quality whose worst 256x256\n"
    "                                                  tile scores at least S\n"
    "    (the chosen quality on stdout)\n"
    "  jpeg-quality --lossless --output OUT.jpg JPEG  the JPEG made smaller without loss: its\n"
    "                                                  coefficients as they are, Huffman tables\n"
    "                                                  made for them (as jpegtran -optimize;\n"
    "                                                  --progressive, --keep-metadata apply)\n"
    "  jpeg-quality --compare ORIGINAL OTHER          OTHER against ORIGINAL (same size): the\n"
    "                                                  score, PSNR (dB) and SSIM on one line\n"
    "  jpeg-quality RULE (--output-dir DIR | --suffix SUFFIX) [--recursive] [--skip-larger]\n"
    "               [-j N] PICTURE|FOLDER...        many at once: RULE is --quality Q or a\n"
    "                                                  --target-...; each output under DIR in\n"
    "                                                  the folders it came from, or beside it\n"
    "                                                  as NAME+SUFFIX.jpg; one CSV row a file:\n"
    "                                                  file,output,quality,bytes_in,bytes_out,\n"
    "                                                  ssimulacra2,status,source_quality\n"
    "settings for all of them:\n"
    "  --subsampling %1  --optimize  --progressive  --keep-metadata\n"
    "  --overwrite-input    let --output replace the picture read\n"
    "  --progress           progress on stderr (the default when it is a terminal)\n"
    "  --quiet              no warnings (a damaged picture is still used)\n"
    "  -h, --help  -v, --version\n"
    "Options take their value as --quality 80 or --quality=80. Files are written atomically.\n"
    "Exit status: 0 all went well; 1 a file could not be read, coded or written, or no quality\n"
    "meets the target; 2 a usage error.\n";

struct UsageError {
    QString problem;
};
struct Help {};
struct Version {};
using Parsed = std::variant<Request, UsageError, Help, Version>;

// "420, 422, 444 or gray", or with `separator` "420|422|444|gray".
QString SubsamplingOptionNames(QChar separator = QChar()) {
    QStringList names;
    for (const SubsamplingMode& mode : kSubsamplingModes) {
        names << QString::fromLatin1(mode.optionName);
    }
    if (!separator.isNull()) {
        return names.join(separator);
    }
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// The request the arguments make, or why they make none.
Parsed Parse(const QStringList& arguments, bool stderrIsTerminal) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption curve("curve");
    const QCommandLineOption quality("quality", {}, "Q");
    const QCommandLineOption targetSize("target-size", {}, "N");
    const QCommandLineOption targetSsim("target-ssim", {}, "S");
    const QCommandLineOption targetScore("target-score", {}, "S");
    const QCommandLineOption targetWorstTile("target-worst-tile", {}, "S");
    const QCommandLineOption compare("compare", {}, "ORIGINAL");
    const QCommandLineOption lossless("lossless");
    const QCommandLineOption outputDir("output-dir", {}, "DIR");
    const QCommandLineOption suffix("suffix", {}, "SUFFIX");
    const QCommandLineOption recursive("recursive");
    const QCommandLineOption skipLarger("skip-larger");
    const QCommandLineOption jobs(QStringList{"j", "jobs"}, {}, "N");
    const QCommandLineOption output("output", {}, "OUT");
    const QCommandLineOption subsampling("subsampling", {}, "MODE");
    const QCommandLineOption optimize("optimize");
    const QCommandLineOption progressive("progressive");
    const QCommandLineOption keepMetadata("keep-metadata");
    const QCommandLineOption overwriteInput("overwrite-input");
    const QCommandLineOption progress("progress");
    const QCommandLineOption quiet("quiet");
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"v", "version"});
    parser.addOptions({curve,           quality,     targetSize,   targetSsim,     targetScore,
                       targetWorstTile, compare,     lossless,     output,         outputDir,
                       suffix,          recursive,   skipLarger,   jobs,           subsampling,
                       optimize,        progressive, keepMetadata, overwriteInput, progress,
                       quiet,           help,        version});
    if (!parser.parse(QStringList{QStringLiteral("jpeg-quality")} + arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().first();
            return UsageError{
                QStringLiteral("unknown option %1%2").arg(name.size() == 1 ? "-" : "--", name)};
        }
        QString problem = parser.errorText(); // "Missing value after '--quality'."
        if (problem.endsWith('.')) {
            problem.chop(1);
        }
        return UsageError{problem.left(1).toLower() + problem.mid(1)};
    }
    if (parser.isSet(help)) {
        return Help{};
    }
    if (parser.isSet(version)) {
        return Version{};
    }
    Request request;
    int tasks = 0;
    for (const auto& [option, mode] : {std::pair{&curve, Mode::Curve},
                                       {&quality, Mode::Quality},
                                       {&targetSize, Mode::TargetSize},
                                       {&targetSsim, Mode::TargetSsim},
                                       {&targetScore, Mode::TargetScore},
                                       {&targetWorstTile, Mode::TargetWorstTile},
                                       {&compare, Mode::Compare},
                                       {&lossless, Mode::Lossless}}) {
        if (parser.isSet(*option)) {
            request.mode = mode;
            ++tasks;
        }
    }
    const QString tasksNamed =
        QStringLiteral("--curve, --quality, --target-size, --target-ssim, --target-score, "
                       "--target-worst-tile, --compare or --lossless");
    if (tasks == 0) {
        return UsageError{QStringLiteral("say what to do: ") + tasksNamed};
    }
    if (tasks > 1) {
        return UsageError{QStringLiteral("one task at a time: ") + tasksNamed};
    }
    for (const QCommandLineOption* once : {&quality, &targetSize, &targetSsim, &targetScore,
                                           &targetWorstTile, &compare, &output, &subsampling}) {
        if (parser.values(*once).size() > 1) {
            return UsageError{QStringLiteral("--%1 given twice").arg(once->names().first())};
        }
    }
    if (request.mode == Mode::Quality) {
        bool ok = false;
        request.quality = parser.value(quality).toInt(&ok);
        if (!ok || request.quality < 0 || request.quality > 100) {
            return UsageError{
                QStringLiteral("--quality takes 0..100, not %1").arg(parser.value(quality))};
        }
    }
    if (request.mode == Mode::TargetSize) {
        const std::optional<qint64> bytes = ParseByteSize(parser.value(targetSize), 1);
        if (!bytes) {
            return UsageError{QStringLiteral("--target-size takes N, NK or NM above 0, not %1")
                                  .arg(parser.value(targetSize))};
        }
        request.maxBytes = *bytes;
    }
    if (request.mode == Mode::TargetSsim) {
        bool ok = false;
        request.minSsim = parser.value(targetSsim).toDouble(&ok);
        if (!ok || !std::isfinite(request.minSsim) || request.minSsim < 0 || request.minSsim > 1) {
            return UsageError{
                QStringLiteral("--target-ssim takes 0..1, not %1").arg(parser.value(targetSsim))};
        }
    }
    for (const auto& [option, mode] :
         {std::pair{&targetScore, Mode::TargetScore}, {&targetWorstTile, Mode::TargetWorstTile}}) {
        if (request.mode != mode) {
            continue;
        }
        bool ok = false;
        request.minScore = parser.value(*option).toDouble(&ok);
        if (!ok || !std::isfinite(request.minScore) || request.minScore > 100) {
            return UsageError{QStringLiteral("--%1 takes a score up to 100, not %2")
                                  .arg(option->names().first(), parser.value(*option))};
        }
    }
    request.original = parser.value(compare);
    if (parser.isSet(subsampling)) {
        const QString given = parser.value(subsampling);
        const auto mode =
            std::find_if(kSubsamplingModes.begin(), kSubsamplingModes.end(),
                         [&](const SubsamplingMode& m) { return given == m.optionName; });
        if (mode == kSubsamplingModes.end()) {
            return UsageError{QStringLiteral("--subsampling takes %1, not %2")
                                  .arg(SubsamplingOptionNames(), given)};
        }
        request.settings.subsampling = mode->subsampling;
    }
    request.settings.optimizeHuffman = parser.isSet(optimize);
    request.settings.progressive = parser.isSet(progressive);
    request.keepMetadata = parser.isSet(keepMetadata);
    request.overwriteInput = parser.isSet(overwriteInput);
    request.quiet = parser.isSet(quiet);
    request.progress = parser.isSet(progress) || (stderrIsTerminal && !request.quiet);
    request.output = parser.value(output);
    request.pictures = parser.positionalArguments();
    request.outputDir = parser.value(outputDir);
    request.suffix = parser.value(suffix);
    request.recursive = parser.isSet(recursive);
    request.skipLarger = parser.isSet(skipLarger);
    if (parser.isSet(jobs)) {
        bool ok = false;
        request.jobs = parser.value(jobs).toInt(&ok);
        if (!ok || request.jobs < 1 || request.jobs > 1024) {
            return UsageError{QStringLiteral("-j takes 1..1024, not %1").arg(parser.value(jobs))};
        }
    }
    if (parser.isSet(suffix) && request.suffix.isEmpty()) {
        return UsageError{QStringLiteral("--suffix takes a non-empty text")};
    }
    if (request.Batch()) {
        if (!request.outputDir.isEmpty() && !request.suffix.isEmpty()) {
            return UsageError{QStringLiteral("--output-dir or --suffix, not both")};
        }
        if (request.mode == Mode::Curve || request.mode == Mode::Compare ||
            request.mode == Mode::Lossless) {
            return UsageError{QStringLiteral("--output-dir and --suffix take --quality or a "
                                             "--target-...")};
        }
        if (!request.output.isEmpty()) {
            return UsageError{QStringLiteral("--output names one file; with --output-dir or "
                                             "--suffix leave it out")};
        }
        if (request.pictures.isEmpty()) {
            return UsageError{QStringLiteral("no picture given")};
        }
        return request;
    }
    if (parser.isSet(recursive) || parser.isSet(skipLarger) || parser.isSet(jobs)) {
        return UsageError{QStringLiteral("--recursive, --skip-larger and -j go with --output-dir "
                                         "or --suffix")};
    }

    if (request.pictures.isEmpty()) {
        return UsageError{QStringLiteral("no picture given")};
    }
    if (request.mode != Mode::Curve && request.pictures.size() > 1) {
        return UsageError{request.mode == Mode::Compare
                              ? QStringLiteral("--compare ORIGINAL takes one other picture")
                              : QStringLiteral("one picture at a time, except with --curve")};
    }
    if (request.mode == Mode::Compare && !request.output.isEmpty()) {
        return UsageError{QStringLiteral("--compare writes no file; leave out --output")};
    }
    if ((request.mode == Mode::Quality || request.mode == Mode::Lossless) &&
        request.output.isEmpty()) {
        return UsageError{QStringLiteral("--%1 needs --output OUT.jpg")
                              .arg(request.mode == Mode::Quality ? "quality" : "lossless")};
    }
    if (request.mode == Mode::Lossless && parser.isSet(subsampling)) {
        return UsageError{QStringLiteral("--lossless keeps the source's subsampling; leave out "
                                         "--subsampling")};
    }
    if (request.mode == Mode::Curve && !request.output.isEmpty()) {
        return UsageError{QStringLiteral("--curve writes no file; leave out --output")};
    }
    if (!request.output.isEmpty() && !request.overwriteInput &&
        SameFile(request.output, request.pictures.first())) {
        return UsageError{QStringLiteral("--output %1 is the picture read; add --overwrite-input "
                                         "to replace it")
                              .arg(request.output)};
    }
    return request;
}

// Reading a picture while what libpng prints straight to the error stream (its errors, which
// Qt's reader leaves to it) is caught instead, to become the damaged note.
class CaughtStderr {
public:
    CaughtStderr() {
        std::fflush(stderr);
        catcher_ = std::tmpfile();
        saved_ = catcher_ ? ::dup(STDERR_FILENO) : -1;
        if (saved_ >= 0) {
            ::dup2(::fileno(catcher_), STDERR_FILENO);
        }
    }
    ~CaughtStderr() { Release(); }
    CaughtStderr(const CaughtStderr&) = delete;
    CaughtStderr& operator=(const CaughtStderr&) = delete;

    // What was printed meanwhile.
    QString Release() {
        if (saved_ < 0) {
            return {};
        }
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
        std::rewind(catcher_);
        QByteArray text;
        char buffer[1024];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, catcher_)) > 0;) {
            text.append(buffer, qsizetype(n));
        }
        std::fclose(catcher_);
        catcher_ = nullptr;
        return QString::fromLocal8Bit(text);
    }

private:
    std::FILE* catcher_ = nullptr;
    int saved_ = -1;
};

struct LoadedPicture {
    QImage pixels;
    JpegMetadata metadata; // what a saved file carries: the profile, EXIF when kept
};

std::optional<LoadedPicture> Load(const QString& path, const Request& request, std::FILE* err) {
    JpegMetadata source;
    ReadProblem problem;
    CaughtStderr caught;
    QImage pixels = FlattenOntoWhite(LoadPicture(path, &source, &problem));
    const QString printed = caught.Release().trimmed();
    if (problem.kind == ReadProblem::Kind::Damaged && printed.startsWith("libpng error: ")) {
        problem.message = printed.mid(14).section('\n', 0, 0).trimmed(); // the library's own words
    }
    if (pixels.isNull()) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", qPrintable(path),
                     qPrintable(InEnglish(problem)));
        return std::nullopt;
    }
    if (problem.kind == ReadProblem::Kind::Damaged && !request.quiet) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", qPrintable(path),
                     qPrintable(DamageWarning(problem)));
    }
    return LoadedPicture{std::move(pixels), MetadataToSave(source, request.keepMetadata)};
}

// Tells how far a curve has come, on one line of the error stream that is written over.
class Progress {
public:
    Progress(std::FILE* err, bool shown, const QString& path)
        : err_(err), shown_(shown), path_(path.toLocal8Bit()) {}
    ~Progress() {
        if (shown_ && started_) {
            std::fputs("\r\033[K", err_); // the line is cleared for what follows
            std::fflush(err_);
        }
    }
    void Done(int points) {
        if (!shown_) {
            return;
        }
        const QMutexLocker lock(&mutex_);
        started_ = true;
        std::fprintf(err_, "\rjpeg-quality: %s: %d/101 qualities", path_.constData(), points);
        std::fflush(err_);
    }

private:
    std::FILE* err_;
    bool shown_;
    QByteArray path_;
    QMutex mutex_;
    bool started_ = false;
};

// All 101 points of a picture with their scores, on all cores, in quality order; nothing when it
// cannot be coded.
std::optional<std::vector<QualityFigures>> WholeCurve(const LoadedPicture& picture,
                                                      const Request& request, const QString& path,
                                                      std::FILE* err) {
    std::vector<int> qualities(101);
    std::iota(qualities.begin(), qualities.end(), 0);
    Progress progress(err, request.progress, path);
    const auto points =
        ComputeCurve({picture.pixels, request.settings, picture.metadata, qualities, true},
                     GeneralPool(), [&](int done) { progress.Done(done); });
    std::vector<QualityFigures> curve;
    for (const auto& point : points) {
        if (!point) {
            return std::nullopt;
        }
        curve.push_back(*point);
    }
    return curve;
}

void SayNotCodable(const QString& path, std::FILE* err) {
    std::fprintf(err, "jpeg-quality: %s: %s\n", qPrintable(path), qPrintable(NotCodableWords()));
}

int Curve(const Request& request, std::FILE* out, std::FILE* err) {
    std::fputs("file,quality,bytes,bpp,psnr_db,ssim,ssimulacra2\n", out);
    int status = 0;
    for (const QString& path : request.pictures) {
        const std::optional<LoadedPicture> picture = Load(path, request, err);
        const auto curve = picture ? WholeCurve(*picture, request, path, err) : std::nullopt;
        if (picture && !curve) {
            SayNotCodable(path, err);
        }
        if (!curve) {
            status = 1;
            continue;
        }
        const QByteArray file = CsvField(path).toUtf8();
        for (const QualityFigures& point : *curve) {
            const QByteArray psnr =
                std::isinf(point.psnr) ? QByteArray("inf") : QByteArray::number(point.psnr, 'f', 4);
            std::fprintf(out, "%s,%d,%lld,%.4f,%s,%.6f,%.4f\n", file.constData(), point.quality,
                         static_cast<long long>(point.bytes),
                         BitsPerPixel(point.bytes, picture->pixels.size()), psnr.constData(),
                         point.ssim, point.score.value_or(std::nan("")));
        }
        std::fflush(out);
    }
    return status;
}

int Write(const QString& output, const LoadedPicture& picture, int quality,
          const JpegSettings& settings, std::FILE* err) {
    const JpegWriteResult result =
        WriteJpegFile(output, picture.pixels, quality, settings, picture.metadata);
    if (!result.written) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", qPrintable(output),
                     qPrintable(InEnglish(result)));
        return 1;
    }
    return 0;
}

// Why no quality meets the target, from what comes nearest: the smallest file, or the highest
// SSIM or score.
QString Unreachable(const Request& request, const QualityFigures& best) {
    switch (request.mode) {
    case Mode::TargetSize:
        return QStringLiteral("no quality gives a file of at most %1 bytes: the smallest is %2 KB, "
                              "at quality %3")
            .arg(request.maxBytes)
            .arg(best.bytes / 1e3, 0, 'f', 1)
            .arg(best.quality);
    case Mode::TargetScore:
    case Mode::TargetWorstTile: {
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

// The quality the target picks; nothing (and why, said) when there is none.
std::optional<int> TargetQuality(const LoadedPicture& picture, const Request& request,
                                 const QString& path, std::FILE* err) {
    QualityChoice choice;
    {
        Progress progress(err, request.progress, path);
        choice = ChooseQuality(
            picture.pixels, picture.metadata, request.Rule(), GeneralPool(),
            [&](int done) { progress.Done(done); }, {}, false);
    }
    switch (choice.outcome) {
    case QualityChoice::Outcome::Chosen:
        return choice.figures.quality;
    case QualityChoice::Outcome::Unreachable:
        std::fprintf(err, "jpeg-quality: %s: %s\n", qPrintable(path),
                     qPrintable(Unreachable(request, choice.figures)));
        return std::nullopt;
    default:
        SayNotCodable(path, err);
        return std::nullopt;
    }
}

int Single(const Request& request, std::FILE* out, std::FILE* err) {
    const QString& path = request.pictures.first();
    const std::optional<LoadedPicture> picture = Load(path, request, err);
    if (!picture) {
        return 1;
    }
    if (request.mode == Mode::Quality) {
        return Write(request.output, *picture, request.quality, request.settings, err);
    }
    const std::optional<int> quality = TargetQuality(*picture, request, path, err);
    if (!quality) {
        return 1;
    }
    std::fprintf(out, "%d\n", *quality);
    std::fflush(out);
    return request.output.isEmpty()
               ? 0
               : Write(request.output, *picture, *quality, request.settings, err);
}

// Another encoder's file (or any picture) against its original: score, PSNR, SSIM.
int Compare(const Request& request, std::FILE* out, std::FILE* err) {
    const QString& other = request.pictures.first();
    const std::optional<LoadedPicture> original = Load(request.original, request, err);
    const std::optional<LoadedPicture> copy = original ? Load(other, request, err) : std::nullopt;
    if (!copy) {
        return 1;
    }
    const QSize a = original->pixels.size(), b = copy->pixels.size();
    if (a != b) {
        std::fprintf(err, "jpeg-quality: %s is %dx%d, %s is %dx%d: same size needed\n",
                     qPrintable(request.original), a.width(), a.height(), qPrintable(other),
                     b.width(), b.height());
        return 1;
    }
    const FidelityFigures fidelity = CompareFidelity(original->pixels, copy->pixels, GeneralPool());
    const auto score = ComputePerceptualScore(original->pixels, copy->pixels, GeneralPool());
    const QByteArray psnr =
        std::isinf(fidelity.psnr) ? QByteArray("inf") : QByteArray::number(fidelity.psnr, 'f', 4);
    std::fprintf(out, "%.4f %s %.6f\n", score ? score->score : std::nan(""), psnr.constData(),
                 fidelity.ssim);
    std::fflush(out);
    return 0;
}

// A JPEG recoded without loss, written atomically.
int Lossless(const Request& request, std::FILE* err) {
    const QString& path = request.pictures.first();
    const ReadProblem problem = ProblemOfPath(path);
    if (problem.kind != ReadProblem::Kind::None) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", qPrintable(path),
                     qPrintable(InEnglish(problem)));
        return 1;
    }
    const JpegWriteResult result = WriteLosslessRecoding(
        request.output, path, {request.settings.progressive, request.keepMetadata});
    if (result.problem == JpegWriteResult::Problem::NotRecoded) {
        std::fprintf(err,
                     "jpeg-quality: %s: not a JPEG the library reads; --lossless recodes "
                     "JPEG files only\n",
                     qPrintable(path));
        return 1;
    }
    if (!result.written) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", qPrintable(request.output),
                     qPrintable(InEnglish(result)));
        return 1;
    }
    return 0;
}

} // namespace

bool WantsCommandLine(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument == QStringLiteral("--")) {
            return false; // the rest are pictures
        }
        if (argument.startsWith('-') && argument.size() > 1) {
            return true;
        }
    }
    return false;
}

std::optional<QString> CommandLineUsageProblem(const QStringList& arguments) {
    const Parsed parsed = Parse(arguments, false);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        return error->problem;
    }
    return std::nullopt;
}

QString CommandLineHelp() {
    return QString::fromLatin1(kHelp).arg(SubsamplingOptionNames('|'));
}

int RunCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    const Parsed parsed = Parse(arguments, ::isatty(::fileno(err)) == 1);
    if (std::holds_alternative<Help>(parsed)) {
        std::fputs(qPrintable(CommandLineHelp()), out);
        return 0;
    }
    if (std::holds_alternative<Version>(parsed)) {
        std::fprintf(out, "jpeg-quality %s\n", JPEGQUALITY_VERSION);
        return 0;
    }
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::fprintf(err, "jpeg-quality: %s; see jpeg-quality --help\n",
                     qPrintable(error->problem));
        return 2;
    }
    const Request& request = std::get<Request>(parsed);
    if (request.Batch()) {
        return RunBatch(request, out, err);
    }
    switch (request.mode) {
    case Mode::Curve:
        return Curve(request, out, err);
    case Mode::Compare:
        return Compare(request, out, err);
    case Mode::Lossless:
        return Lossless(request, err);
    default:
        return Single(request, out, err);
    }
}
