/*
 * Runs the search for the smallest JPEG of one picture and reports what it found. The picture is
 * loaded and its dimensions checked, the search fills in both the target and the result, and the
 * file is written if an output is named. Only then does anything go to `out`, as a JSON object or
 * as one line of words. The failures caught on the way return 1 before that point, so a script
 * that reads `out` gets no half result.
 */
#include "SmallestCommand.h"

#include "CommandSteps.h"
#include "FigureRecords.h"
#include "OutputRecord.h"
#include "Printed.h"
#include "ProblemWords.h"

#include "JpegFileWriter.h"
#include "JpegLimits.h"
#include "SmallestFile.h"
#include "WorkerPools.h"

#include <QStringList>

#include <cmath>

namespace {

// A measure as the JSON's "target" names it.
QString TargetName(Measure measure) {
    switch (measure) {
    case Measure::Ssim:
        return QStringLiteral("ssim");
    case Measure::WorstTile:
        return QStringLiteral("worst_tile");
    case Measure::Butteraugli:
        return QStringLiteral("butteraugli");
    // The remaining measures go by the general name.
    default:
        return QStringLiteral("score");
    }
}

// Settings asked for in a few words: "4:4:4 · optimized · progressive".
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

// How the file chosen is made: "4:4:4 · tables Klein-Silverstein-Carney (chroma q 93) · q 83 ·
// trellis · progressive".
QString RecipeWords(const FileRecipe& recipe) {
    QString tables =
        QStringLiteral("tables %1").arg(QString::fromLatin1(InfoOf(recipe.tables).name));
    // Named only where it differs: q 83 with chroma q 93 shows both, equal qualities show one.
    if (recipe.chromaQuality != recipe.quality) {
        tables += QStringLiteral(" (chroma q %1)").arg(recipe.chromaQuality);
    }
    QStringList words{QString::fromLatin1(ModeOf(recipe.settings.subsampling).notation), tables,
                      QStringLiteral("q %1").arg(recipe.quality)};
    if (recipe.levels.trellis) {
        words << QStringLiteral("trellis");
    }
    if (recipe.settings.progressive) {
        words << QStringLiteral("progressive");
    }
    return words.join(QStringLiteral(" · "));
}

// Thousands of bytes, not units of 1024: 412,345 gives "412.3 KB".
QString Kilobytes(qint64 bytes) {
    return QStringLiteral("%1 KB").arg(bytes / 1e3, 0, 'f', 1);
}

} // namespace

