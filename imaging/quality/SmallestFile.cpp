/*
 * Runs the recipe search and sets its result beside the file libjpeg makes with the settings asked
 * for. The recipe search goes first and FoundOf turns its file into a SmallestFound; then the
 * standard's figures are filled in. When searching for a target, the standard's file also takes
 * the recipe's place if it is smaller; when searching within a size it is only reported.
 * FindSmallestFor turns a rule into a measure and a value and passes them to one of these
 * searches. A stop requested midway gives nothing rather than a half-filled result.
 */
#include "SmallestFile.h"

#include "JpegEncoder.h"
#include "JpegFileScore.h"
#include "MeasureTarget.h"
#include "SizeTarget.h"

#include <utility>

namespace {

// libjpeg's own file of `picture` at `quality` with `settings`; empty when it cannot be made.
QByteArray EncoderFile(const QImage& picture, int quality, const JpegSettings& settings,
                       const JpegMetadata& metadata, std::stop_token stop) {
    JpegEncoder coder;
    if (!coder.Encode(picture, picture.rect(), quality, settings, metadata, stop)) {
        return {};
    }
    // This constructor copies, so the bytes outlive `coder`.
    return QByteArray(reinterpret_cast<const char*>(coder.Data()), qsizetype(coder.Size()));
}

// Empties `file` of its bytes, score and decode. `standard` is left unset for the caller to fill.
SmallestFound FoundOf(RecipeFile&& file) {
    return {file.recipe, file.recipe.settings,   std::move(file.bytes), file.figures,
            {},          std::move(file.scored), std::move(file.copy)};
}

// The asked settings' own file, when it is the smaller: `standard` with its bytes.
void TakeStandardIfSmaller(SmallestFound& found, const JpegSettings& asked,
                           const QualityFigures& standard, QByteArray&& bytes) {
    // Empty bytes mean the encoding failed, and would otherwise count as the smallest file. At
    // equal sizes the recipe's file stays.
    if (!bytes.isEmpty() && bytes.size() < found.file.size()) {
        found.recipe = FileRecipe::Standard(standard.quality, asked);
        found.settings = asked;
        found.file = std::move(bytes);
        found.chosen = standard;
        // The score and decode belong to the file just replaced; with `copy` null, TakeDecodedCopy
        // decodes the new file instead.
        found.scored.reset();
        found.copy = QImage();
    }
}

} // namespace

QImage TakeDecodedCopy(SmallestFound& found, QSize picture, std::stop_token stop) {
    // Leaves `found.copy` null, so a second call decodes the file again.
    QImage copy = std::exchange(found.copy, {});
    if (copy.isNull()) {
        copy = DecodedJpegPicture(reinterpret_cast<const uchar*>(found.file.constData()),
                                  size_t(found.file.size()), picture, stop);
    }
    return copy;
}

std::optional<SmallestFound> FindBestWithin(const QImage& picture, const JpegMetadata& metadata,
                                            const JpegSettings& asked, qint64 maxBytes,
                                            QThreadPool& pool,
                                            const std::function<void(int done)>& progress,
                                            std::stop_token stop, DisplaySize display) {
    int searched = 0;
    auto file = FindBestRecipeWithin(
        picture, metadata, asked.subsampling == JpegSettings::Subsampling::Grey, maxBytes, pool,
        [&](int done) {
            // Noted even without a `progress`, so that the standard's figures can be counted as
            // one more file: after 8 recipe files, they report 9.
            searched = done;
            if (progress) {
                progress(done);
            }
        },
        stop, display);
    if (!file || stop.stop_requested()) {
        return std::nullopt;
    }
    SmallestFound best = FoundOf(std::move(*file));
    // The settings asked for, within the same size.
    const auto standard = FindQualityWithin(picture, asked, metadata, maxBytes, pool, {}, stop);
    // When no quality of the asked settings fits, `standard` stays unset and the recipe's file is
    // still the answer.
    if (standard && standard->within) {
        best.standard =
            ComputeQualityFigures(picture, standard->within->quality, pool, asked.SamePixels(),
                                  metadata, stop, true, {}, nullptr, false, nullptr, display);
        if (best.standard) {
            // The size search used `asked` itself, while the figures were computed with
            // `asked.SamePixels()`, so the size it found replaces theirs.
            best.standard->bytes = standard->within->bytes;
        }
        if (progress) {
            progress(searched + 1);
        }
    }
    return stop.stop_requested() ? std::nullopt : std::optional(std::move(best));
}

