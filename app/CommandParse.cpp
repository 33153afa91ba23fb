#include "CommandParse.h"

#include "CurveTargets.h"
#include "PictureFiles.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cmath>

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
    "  jpeg-quality --lossless --output OUT.jpg JPEG   the JPEG made smaller without loss: its\n"
    "                                                  coefficients as they are, Huffman tables\n"
    "                                                  made for them (as jpegtran -optimize;\n"
    "                                                  --progressive, --keep-metadata apply)\n"
    "  jpeg-quality --compare ORIGINAL OTHER           OTHER against ORIGINAL (same size): the\n"
    "                                                  score, PSNR (dB) and SSIM on one line\n"
    "  jpeg-quality RULE (--output-dir DIR | --suffix SUFFIX) [--recursive] [--skip-larger]\n"
    "               [-j N] PICTURE|FOLDER...           many at once: RULE is --quality Q or a\n"
    "                                                  --target-...; each output under DIR in\n"
    "                                                  the folders it came from, or beside it\n"
    "                                                  as NAME+SUFFIX.jpg; one CSV row a file:\n"
    "                                                  file,output,quality,bytes_in,bytes_out,\n"
    "                                                  ssimulacra2,status,source_quality\n"
    "settings for all of them:\n"
    "  --subsampling %1  --optimize  --progressive  --keep-metadata\n"
    "  --overwrite-input    let --output replace the picture read\n"
    "  --overwrite          let a batch replace files that were there before it\n"
    "  --progress           progress on stderr (the default when it is a terminal)\n"
    "  --quiet              no warnings (a damaged picture is still used)\n"
    "  -h, --help  -v, --version\n"
    "Options take their value as --quality 80 or --quality=80. Files are written atomically.\n"
    "Exit status: 0 all went well; 1 a file could not be read, coded or written, or no quality\n"
    "meets the target; 2 a usage error.\n";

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

} // namespace

ParsedCommand ParseCommandLine(const QStringList& arguments, bool stderrIsTerminal) {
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
    const QCommandLineOption overwrite("overwrite");
    const QCommandLineOption progress("progress");
    const QCommandLineOption quiet("quiet");
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"v", "version"});
    parser.addOptions({curve,           quality,     targetSize,   targetSsim,     targetScore,
                       targetWorstTile, compare,     lossless,     output,         outputDir,
                       suffix,          recursive,   skipLarger,   jobs,           subsampling,
                       optimize,        progressive, keepMetadata, overwriteInput, overwrite,
                       progress,        quiet,       help,         version});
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
    request.overwrite = parser.isSet(overwrite);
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

    if (request.mode == Mode::Compare && request.pictures.isEmpty()) {
        return UsageError{QStringLiteral("--compare needs two pictures: --compare ORIGINAL OTHER")};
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
        return UsageError{request.mode == Mode::Quality
                              ? QStringLiteral("--quality needs --output OUT.jpg, or --output-dir "
                                               "DIR or --suffix S for many pictures")
                              : QStringLiteral("--lossless needs --output OUT.jpg")};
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
    const ParsedCommand parsed = ParseCommandLine(arguments, false);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        return error->problem;
    }
    return std::nullopt;
}

QString CommandLineHelp() {
    return QString::fromLatin1(kHelp).arg(SubsamplingOptionNames('|'));
}
