#include "SmallestSearch.h"

#include "JpegFileScore.h"
#include "JpegLimits.h"
#include "JpegLossless.h"
#include "MeasureTarget.h"
#include "PictureSample.h"
#include "QualitySearch.h"
#include "TableSets.h"
#include "WorkerPools.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

using Subsampling = JpegSettings::Subsampling;

// The ways tried, each a subsampling, a table set with chroma's quality offset from luma's,
// and how levels are chosen. Measured on Kodak photos at equal score, against libjpeg's own
// file: the published tables with levels chosen by rate and distortion save most below 85,
// the nearly flat tables and 4:4:4 above; libjpeg's own tables stay, plain, for pictures none
// of these suit. (Lowering a busy block's lambda, in BlockLevels, lost bytes at equal score
// on every photo tried, so no way uses it.)
struct Way {
    Subsampling subsampling;
    TableSet tables;
    int chromaOffset;
    LevelChoice levels;
};
constexpr LevelChoice kTrellis{true, 32, 0};
const std::vector<Way> kWays{
    {Subsampling::S420, TableSet::AnnexK, 0, {}},
    {Subsampling::S444, TableSet::AnnexK, 0, {}},
    {Subsampling::S420, TableSet::Robidoux, 0, kTrellis},
    {Subsampling::S420, TableSet::KleinSilversteinCarney, 0, kTrellis},
    {Subsampling::S420, TableSet::KleinSilversteinCarney, 10, kTrellis},
    {Subsampling::S420, TableSet::PetersonAhumadaWatson, 0, kTrellis},
    {Subsampling::S444, TableSet::PetersonAhumadaWatson, 0, kTrellis},
    {Subsampling::S444, TableSet::PetersonAhumadaWatson, -20, kTrellis},
};

// The ways for grey files: the same tables and levels, once each.
std::vector<Way> WaysFor(bool grey) {
    if (!grey) {
        return kWays;
    }
    std::vector<Way> ways;
    for (const Way& way : kWays) {
        const auto same = [&](const Way& other) {
            return other.tables == way.tables && other.levels == way.levels;
        };
        if (std::none_of(ways.begin(), ways.end(), same)) {
            ways.push_back({Subsampling::Grey, way.tables, 0, way.levels});
        }
    }
    return ways;
}

// How coarse a way's tables are at a quality, on the whole: the mean log of their steps, luma's
// counting twice.
double Coarseness(const Way& way, int quality) {
    const auto values =
        TableValuesAt(way.tables, quality, std::clamp(quality + way.chromaOffset, 0, 100));
    double sum = 0;
    for (size_t i = 0; i < 64; ++i) {
        sum += 2 * std::log(double(values.luma[i])) + std::log(double(values.chroma[i]));
    }
    return sum;
}

// The quality of way `to` whose tables are as coarse as those of the answer of another way,
// `found`: where to start searching `to` from.
std::optional<int> AsCoarse(const std::vector<Way>& ways,
                            std::optional<std::pair<size_t, int>> found, size_t to) {
    if (!found) {
        return std::nullopt;
    }
    const double coarseness = Coarseness(ways[found->first], found->second);
    int best = found->second;
    double nearest = std::abs(Coarseness(ways[to], best) - coarseness);
    for (int quality = 0; quality <= 100; ++quality) {
        if (const double distance = std::abs(Coarseness(ways[to], quality) - coarseness);
            distance < nearest) {
            best = quality;
            nearest = distance;
        }
    }
    return best;
}

// The lowest quality of `way` that `memory` has met `least` (with `measure`), if any.
std::optional<int> LowestRemembered(const SmallestMemory& memory, size_t way, double least,
                                    Measure measure) {
    for (const auto& [quality, value] : memory.ValuesOf(way)) {
        if (Meets(value, least, measure)) {
            return quality;
        }
    }
    return std::nullopt;
}

FileRecipe RecipeOf(const Way& way, int quality, bool progressive = false) {
    return {{way.subsampling, true, progressive},
            way.tables,
            quality,
            std::clamp(quality + way.chromaOffset, 0, 100),
            way.levels};
}

// The largest picture whose files measured for the window keep their decodes (32 MB each):
// decoding again is then a good part of a new quality's figures, where a larger picture's
// search costs seconds and its decodes, held two or three at a time, hundreds of megabytes.
constexpr qint64 kKeptCopyPixels = 8'400'000;

