#include "SmallestCommand.h"

#include "CommandSteps.h"
#include "FigureRecords.h"
#include "OutputRecord.h"
#include "Printed.h"
#include "ProblemWords.h"

#include "JpegFileWriter.h"
#include "SmallestFile.h"
#include "WorkerPools.h"

#include <QStringList>

#include <cmath>

namespace {

struct Target {
    Measure measure = Measure::Score;
    double least = 0;
    const char* name = "score"; // as the JSON's "target" names it
};

// The settings in a few words: "4:4:4 · optimized · progressive".
QString SettingsWords(const JpegSettings& settings) {
    QStringList words{QString::fromLatin1(ModeOf(settings.subsampling).notation)};
    if (settings.optimizeHuffman) {
        words << QStringLiteral("optimized");
    }
    if (settings.progressive) {
        words << QStringLiteral("progressive");
    }
    return words.join(QStringLiteral(" · "));
}

QString Kilobytes(qint64 bytes) {
    return QStringLiteral("%1 KB").arg(bytes / 1e3, 0, 'f', 1);
}

} // namespace

int RunSmallest(const Request& request, std::FILE* out, std::FILE* err) {
    const QString& path = request.pictures.first();
    const std::optional<LoadedPicture> picture = Load(path, request, err);
    if (!picture) {
        return 1;
    }
    Target target;
    switch (request.mode) {
    case Mode::TargetSsim:
        target = {Measure::Ssim, request.minSsim, "ssim"};
        break;
    case Mode::TargetWorstTile:
        target = {Measure::WorstTile, request.minScore, "worst_tile"};
        break;
    case Mode::TargetButteraugli:
        target = {Measure::Butteraugli, request.maxDistance, "butteraugli"};
        break;
    case Mode::Quality: { // the look of libjpeg's own file at that quality
        const auto standard = ComputeQualityFigures(picture->pixels, request.quality, GeneralPool(),
                                                    request.settings, picture->metadata, {}, true,
                                                    {}, nullptr, false, nullptr, request.display);
        if (!standard || !standard->score) {
            std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                         Printed(NotCodableWords()).constData());
            return 1;
        }
        target = {Measure::Score, *standard->score, "score"};
        break;
    }
    default:
        target = {Measure::Score, request.minScore, "score"};
        break;
    }
    std::optional<SmallestFound> found;
    {
        Progress progress(err, request.progress, path, 0);
        found = FindSmallestReaching(
            picture->pixels, picture->metadata, request.settings, target.least, target.measure,
            GeneralPool(), [&](int done) { progress.Done(done); }, {}, request.display);
    }
    if (!found) {
        std::fprintf(err, "jpeg-quality: %s: no standard JPEG reaches %s %g\n",
                     Printed(path).constData(), target.name, target.least);
        return 1;
    }
    const QualityFigures& chosen = found->chosen;
    const std::optional<QualityFigures>& standard = found->standard;
    const double saving =
        standard ? 100.0 * double(chosen.bytes - standard->bytes) / double(standard->bytes)
                 : std::nan("");
    std::optional<qint64> written;
    if (!request.output.isEmpty()) {
        const JpegWriteResult result = WriteJpegFile(
            request.output, picture->pixels, chosen.quality, found->settings, picture->metadata);
        if (!result.written) {
            std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(request.output).constData(),
                         Printed(InEnglish(result)).constData());
            return 1;
        }
        written = result.bytes;
    }
    if (request.json) {
        Record record{
            {"file", path},
            {"target", QString::fromLatin1(target.name)},
            {"target_value", Decimal{target.least, Decimal::kShortest}},
            {"status", QStringLiteral("ok")},
            {"settings", SettingsJson(found->settings, request.keepMetadata, request.display)},
            {"quality", qint64(chosen.quality)},
            {"bytes", chosen.bytes}};
        if (standard) {
            record.push_back(
                {"standard_settings",
                 SettingsJson(request.settings, request.keepMetadata, request.display)});
            record.push_back({"standard_quality", qint64(standard->quality)});
            record.push_back({"standard_bytes", standard->bytes});
            record.push_back({"saving_percent", Decimal{saving, 2}});
        }
        record.push_back({"output", written ? FieldValue(request.output) : FieldValue()});
        RecordPrinter(out, true).Print(record);
    } else {
        QString line = QStringLiteral("q %1 · %2 · %3")
                           .arg(chosen.quality)
                           .arg(SettingsWords(found->settings), Kilobytes(chosen.bytes));
        if (standard) {
            line += QStringLiteral(", %1 % against %2 at q %3 (%4)")
                        .arg(saving, 0, 'f', 1)
                        .arg(SettingsWords(request.settings))
                        .arg(standard->quality)
                        .arg(Kilobytes(standard->bytes));
        }
        std::fprintf(out, "%s\n", Printed(line).constData());
    }
    std::fflush(out);
    return 0;
}
