#include "CommandLine.h"

#include "CurveTargets.h"
#include "CurveTasks.h"
#include "JpegFileWriter.h"
#include "PictureFiles.h"
#include "WorkerPools.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <variant>

namespace {

constexpr const char* kHelp =
    "usage:\n"
    "  jpeg-quality [PICTURE]                          the window\n"
    "  jpeg-quality --curve PICTURE...                 CSV on stdout: a header line, then one\n"
    "                                                  row per file and quality 0..100:\n"
    "                                                  file,quality,bytes,bpp,psnr_db,ssim\n"
    "  jpeg-quality --quality Q --output OUT.jpg PICTURE\n"
    "  jpeg-quality --target-size N[K|M] [--output OUT.jpg] PICTURE\n"
    "                                                  the highest quality whose file is at\n"
    "                                                  most N bytes (K = 1000, M = 1,000,000)\n"
    "  jpeg-quality --target-ssim S [--output OUT.jpg] PICTURE\n"
    "                                                  the lowest quality whose SSIM is at\n"
    "                                                  least S\n"
    "    (the chosen quality on stdout)\n"
    "settings for all of them:\n"
    "  --subsampling %1  --optimize  --progressive  --keep-metadata\n"
    "  --help  --version\n"
    "Files are written atomically. Exit status: 0 all went well; 1 a file could not be read,\n"
    "coded or written, or no quality meets the target; 2 a usage error.\n";

enum class Mode { None, Curve, Quality, TargetSize, TargetSsim };

struct Request {
    Mode mode = Mode::None;
    int quality = 0;
    qint64 maxBytes = 0;
    double minSsim = 0;
    QString output;
    JpegSettings settings;
    bool keepMetadata = false;
    QStringList pictures;
};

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

struct UsageError {
    QString problem;
};

std::optional<qint64> ParseSize(QString text) {
    qint64 unit = 1;
    if (text.endsWith('K', Qt::CaseInsensitive)) {
        unit = 1000;
    } else if (text.endsWith('M', Qt::CaseInsensitive)) {
        unit = 1000000;
    }
    if (unit != 1) {
        text.chop(1);
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value * unit > 9e18) {
        return std::nullopt;
    }
    return static_cast<qint64>(std::floor(value * unit));
}

// The request the arguments make, or why they make none.
std::variant<Request, UsageError> Parse(const QStringList& arguments) {
    Request request;
    auto setMode = [&](Mode mode, const QString& option) -> std::optional<UsageError> {
        if (request.mode != Mode::None) {
            return UsageError{QStringLiteral("%1 cannot go with another task").arg(option)};
        }
        request.mode = mode;
        return std::nullopt;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(QStringLiteral("--")) || argument == QStringLiteral("--")) {
            if (argument == QStringLiteral("--")) {
                request.pictures << arguments.mid(i + 1);
                break;
            }
            request.pictures << argument;
            continue;
        }
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size()) {
                return std::nullopt;
            }
            return arguments[++i];
        };
        const QStringList flags{"--optimize", "--progressive", "--keep-metadata", "--curve"};
        const QStringList valued{"--quality", "--target-size", "--target-ssim", "--output",
                                 "--subsampling"};
        if (!flags.contains(argument) && !valued.contains(argument)) {
            return UsageError{QStringLiteral("unknown option %1").arg(argument)};
        }
        std::optional<QString> given;
        if (valued.contains(argument)) {
            given = value();
            if (!given) {
                return UsageError{QStringLiteral("%1 needs a value").arg(argument)};
            }
        }
        std::optional<UsageError> error;
        if (argument == QStringLiteral("--curve")) {
            error = setMode(Mode::Curve, argument);
        } else if (argument == QStringLiteral("--quality")) {
            bool ok = false;
            request.quality = given->toInt(&ok);
            if (!ok || request.quality < 0 || request.quality > 100) {
                return UsageError{QStringLiteral("--quality takes 0..100, not %1").arg(*given)};
            }
            error = setMode(Mode::Quality, argument);
        } else if (argument == QStringLiteral("--target-size")) {
            const std::optional<qint64> bytes = ParseSize(*given);
            if (!bytes) {
                return UsageError{
                    QStringLiteral("--target-size takes N, NK or NM, not %1").arg(*given)};
            }
            request.maxBytes = *bytes;
            error = setMode(Mode::TargetSize, argument);
        } else if (argument == QStringLiteral("--target-ssim")) {
            bool ok = false;
            request.minSsim = given->toDouble(&ok);
            if (!ok || !std::isfinite(request.minSsim)) {
                return UsageError{
                    QStringLiteral("--target-ssim takes a number, not %1").arg(*given)};
            }
            error = setMode(Mode::TargetSsim, argument);
        } else if (argument == QStringLiteral("--output")) {
            request.output = *given;
        } else if (argument == QStringLiteral("--subsampling")) {
            const auto mode =
                std::find_if(kSubsamplingModes.begin(), kSubsamplingModes.end(),
                             [&](const SubsamplingMode& m) { return *given == m.optionName; });
            if (mode == kSubsamplingModes.end()) {
                return UsageError{QStringLiteral("--subsampling takes %1, not %2")
                                      .arg(SubsamplingOptionNames(), *given)};
            }
            request.settings.subsampling = mode->subsampling;
        } else if (argument == QStringLiteral("--optimize")) {
            request.settings.optimizeHuffman = true;
        } else if (argument == QStringLiteral("--progressive")) {
            request.settings.progressive = true;
        } else if (argument == QStringLiteral("--keep-metadata")) {
            request.keepMetadata = true;
        }
        if (error) {
            return *error;
        }
    }
    if (request.mode == Mode::None) {
        return UsageError{QStringLiteral("say what to do: --curve, --quality, --target-size or "
                                         "--target-ssim")};
    }
    if (request.pictures.isEmpty()) {
        return UsageError{QStringLiteral("no picture given")};
    }
    if (request.mode != Mode::Curve && request.pictures.size() > 1) {
        return UsageError{QStringLiteral("one picture at a time, except with --curve")};
    }
    if (request.mode == Mode::Quality && request.output.isEmpty()) {
        return UsageError{QStringLiteral("--quality needs --output OUT.jpg")};
    }
    if (request.mode == Mode::Curve && !request.output.isEmpty()) {
        return UsageError{QStringLiteral("--curve writes no file; leave out --output")};
    }
    return request;
}