// Files of one picture and what they measure.
class Trials {
public:
    Trials(const QImage& picture, const JpegMetadata& metadata, Measure measure,
           DisplaySize display, QThreadPool& pool, std::stop_token stop,
           const std::function<void()>& measured, SmallestMemory* memory = nullptr,
           ScoreDetail detail = {})
        : picture_(picture), metadata_(metadata), measure_(measure), display_(display), pool_(pool),
          stop_(std::move(stop)), measured_(measured), memory_(memory), detail_(detail),
          seen_(SeenOn(picture, display, pool)) {}

    // The file of `recipe`, not measured.
    std::optional<QByteArray> File(const FileRecipe& recipe) {
        return WriteRecipeFile(picture_, recipe, metadata_, pool_, stop_);
    }

    // The file of `recipe` and its measure.
    std::optional<RecipeFile> Measured(const FileRecipe& recipe) {
        const Measure measure = measure_;
        std::optional<QByteArray> bytes = File(recipe);
        if (!bytes) {
            return std::nullopt;
        }
        // For the window, the file in progressive scans is coded on one thread while the pool
        // measures the baseline one: either may be the file kept.
        QByteArray progressive;
        PoolTasks alongside(pool_);
        if (keepAlongside_ && !recipe.settings.progressive) {
            alongside.Start(
                [&progressive, &bytes] {
                    progressive =
                        RecodeJpegLosslessly(*bytes, {true, true, 0}).value_or(QByteArray());
                },
                true);
        }
        QImage copy;
        std::optional<PerceptualScore> scored;
        std::optional<QualityFigures> figures;
        if (Detailed() && !display_.Scales(picture_.size())) {
            scored = ScoreWhileDecoding(seen_, *bytes, pool_, detail_, copy, stop_);
        } else {
            copy = DecodedJpegPicture(reinterpret_cast<const uchar*>(bytes->constData()),
                                      size_t(bytes->size()), picture_.size(), stop_);
            if (Detailed()) {
                scored = ComputePerceptualScore(seen_, SeenOn(copy, display_, pool_), pool_,
                                                detail_, stop_);
            } else {
                figures =
                    MeasureOfCopy(seen_, copy, recipe.quality, measure, display_, pool_, stop_);
            }
        }
        if (scored) {
            figures = QualityFigures{recipe.quality, 0, 0, 0, scored->score, {}, {}, {}};
            if (measure == Measure::WorstTile) {
                figures->worstTile = scored->tileScores[size_t(scored->WorstTile())];
            }
        }
        if (!figures) {
            return std::nullopt;
        }
        figures->bytes = bytes->size();
        if (measured_) {
            measured_();
        }
        alongside.Wait();
        if (!keepAlongside_ || qint64(copy.width()) * copy.height() > kKeptCopyPixels) {
            copy = QImage();
        }
        return RecipeFile{recipe,          std::move(*bytes),     *figures, std::move(scored),
                          std::move(copy), std::move(progressive)};
    }

    // Whether each file measured keeps its progressive scans and, up to kKeptCopyPixels, its
    // decode (Measured).
    void KeepAlongside(bool keep) { keepAlongside_ = keep; }

    // What the picture's file of `way` at `quality` measured before, when it did.
    std::optional<SmallestMemory::Measured> Remembered(size_t way, int quality) const {
        auto measured = memory_ ? memory_->Find(way, quality) : std::nullopt;
        if (measured && detail_.heatMap) {
            measured->scored.reset(); // kept without its heat map
        }
        return measured;
    }
    void Remember(size_t way, const RecipeFile& file) {
        if (memory_) {
            const bool scoredToKeep = file.scored && file.scored->heat.empty();
            memory_->Keep(way, file.recipe.quality,
                          {ValueOf(file.figures, measure_),
                           file.figures.bytes,
                           {},
                           scoredToKeep ? file.scored : std::nullopt});
        }
    }
    SmallestMemory* Memory() const { return memory_; }

    bool Stopped() const { return stop_.stop_requested(); }
    Measure TargetMeasure() const { return measure_; }

private:
    const QImage& picture_;
    JpegMetadata metadata_;
    Measure measure_;
    DisplaySize display_;
    QThreadPool& pool_;
    std::stop_token stop_;
    std::function<void()> measured_;
    SmallestMemory* memory_; // for the picture itself, when kept
    ScoreDetail detail_;     // the score's tiles and heat map, for the window
    QImage seen_;
    bool keepAlongside_ = false;

