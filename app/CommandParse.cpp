/*
 * Turns the arguments into a Request, or into a call for help or the version, or a usage error
 * that describes the first problem met. The checks run in stages: syntax, a single task, each
 * value's range, and last which options go together. A batch has its own set of these last checks
 * and returns before those for single pictures. The first check to fail returns, so their order
 * decides which message the user sees. A Request that comes out holds at least one picture, and
 * exactly one outside batches and --curve, which the code that runs it relies on.
 */
#include "CommandParse.h"

#include "CommandTable.h"

#include "CurveTargets.h"
#include "PictureFiles.h"

#include <QCommandLineParser>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The options that say what to do, and what each asks for.
constexpr std::array<std::pair<const char*, Mode>, 9> kTaskModes{{
    {"curve", Mode::Curve},
    {"quality", Mode::Quality},
    {"target-size", Mode::TargetSize},
    {"target-ssim", Mode::TargetSsim},
    {"target-score", Mode::TargetScore},
    {"target-worst-tile", Mode::TargetWorstTile},
    {"target-butteraugli", Mode::TargetButteraugli},
    {"compare", Mode::Compare},
    {"lossless", Mode::Lossless},
}};

// "420, 422, 444 or gray".
QString SubsamplingOptionNames() {
    // split returns at least one part, so takeLast has something to take.
    QStringList names = SubsamplingChoices().split('|');
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

} // namespace