struct LoadedPicture {
    QImage pixels;
    JpegMetadata metadata; // what a saved file carries: the profile, EXIF when kept
};

std::optional<LoadedPicture> Load(const QString& path, bool keepMetadata, std::FILE* err) {
    JpegMetadata source;
    QImage pixels = FlattenOntoWhite(LoadPicture(path, &source));
    if (pixels.isNull()) {
        std::fprintf(err, "jpeg-quality: %s: not a picture that can be read\n", qPrintable(path));
        return std::nullopt;
    }
    return LoadedPicture{std::move(pixels), MetadataToSave(source, keepMetadata)};
}

// All 101 points of a picture, on all cores, in quality order; nothing when it cannot be
// coded.
std::optional<std::vector<QualityFigures>> WholeCurve(const LoadedPicture& picture,
                                                      const JpegSettings& settings) {
    std::vector<int> qualities(101);
    std::iota(qualities.begin(), qualities.end(), 0);
    const auto points =
        ComputeCurve({picture.pixels, settings, picture.metadata, qualities}, WorkerThreads());
    std::vector<QualityFigures> curve;
    for (const auto& point : points) {
        if (!point) {
            return std::nullopt;
        }
        curve.push_back(*point);
    }
    return curve;
}

QString CsvField(const QString& text) {
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n')) {
        return text;
    }
    return '"' + QString(text).replace('"', QStringLiteral("\"\"")) + '"';
}

int Curve(const Request& request, std::FILE* out, std::FILE* err) {
    std::fputs("file,quality,bytes,bpp,psnr_db,ssim\n", out);
    int status = 0;
    for (const QString& path : request.pictures) {
        const std::optional<LoadedPicture> picture = Load(path, request.keepMetadata, err);
        const auto curve = picture ? WholeCurve(*picture, request.settings) : std::nullopt;
        if (picture && !curve) {
            std::fprintf(err, "jpeg-quality: %s: cannot be coded as JPEG (65535 pixels at most)\n",
                         qPrintable(path));
        }
        if (!curve) {
            status = 1;
            continue;
        }
        const double pixels = double(picture->pixels.width()) * picture->pixels.height();
        const QByteArray file = CsvField(path).toUtf8();
        for (const QualityFigures& point : *curve) {
            const QByteArray psnr =
                std::isinf(point.psnr) ? QByteArray("inf") : QByteArray::number(point.psnr, 'f', 4);
            std::fprintf(out, "%s,%d,%lld,%.4f,%s,%.6f\n", file.constData(), point.quality,
                         static_cast<long long>(point.bytes), 8.0 * point.bytes / pixels,
                         psnr.constData(), point.ssim);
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
        std::fprintf(err, "jpeg-quality: %s: %s\n", qPrintable(output), qPrintable(result.error));
        return 1;
    }
    return 0;
}

int Single(const Request& request, std::FILE* out, std::FILE* err) {
    const QString& path = request.pictures.first();
    const std::optional<LoadedPicture> picture = Load(path, request.keepMetadata, err);
    if (!picture) {
        return 1;
    }
    if (request.mode == Mode::Quality) {
        return Write(request.output, *picture, request.quality, request.settings, err);
    }
    const auto curve = WholeCurve(*picture, request.settings);
    if (!curve) {
        std::fprintf(err, "jpeg-quality: %s: cannot be coded as JPEG (65535 pixels at most)\n",
                     qPrintable(path));
        return 1;
    }
    const std::optional<int> quality = request.mode == Mode::TargetSize
                                           ? HighestQualityWithin(*curve, request.maxBytes)
                                           : LowestQualityReaching(*curve, request.minSsim);
    if (!quality) {
        std::fprintf(err, "jpeg-quality: %s: no quality meets the target\n", qPrintable(path));
        return 1;
    }
    std::fprintf(out, "%d\n", *quality);
    std::fflush(out);
    return request.output.isEmpty()
               ? 0
               : Write(request.output, *picture, *quality, request.settings, err);
}

} // namespace

bool WantsCommandLine(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument.startsWith(QStringLiteral("--"))) {
            return true;
        }
    }
    return false;
}

int RunCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    if (arguments.contains(QStringLiteral("--help"))) {
        std::fputs(qPrintable(QString::fromLatin1(kHelp).arg(SubsamplingOptionNames('|'))), out);
        return 0;
    }
    if (arguments.contains(QStringLiteral("--version"))) {
        std::fprintf(out, "jpeg-quality %s\n", JPEGQUALITY_VERSION);
        return 0;
    }
    const auto parsed = Parse(arguments);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::fprintf(err, "jpeg-quality: %s; see jpeg-quality --help\n",
                     qPrintable(error->problem));
        return 2;
    }
    const Request& request = std::get<Request>(parsed);
    return request.mode == Mode::Curve ? Curve(request, out, err) : Single(request, out, err);
}