int RunSmallest(const Request& request, std::FILE* out, std::FILE* err) {
    // The request has to hold at least one picture; only the first is used.
    const QString& path = request.pictures.first();
    const std::optional<LoadedPicture> picture = Load(path, request, err);
    if (!picture) {
        return 1;
    }
    // Checked before the search, so that no work goes into a picture whose width or height a JPEG
    // cannot have.
    if (!JpegCanCode(picture->pixels.size())) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(NotCodableWords()).constData());
        return 1;
    }
    // Filled in by the search through its last argument, and read below even when nothing was
    // found, to say which target was missed.
    SmallestTarget target;
    std::optional<SmallestFound> found;
    {
        // The block ends the progress object's life before any message or result below is written.
        Progress progress(err, request.progress, path, 0);
        found = FindSmallestFor(
            picture->pixels, picture->metadata, request.Rule(), GeneralPool(),
            [&](int done) { progress.Done(done); }, {}, &target);
    }
    const QString name = target.bySize ? QStringLiteral("size") : TargetName(target.measure);
    if (!found) {
        // The two kinds of target fail in different words: a size is a ceiling in bytes, a measure
        // is a value to reach.
        if (target.bySize) {
            std::fprintf(err, "jpeg-quality: %s: no standard JPEG is at most %lld bytes\n",
                         Printed(path).constData(), qlonglong(request.maxBytes));
        } else {
            std::fprintf(err, "jpeg-quality: %s: no standard JPEG reaches %s %g\n",
                         Printed(path).constData(), Printed(name).constData(), target.least);
        }
        return 1;
    }
    const QualityFigures& chosen = found->chosen;
    const std::optional<QualityFigures>& standard = found->standard;
    // The change in size against the standard file, so a smaller file is negative: 86,000 bytes
    // against 100,000 gives -14.0. The NaN is only a filler, as the uses below are all under a
    // check for a standard file.
    const double saving =
        standard ? 100.0 * double(chosen.bytes - standard->bytes) / double(standard->bytes)
                 : std::nan("");
    // Stays empty without an output path, and the JSON's "output" is then null.
    std::optional<qint64> written;
    if (!request.output.isEmpty()) {
        // Done before the result is printed, so a failed write does not leave a report of success
        // on `out`.
        const JpegWriteResult result = WriteFileAtomically(request.output, found->file);
        if (!result.written) {
            std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(request.output).constData(),
                         Printed(InEnglish(result)).constData());
            return 1;
        }
        written = result.bytes;
    }
    if (request.json) {
        // The target's value is written as short as it can be: 90 stays 90, and 0.985 stays 0.985.
        Record record{
            {"file", path},
            {"target", name},
            {"target_value", Decimal{target.least, Decimal::kShortest}},
            {"status", QStringLiteral("ok")},
            {"settings", SettingsJson(found->settings, request.keepMetadata, request.display)},
            {"quality", qint64(chosen.quality)},
            {"bytes", chosen.bytes}};
        if (target.bySize) { // within a size, the look is what was searched for
            record.push_back({"ssimulacra2", Decimal{chosen.score.value_or(std::nan("")), 4}});
        }
        // Without a standard file these fields are left out altogether, not set to null, so a
        // reader of the JSON has to allow for their absence.
        if (standard) {
            // These are the settings the request gave; "settings" above holds those that the
            // search chose.
            record.push_back(
                {"standard_settings",
                 SettingsJson(request.settings, request.keepMetadata, request.display)});
            record.push_back({"standard_quality", qint64(standard->quality)});
            record.push_back({"standard_bytes", standard->bytes});
            record.push_back({"saving_percent", Decimal{saving, 2}});
            if (target.bySize) {
                record.push_back(
                    {"standard_ssimulacra2", Decimal{standard->score.value_or(std::nan("")), 4}});
            }
        }
        record.push_back({"output", written ? FieldValue(request.output) : FieldValue()});
        // How the file was made, after the fields a script may already read.
        record.push_back({"tables", QString::fromLatin1(InfoOf(found->recipe.tables).optionName)});
        record.push_back({"chroma_quality", qint64(found->recipe.chromaQuality)});
        record.push_back({"trellis", found->recipe.levels.trellis});
        // A printer for this one record will do, as JSON has no header to remember between
        // records.
        RecordPrinter(out, true).Print(record);
    } else {
        QString line =
            QStringLiteral("%1 · %2").arg(RecipeWords(found->recipe), Kilobytes(chosen.bytes));
        if (target.bySize) { // the best look within the size, against the settings given
            line += QStringLiteral(" · score %1").arg(chosen.score.value_or(0), 0, 'f', 1);
            if (standard && standard->score) {
                // A minus sign comes with the number itself, so only a plus has to be added: 82.4
                // against 80.1 gives "+2.3", and 80.1 against 82.4 gives "-2.3".
                const double gain = *chosen.score - *standard->score;
                line += QStringLiteral(", %1%2 against %3 at q %4 (score %5)")
                            .arg(gain >= 0 ? QStringLiteral("+") : QString())
                            .arg(gain, 0, 'f', 1)
                            .arg(SettingsWords(request.settings))
                            .arg(standard->quality)
                            .arg(*standard->score, 0, 'f', 1);
            }
        } else if (standard) {
            // The lone percent sign has a space after it, so arg does not take it for a place to
            // fill: a saving of -14 reads "-14.0 %".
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