    bool Detailed() const {
        return (detail_.tiles || detail_.heatMap) &&
               (measure_ == Measure::Score || measure_ == Measure::WorstTile);
    }
};

// A measure's value written into the figures of a point, as ValueOf reads it back.
void SetValue(QualityFigures& point, Measure measure, double value) {
    switch (measure) {
    case Measure::Score:
        point.score = value;
        break;
    case Measure::WorstTile:
        point.worstTile = value;
        break;
    case Measure::Ssim:
        point.ssim = value;
        break;
    case Measure::Psnr:
        point.psnr = value;
        break;
    case Measure::Butteraugli:
        point.butteraugliMax = value;
        break;
    }
}

// Where a way's search starts from what its files measured before: the lowest quality that
// met the target, or above the highest that fell short; `otherwise` when none was measured.
std::optional<int> GuessFrom(const Trials& trials, size_t way, double least,
                             std::optional<int> otherwise) {
    if (!trials.Memory()) {
        return otherwise;
    }
    if (const auto met = LowestRemembered(*trials.Memory(), way, least, trials.TargetMeasure())) {
        return met;
    }
    const auto values = trials.Memory()->ValuesOf(way);
    return values.empty() ? otherwise : std::min(values.back().first + 1, 100);
}

// How near two targets of a measure are for the ways best at one to be best at the other.
double NearTargets(Measure measure) {
    switch (measure) {
    case Measure::Score:
    case Measure::WorstTile:
        return 4;
    case Measure::Ssim:
        return 0.005;
    case Measure::Psnr:
        return 1;
    case Measure::Butteraugli:
        return 0.25;
    }
    return 0;
}

// The lowest quality of way `w` whose file meets the target, from `guess`, measuring few
// (LowestQualityMeeting, led by the values). A file measured before is neither measured nor
// written again: its bytes are left empty (its figures have its size, baseline). Nothing when
// no quality meets it or on failure.
std::optional<RecipeFile> LowestMeeting(Trials& trials, const std::vector<Way>& ways, size_t w,
                                        double least, std::optional<int> guess) {
    const Way& way = ways[w];
    std::map<int, RecipeFile> met; // meeting the target
    const Measure measure = trials.TargetMeasure();
    const auto high = LowestQualityMeeting(
        [&](int quality) -> std::optional<double> {
            if (const auto before = trials.Remembered(w, quality)) {
                if (Meets(before->value, least, measure)) {
                    QualityFigures figures{quality, before->bytes, 0, 0, {}, {}, {}, {}};
                    SetValue(figures, measure, before->value);
                    met.erase(met.upper_bound(quality), met.end());
                    met.emplace(
                        quality,
                        RecipeFile{RecipeOf(way, quality), {}, figures, before->scored, {}, {}});
                }
                return before->value;
            }
            auto file = trials.Measured(RecipeOf(way, quality));
            if (!file) {
                return std::nullopt;
            }
            trials.Remember(w, *file);
            const double value = ValueOf(file->figures, measure);
            if (Meets(value, least, measure)) {
                // The answer is the lowest quality met: the files above it are dropped.
                met.erase(met.upper_bound(quality), met.end());
                met.emplace(quality, std::move(*file));
            }
            return value;
        },
        least, measure, guess, true);
    if (!high || *high > 100) {
        return std::nullopt;
    }
    return std::move(met.at(*high));
}

// Way `w`'s file written as it is kept: progressive when that is smaller (the same levels, the
// same pixels), else baseline; false when it cannot be written.
bool WriteSmaller(Trials& trials, size_t w, RecipeFile& file) {
    FileRecipe progressive = file.recipe;
    progressive.settings.progressive = true;
    std::optional<QByteArray> progressiveFile; // made beside the baseline file, when it was
    if (!file.progressive.isEmpty()) {
        progressiveFile = std::exchange(file.progressive, {});
    }
    const auto before = trials.Remembered(w, file.recipe.quality);
    std::optional<qint64> progressiveBytes = before ? before->progressiveBytes : std::nullopt;
    if (!progressiveBytes) {
        if (!progressiveFile) {
            progressiveFile = trials.File(progressive);
        }
        if (!progressiveFile) {
            return false;
        }
        progressiveBytes = progressiveFile->size();
        if (trials.Memory()) {
            trials.Memory()->KeepProgressive(w, file.recipe.quality, *progressiveBytes);
        }
    }
    if (*progressiveBytes < file.figures.bytes) {
        if (!progressiveFile) {
            progressiveFile = trials.File(progressive);
        }
        if (!progressiveFile) {
            return false;
        }
        file.recipe = progressive;
        file.bytes = std::move(*progressiveFile);
    } else if (file.bytes.isEmpty()) {
        auto baseline = trials.File(file.recipe);
        if (!baseline) {
            return false;
        }
        file.bytes = std::move(*baseline);
    }
    file.figures.bytes = file.bytes.size();
    return true;
}