std::optional<SmallestFound> FindSmallestReaching(const QImage& picture,
                                                  const JpegMetadata& metadata,
                                                  const JpegSettings& asked, double least,
                                                  Measure measure, QThreadPool& pool,
                                                  const std::function<void(int done)>& progress,
                                                  std::stop_token stop, DisplaySize display) {
    int searched = 0; // by the first search
    // Makes a progress callback that counts on from `offset`: if the first search measured 12
    // files, the third of the second search reports 15. `offset` is captured by value because it
    // ends with the outer call; the rest is by reference, so the callbacks must not outlive this
    // function.
    const auto counted = [&](int offset) {
        return [&, offset](int done) {
            if (offset == 0) {
                searched = done;
            }
            if (progress) {
                progress(offset + done);
            }
        };
    };
    SmallestMemory memory; // where the standard's pixels reached the target, for its search
    auto file =
        FindSmallestRecipe(picture, metadata, asked.subsampling == JpegSettings::Subsampling::Grey,
                           least, measure, pool, counted(0), stop, display, &memory);
    if (!file || stop.stop_requested()) {
        return std::nullopt;
    }
    SmallestFound best = FoundOf(std::move(*file));
    // Has to follow the recipe search, which fills `memory` for the starting guess and `searched`
    // for the count.
    const auto standard = FindQualityReaching(picture, asked.SamePixels(), metadata, least, measure,
                                              pool, counted(searched), stop, display,
                                              StandardQualityGuess(memory, asked, least, measure));
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    if (standard && standard->reaching) {
        // The quality was searched with `asked.SamePixels()`; the file itself is made with
        // `asked`, and its size is the one compared.
        QByteArray bytes = EncoderFile(picture, standard->reaching->quality, asked, metadata, stop);
        best.standard = *standard->reaching;
        // Set before the call below, which moves `bytes` away and copies these figures into
        // `chosen`.
        best.standard->bytes = bytes.size();
        TakeStandardIfSmaller(best, asked, *best.standard, std::move(bytes));
    }
    return best;
}

std::optional<SmallestFound> FindSmallestBeside(const QImage& picture, const JpegMetadata& metadata,
                                                const JpegSettings& asked,
                                                const QualityFigures& standard, QThreadPool& pool,
                                                SmallestMemory& memory, ScoreDetail detail,
                                                std::stop_token stop, DisplaySize display) {
    // The standard's score is the target, so without it there is nothing to search for.
    if (!standard.score) {
        return std::nullopt;
    }
    auto file = FindSmallestRecipe(
        picture, metadata, asked.subsampling == JpegSettings::Subsampling::Grey, *standard.score,
        Measure::Score, pool, {}, stop, display, &memory, detail);
    // Checked before `file`, as a stopped search also returns nothing and would pass for one where
    // no recipe reaches the score.
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    if (!file) { // no way of ours reaches it: libjpeg's own file is the one
        QByteArray bytes = EncoderFile(picture, standard.quality, asked, metadata, stop);
        if (bytes.isEmpty()) {
            return std::nullopt;
        }
        return SmallestFound{FileRecipe::Standard(standard.quality, asked),
                             asked,
                             std::move(bytes),
                             standard,
                             standard,
                             {},
                             {}};
    }
    SmallestFound best = FoundOf(std::move(*file));
    best.standard = standard;
    // The standard's size is already known, so its file is encoded only when it would win: at
    // 48,000 bytes against 50,000, but not at 52,000. If that encoding fails, the recipe's file
    // stays.
    if (standard.bytes < best.file.size()) {
        TakeStandardIfSmaller(best, asked, standard,
                              EncoderFile(picture, standard.quality, asked, metadata, stop));
    }
    return stop.stop_requested() ? std::nullopt : std::optional(std::move(best));
}

std::optional<SmallestFound> FindSmallestFor(const QImage& picture, const JpegMetadata& metadata,
                                             const QualityRule& rule, QThreadPool& pool,
                                             const std::function<void(int done)>& progress,
                                             std::stop_token stop, SmallestTarget* target) {
    using Kind = QualityRule::Kind;
    // Already right for MinScore, whose case below changes nothing.
    SmallestTarget searched{Measure::Score, rule.value};
    switch (rule.kind) {
    case Kind::MaxBytes:
        // Here `least` holds bytes, and `bySize` says so.
        if (target) {
            *target = {Measure::Score, rule.value, true};
        }
        return FindBestWithin(picture, metadata, rule.settings, qint64(rule.value), pool, progress,
                              stop, rule.display);
    case Kind::MinSsim:
        searched.measure = Measure::Ssim;
        break;
    case Kind::MinWorstTile:
        searched.measure = Measure::WorstTile;
        break;
    case Kind::MaxButteraugli:
        searched.measure = Measure::Butteraugli;
        break;
    case Kind::Quality: {
        // A fixed quality becomes a score target: if libjpeg's file at quality 80 scores 71.5, the
        // search is for the smallest file scoring 71.5. Without a score it returns before `target`
        // is written.
        const auto standard =
            ComputeQualityFigures(picture, qRound(rule.value), pool, rule.settings, metadata, stop,
                                  true, {}, nullptr, false, nullptr, rule.display);
        if (!standard || !standard->score) {
            return std::nullopt;
        }
        searched.least = *standard->score;
        break;
    }
    case Kind::MinScore:
        break;
    }
    // Written before the search, so the caller learns the target even when nothing reaches it.
    if (target) {
        *target = searched;
    }
    return FindSmallestReaching(picture, metadata, rule.settings, searched.least, searched.measure,
                                pool, progress, stop, rule.display);
}
