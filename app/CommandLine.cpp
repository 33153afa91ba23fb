#include "CommandLine.h"

#include "BatchCommand.h"
#include "CommandTable.h"
#include "CsvField.h"
#include "Printed.h"
#include "QualityRule.h"

#include "CurveTargets.h"
#include "CurveTasks.h"
#include "Fidelity.h"
#include "JpegFileWriter.h"
#include "PerceptualScore.h"
#include "PictureFiles.h"
#include "ProblemWords.h"
#include "WorkerPools.h"

#include <QMutex>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include <unistd.h>

namespace {

struct LoadedPicture {
    QImage pixels;
    JpegMetadata metadata; // what a saved file carries: the profile, EXIF when kept
};

std::optional<LoadedPicture> Load(const QString& path, const Request& request, std::FILE* err) {
    JpegMetadata source;
    ReadProblem problem;
    QImage pixels = FlattenOntoWhite(LoadPicture(path, &source, &problem));
    if (pixels.isNull()) {
        // A folder given to a rule: the batch form codes the pictures in it.
        const bool folder = problem.kind == ReadProblem::Kind::NotRegularFile &&
                            KindOfFile(path).value_or(FileKind{}).folder &&
                            request.mode != Mode::Curve && request.mode != Mode::Compare &&
                            request.mode != Mode::Lossless;
        std::fprintf(err, "jpeg-quality: %s: %s%s\n", Printed(path).constData(),
                     Printed(InEnglish(problem)).constData(),
                     folder ? "; --output-dir DIR or --suffix S codes the pictures in it" : "");
        return std::nullopt;
    }
    if (problem.kind == ReadProblem::Kind::Damaged && !request.quiet) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(DamageWarning(problem)).constData());
    }
    return LoadedPicture{std::move(pixels), MetadataToSave(source, request.keepMetadata)};
}

// Tells how far a curve has come, on one line of the error stream that is written over.
class Progress {
public:
    Progress(std::FILE* err, bool shown, const QString& path)
        : err_(err), shown_(shown), path_(Printed(path)) {}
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
    const std::vector<int> qualities = AllQualities();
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
    std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                 Printed(NotCodableWords()).constData());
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
        const QByteArray file = Printed(CsvField(path));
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
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(output).constData(),
                     Printed(InEnglish(result)).constData());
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
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(Unreachable(request, choice.figures)).constData());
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
                     Printed(request.original).constData(), a.width(), a.height(),
                     Printed(other).constData(), b.width(), b.height());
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

// Why a file is not recoded, as reading it for its pixels words it: another format, or a JPEG
// whose damage stops the library (in its words).
QString WhyNotRecoded(const QString& path, const QString& damage) {
    const QByteArray bytes = ReadFileBytes(path).bytes;
    const PictureFormat* format = FormatOf(bytes);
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
int Lossless(const Request& request, std::FILE* err) {
    const QString& path = request.pictures.first();
    const ReadProblem problem = ProblemOfPath(path);
    if (problem.kind != ReadProblem::Kind::None) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(InEnglish(problem)).constData());
        return 1;
    }
    QString damage;
    const JpegWriteResult result = WriteLosslessRecoding(
        request.output, path, {request.settings.progressive, request.keepMetadata, 0}, &damage);
    if (result.problem == JpegWriteResult::Problem::TooLarge) { // the source's fault
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(InEnglish(result)).constData());
        return 1;
    }
    if (result.problem == JpegWriteResult::Problem::NotRecoded) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(WhyNotRecoded(path, damage)).constData());
        return 1;
    }
    if (!damage.isEmpty() && result.written && !request.quiet) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(DamageWarning(ReadProblem::DamagedBy(damage))).constData());
    }
    if (!result.written) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(request.output).constData(),
                     Printed(InEnglish(result)).constData());
        return 1;
    }
    return 0;
}

} // namespace

int RunCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err) {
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