// Of the ways' file sizes for a target, the two best ways when the second came within 1 % of
// the best, else the best: the ways worth searching for a target near it.
std::vector<size_t> NearlyBest(std::vector<std::pair<qint64, size_t>> sizes) {
    std::sort(sizes.begin(), sizes.end());
    std::vector<size_t> best{sizes.front().second};
    if (sizes.size() > 1 && double(sizes[1].first) <= 1.01 * double(sizes.front().first)) {
        best.push_back(sizes[1].second);
    }
    return best;
}

} // namespace

std::optional<RecipeFile> FindSmallestRecipe(const QImage& picture, const JpegMetadata& metadata,
                                             bool grey, double least, Measure measure,
                                             QThreadPool& pool,
                                             const std::function<void(int done)>& progress,
                                             std::stop_token stop, DisplaySize display,
                                             SmallestMemory* memory, ScoreDetail detail) {
    if (!JpegCanCode(picture.size()) || !metadata.Fits()) {
        return std::nullopt;
    }
    int done = 0;
    const auto counted = [&] {
        if (progress) {
            progress(++done);
        }
    };
    const std::vector<Way> ways = WaysFor(grey);
    Trials onPicture(picture, metadata, measure, display, pool, stop, counted, memory, detail);
    // The smallest of the ways `searched` on the picture itself, each from its guess or else
    // from the answer of the way before.
    const auto smallestOf = [&](const std::vector<std::pair<size_t, std::optional<int>>>& searched,
                                bool inFull) -> std::optional<RecipeFile> {
        std::optional<RecipeFile> best;
        std::vector<std::pair<qint64, size_t>> sizes; // of each way's file, for the memory
        size_t bestWay = 0;
        std::optional<std::pair<size_t, int>> previous; // way, its answer
        int offset = 0;
        for (const auto& [w, guess] : searched) {
            // A sample's answers are the picture's give or take as much for every way: by as
            // much as the first way searched showed.
            const auto start = guess ? std::optional(std::clamp(*guess + offset, 0, 100))
                                     : AsCoarse(ways, previous, w);
            auto file =
                LowestMeeting(onPicture, ways, w, least, GuessFrom(onPicture, w, least, start));
            if (onPicture.Stopped()) {
                return std::nullopt;
            }
            if (!file) {
                continue;
            }
            if (guess && !previous) {
                offset = file->recipe.quality - *guess;
            }
            previous = std::pair{w, file->recipe.quality};
            sizes.emplace_back(file->figures.bytes, w);
            if (!best || file->figures.bytes < best->figures.bytes) {
                best = std::move(file);
                bestWay = w;
            }
        }
        if (!best || !WriteSmaller(onPicture, bestWay, *best)) {
            return std::nullopt;
        }
        if (memory && inFull) {
            memory->KeepBest(least, NearlyBest(sizes));
        }
        return best;
    };

    // Near a target searched in full before, only the ways that came out best there.
    if (memory) {
        std::vector<std::pair<size_t, std::optional<int>>> near;
        for (const size_t w : memory->BestNear(least, NearTargets(measure))) {
            near.emplace_back(w, std::nullopt);
        }
        if (!near.empty()) {
            onPicture.KeepAlongside(true);
            return smallestOf(near, false);
        }
    }

    // Each way on a sample of the picture (without the metadata, the same for all); a scaled
    // display judges the whole picture, as it sees no tile at its own scale.
    const QImage sample = display.Scales(picture.size()) ? picture : SampleOf(picture);
    if (sample.size() == picture.size()) {
        std::vector<std::pair<size_t, std::optional<int>>> every;
        for (size_t w = 0; w < ways.size(); ++w) {
            every.emplace_back(w, std::nullopt);
        }
        return smallestOf(every, true);
    }
    Trials onSample(sample, JpegMetadata{}, measure, display, pool, stop, counted,
                    memory ? &memory->OfSample() : nullptr);
    std::vector<std::pair<size_t, RecipeFile>> found; // way, its smallest file on the sample
    std::optional<std::pair<size_t, int>> previous;   // way, its answer
    for (size_t w = 0; w < ways.size(); ++w) {
        auto file = LowestMeeting(onSample, ways, w, least,
                                  GuessFrom(onSample, w, least, AsCoarse(ways, previous, w)));
        if (onSample.Stopped()) {
            return std::nullopt;
        }
        if (file) {
            previous = std::pair{w, file->recipe.quality};
            found.emplace_back(w, std::move(*file));
        }
    }
    if (found.empty()) {
        return std::nullopt;
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.second.figures.bytes < b.second.figures.bytes;
    });
    std::vector<std::pair<size_t, std::optional<int>>> searched; // on the picture itself
    // The picture itself, with the ways within 2 % of the sample's best.
    const double bound = 1.02 * double(found.front().second.figures.bytes);
    for (const auto& [w, onTiles] : found) {
        if (double(onTiles.figures.bytes) > bound) {
            break;
        }
        searched.emplace_back(w, onTiles.recipe.quality);
    }
    return smallestOf(searched, true);
}