ParsedCommand ParseCommandLine(const QStringList& arguments, bool stderrIsTerminal) {
    QCommandLineParser parser;
    // A word after a single dash is one long option: "-progressive" means "--progressive", not a
    // row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The name of an option's value also decides whether it takes one: with an empty name
    // QCommandLineOption makes a plain switch.
    for (const CommandOption& option : CommandOptions()) {
        parser.addOption(
            QCommandLineOption(NamesOf(option), {}, QString::fromLatin1(option.value)));
    }
    // parse takes the first entry for the program's name and skips it, so one is put in front;
    // without it the first real argument would be lost. Unlike process, parse returns on an error
    // instead of ending the program.
    if (!parser.parse(QStringList{QStringLiteral("jpeg-quality")} + arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().first();
            // The option is shown as it would be typed: one letter with one dash, a longer name
            // with two.
            return UsageError{
                QStringLiteral("unknown option %1%2").arg(name.size() == 1 ? "-" : "--", name)};
        }
        QString problem = parser.errorText(); // "Missing value after '--quality'."
        if (problem.endsWith('.')) {
            problem.chop(1);
        }
        // Qt's sentence is fitted into a longer line, without its full stop and capital: "Missing
        // value after '--quality'." becomes "missing value after '--quality'".
        return UsageError{problem.left(1).toLower() + problem.mid(1)};
    }
    // Answered before the tasks are counted, so --help needs no task beside it. An unknown option
    // has already been refused, and help wins over version.
    if (parser.isSet(QStringLiteral("help"))) {
        return Help{};
    }
    if (parser.isSet(QStringLiteral("version"))) {
        return Version{};
    }
    Request request;
    int tasks = 0;
    QStringList tasksWritten;
    for (const auto& [name, mode] : kTaskModes) {
        tasksWritten << QStringLiteral("--") + QLatin1String(name);
        // With several tasks set, the mode is simply the last one matched in the table. That does
        // no harm, as a count above 1 is refused below.
        if (parser.isSet(QLatin1String(name))) {
            request.mode = mode;
            ++tasks;
        }
    }
    const QString last = tasksWritten.takeLast();
    const QString tasksNamed =
        tasksWritten.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
    if (tasks == 0) {
        return UsageError{QStringLiteral("say what to do: ") + tasksNamed};
    }
    if (tasks > 1) {
        return UsageError{QStringLiteral("one task at a time: ") + tasksNamed};
    }
    // The parser's value() gives only the last of several values, so a repeated option would
    // silently drop the others. The count of tasks does not catch this: "--quality 80 --quality
    // 90" is one task. Switches, which have no value name, may be repeated.
    for (const CommandOption& option : CommandOptions()) {
        const QString name = NamesOf(option).last();
        if (*option.value && parser.values(name).size() > 1) {
            return UsageError{QStringLiteral("--%1 given twice").arg(name)};
        }
    }
    if (request.mode == Mode::Quality) {
        bool ok = false;
        request.quality = parser.value(QStringLiteral("quality")).toInt(&ok);
        // toInt fails on anything but a whole number, so "80.5" is refused like "101". Both 0 and
        // 100 are allowed.
        if (!ok || request.quality < 0 || request.quality > 100) {
            return UsageError{QStringLiteral("--quality takes 0..100, not %1")
                                  .arg(parser.value(QStringLiteral("quality")))};
        }
    }
    if (request.mode == Mode::TargetSize) {
        const std::optional<qint64> bytes =
            ParseByteSize(parser.value(QStringLiteral("target-size")), 1);
        if (!bytes) {
            return UsageError{QStringLiteral("--target-size takes N, NK or NM above 0, not %1")
                                  .arg(parser.value(QStringLiteral("target-size")))};
        }
        request.maxBytes = *bytes;
    }
    if (request.mode == Mode::TargetSsim) {
        bool ok = false;
        request.minSsim = parser.value(QStringLiteral("target-ssim")).toDouble(&ok);
        if (!ok || !std::isfinite(request.minSsim) || request.minSsim < 0 || request.minSsim > 1) {
            return UsageError{QStringLiteral("--target-ssim takes 0..1, not %1")
                                  .arg(parser.value(QStringLiteral("target-ssim")))};
        }
    }
    for (const auto& [name, mode] : {std::pair{"target-score", Mode::TargetScore},
                                     {"target-worst-tile", Mode::TargetWorstTile}}) {
        // Both tasks store their limit in minScore, and the mode alone tells which measure it is
        // for. At most one of the two matches.
        if (request.mode != mode) {
            continue;
        }
        bool ok = false;
        const QString given = parser.value(QLatin1String(name));
        request.minScore = given.toDouble(&ok);
        // There is no lower limit, since scores of this kind can be negative: -5 is accepted,
        // 100.5 is not.
        if (!ok || !std::isfinite(request.minScore) || request.minScore > 100) {
            return UsageError{QStringLiteral("--%1 takes a score up to 100, not %2")
                                  .arg(QLatin1String(name), given)};
        }
    }
    if (request.mode == Mode::TargetButteraugli) {
        bool ok = false;
        const QString given = parser.value(QStringLiteral("target-butteraugli"));
        request.maxDistance = given.toDouble(&ok);
        // 0 is refused too: the distance must be strictly positive.
        if (!ok || !std::isfinite(request.maxDistance) || request.maxDistance <= 0) {
            return UsageError{
                QStringLiteral("--target-butteraugli takes a distance above 0, not %1").arg(given)};
        }
    }
    // Empty unless --compare is given. The original is that option's value, so the list of
    // pictures holds only the other one.
    request.original = parser.value(QStringLiteral("compare"));
    if (parser.isSet(QStringLiteral("subsampling"))) {
        const QString given = parser.value(QStringLiteral("subsampling"));
        // The name must match exactly, upper and lower case included. Without the option the
        // settings keep their default.
        const auto mode =
            std::find_if(kSubsamplingModes.begin(), kSubsamplingModes.end(),
                         [&](const SubsamplingMode& m) { return given == m.optionName; });
        if (mode == kSubsamplingModes.end()) {
            return UsageError{QStringLiteral("--subsampling takes %1, not %2")
                                  .arg(SubsamplingOptionNames(), given)};
        }
        request.settings.subsampling = mode->subsampling;
    }
    if (parser.isSet(QStringLiteral("display-width"))) {
        const QString given = parser.value(QStringLiteral("display-width"));
        bool ok = false;
        request.display.width = given.toInt(&ok);
        if (!ok || request.display.width < 1 || request.display.width > 65535) {
            return UsageError{
                QStringLiteral("--display-width takes 1..65535 pixels, not %1").arg(given)};
        }
    }
    request.settings.optimizeHuffman = parser.isSet(QStringLiteral("optimize"));
    request.settings.progressive = parser.isSet(QStringLiteral("progressive"));
    request.keepMetadata = parser.isSet(QStringLiteral("keep-metadata"));
    request.overwriteInput = parser.isSet(QStringLiteral("overwrite-input"));
    request.overwrite = parser.isSet(QStringLiteral("overwrite"));
    request.quiet = parser.isSet(QStringLiteral("quiet"));
    request.json = parser.isSet(QStringLiteral("json"));
    request.butteraugli = parser.isSet(QStringLiteral("butteraugli"));
    request.smallest = parser.isSet(QStringLiteral("smallest"));
    // This leaves --quality and the targets. Mode::None cannot in fact get here, as a request
    // without a task was refused above.
    if (request.smallest && (request.mode == Mode::None || request.mode == Mode::Curve ||
                             request.mode == Mode::Compare || request.mode == Mode::Lossless)) {
        return UsageError{QStringLiteral("--smallest goes with --quality or a --target-...")};
    }
    // --progress shows progress even with --quiet or when `err` is not a terminal. Without it,
    // progress needs a terminal and no --quiet.
    request.progress =
        parser.isSet(QStringLiteral("progress")) || (stderrIsTerminal && !request.quiet);
    request.output = parser.value(QStringLiteral("output"));
    request.pictures = parser.positionalArguments();
    request.outputDir = parser.value(QStringLiteral("output-dir"));
    request.suffix = parser.value(QStringLiteral("suffix"));
    request.recursive = parser.isSet(QStringLiteral("recursive"));
    request.skipLarger = parser.isSet(QStringLiteral("skip-larger"));
    // Batch() is asked only now that the output directory and the suffix are set, since those two
    // options make a request a batch.
    if (request.butteraugli && request.mode != Mode::Curve && !request.Batch()) {
        return UsageError{QStringLiteral("--butteraugli goes with --curve or --output-dir or "
                                         "--suffix (--compare and --target-butteraugli measure "
                                         "it anyway)")};
    }
    // Without -j the default stays, and RunBatch then uses the number of worker threads for any
    // value not above 0.
    if (parser.isSet(QStringLiteral("jobs"))) {
        bool ok = false;
        request.jobs = parser.value(QStringLiteral("jobs")).toInt(&ok);
        if (!ok || request.jobs < 1 || request.jobs > 1024) {
            return UsageError{QStringLiteral("-j takes 1..1024, not %1")
                                  .arg(parser.value(QStringLiteral("jobs")))};
        }
    }
    // In the request an empty suffix looks the same as none, so isSet is asked to tell them apart.
    // Otherwise "--suffix" with an empty text would pass unnoticed.
    if (parser.isSet(QStringLiteral("suffix")) && request.suffix.isEmpty()) {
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
        // Returned before the checks for single pictures, which would refuse a batch for its many
        // pictures or its missing --output. Whether an output is its own source is decided for
        // each file as the batch runs.
        return request;
    }
    // Refused instead of ignored, so that nobody believes an option took effect when it did not.
    if (parser.isSet(QStringLiteral("recursive")) || parser.isSet(QStringLiteral("skip-larger")) ||
        parser.isSet(QStringLiteral("jobs"))) {
        return UsageError{QStringLiteral("--recursive, --skip-larger and -j go with --output-dir "
                                         "or --suffix")};
    }

    // Asked before the general check so that the message can explain: in "--compare a.png" the one
    // file is the option's value and the list is empty.
    if (request.mode == Mode::Compare && request.pictures.isEmpty()) {
        return UsageError{QStringLiteral("--compare needs two pictures: --compare ORIGINAL OTHER")};
    }
    if (request.pictures.isEmpty()) {
        return UsageError{QStringLiteral("no picture given")};
    }
    // Together with the checks for an empty list, this leaves exactly one picture for every task
    // but --curve, so the code that runs them can take the first without asking.
    if (request.mode != Mode::Curve && request.pictures.size() > 1) {
        return UsageError{request.mode == Mode::Compare
                              ? QStringLiteral("--compare ORIGINAL takes one other picture")
                              : QStringLiteral("one picture at a time, except with --curve")};
    }
    if (request.mode == Mode::Compare && !request.output.isEmpty()) {
        return UsageError{QStringLiteral("--compare writes no file; leave out --output")};
    }
    // A target may go without an output, as the quality found is an answer in itself. --smallest
    // is let through here too.
    if ((request.mode == Mode::Quality || request.mode == Mode::Lossless) && !request.smallest &&
        request.output.isEmpty()) {
        return UsageError{request.mode == Mode::Quality
                              ? QStringLiteral("--quality needs --output OUT.jpg, or --output-dir "
                                               "DIR or --suffix S for many pictures")
                              : QStringLiteral("--lossless needs --output OUT.jpg")};
    }
    if (request.mode == Mode::Lossless && parser.isSet(QStringLiteral("display-width"))) {
        return UsageError{QStringLiteral("--lossless measures nothing; leave out --display-width")};
    }
    // The lossless recoding is passed only the progressive and metadata choices, so a subsampling
    // given here would have no effect.
    if (request.mode == Mode::Lossless && parser.isSet(QStringLiteral("subsampling"))) {
        return UsageError{QStringLiteral("--lossless keeps the source's subsampling; leave out "
                                         "--subsampling")};
    }
    if (request.mode == Mode::Curve && !request.output.isEmpty()) {
        return UsageError{QStringLiteral("--curve writes no file; leave out --output")};
    }
    // Stands after the checks for an empty list because it takes the first picture. --curve and
    // --compare with an output have been refused already, so this concerns only tasks that write a
    // file.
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

// Runs the full parse and keeps only the problem, so it agrees with what RunCommandLine would
// refuse. Help, version and a valid request all give nothing. The terminal flag affects only the
// default for progress, so passing false cannot change the answer.
std::optional<QString> CommandLineUsageProblem(const QStringList& arguments) {
    const ParsedCommand parsed = ParseCommandLine(arguments, false);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        return error->problem;
    }
    return std::nullopt;
}