std::optional<int> StandardQualityGuess(SmallestMemory& memory, const JpegSettings& settings,
                                        double least, Measure measure) {
    const std::vector<Way> ways = WaysFor(settings.subsampling == Subsampling::Grey);
    const auto standard = std::find_if(ways.begin(), ways.end(), [&](const Way& way) {
        return way.subsampling == settings.subsampling && way.tables == TableSet::AnnexK &&
               way.chromaOffset == 0 && way.levels == LevelChoice{};
    });
    if (standard == ways.end()) {
        return std::nullopt;
    }
    const size_t w = size_t(standard - ways.begin());
    const auto lowestMeeting = [&](const SmallestMemory& measured, size_t way) {
        return LowestRemembered(measured, way, least, measure);
    };
    if (const auto onPicture = lowestMeeting(memory, w)) {
        return onPicture;
    }
    const auto onSample = lowestMeeting(memory.OfSample(), w);
    if (!onSample) {
        return std::nullopt;
    }
    // The sample asks less (or more) of every way than the picture does: by as much as a way
    // searched on both shows, and from a little below, as a search upwards finds the lowest
    // quality reaching the target above where it starts.
    for (size_t other = 0; other < ways.size(); ++other) {
        const auto picture = lowestMeeting(memory, other);
        const auto sample = lowestMeeting(memory.OfSample(), other);
        if (picture && sample) {
            return std::clamp(*onSample + *picture - *sample - 1, 0, 100);
        }
    }
    return std::max(0, *onSample - 2);
}

std::optional<RecipeFile> FindBestRecipeWithin(const QImage& picture, const JpegMetadata& metadata,
                                               bool grey, qint64 maxBytes, QThreadPool& pool,
                                               const std::function<void(int done)>& progress,
                                               std::stop_token stop, DisplaySize display) {
    if (!JpegCanCode(picture.size()) || !metadata.Fits()) {
        return std::nullopt;
    }
    int done = 0;
    Trials trials(picture, metadata, Measure::Score, display, pool, stop, [&] {
        if (progress) {
            progress(++done);
        }
    });
    std::optional<RecipeFile> best;
    for (const Way& way : WaysFor(grey)) {
        // The highest quality whose file fits, written either way; sizes grow with quality.
        int low = -1, high = 101; // `low` fits (-1: none known to), `high` does not
        std::optional<FileRecipe> fits;
        while (high - low > 1) {
            const int quality = (low + high) / 2;
            std::optional<FileRecipe> fitting;
            for (const bool progressive : {false, true}) {
                const FileRecipe recipe = RecipeOf(way, quality, progressive);
                const auto bytes = trials.File(recipe);
                if (trials.Stopped()) {
                    return std::nullopt;
                }
                if (bytes && bytes->size() <= maxBytes) {
                    fitting = recipe;
                    break;
                }
            }
            (fitting ? low : high) = quality;
            if (fitting) {
                fits = fitting;
            }
        }
        if (!fits) {
            continue;
        }
        auto file = trials.Measured(*fits);
        if (trials.Stopped()) {
            return std::nullopt;
        }
        if (file && file->figures.score &&
            (!best || *file->figures.score > *best->figures.score ||
             (*file->figures.score == *best->figures.score &&
              file->bytes.size() < best->bytes.size()))) {
            best = std::move(file);
        }
    }
    if (best && !WriteSmaller(trials, 0, *best)) { // (these trials keep no memory of ways)
        return std::nullopt;
    }
    return best;
}
