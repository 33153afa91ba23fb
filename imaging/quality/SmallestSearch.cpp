#include "SmallestSearch.h"

#include "JpegFileScore.h"
#include "JpegLimits.h"
#include "MeasureTarget.h"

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

FileRecipe RecipeOf(const Way& way, int quality, bool progressive = false) {
    return {{way.subsampling, true, progressive},
            way.tables,
            quality,
            std::clamp(quality + way.chromaOffset, 0, 100),
            way.levels};
}

// A picture of about a megapixel made of tiles taken evenly across a larger one, at their own
// scale: what each way costs on it ranks the ways as on the whole picture. The picture itself
// when it is not much larger.
QImage SampleOf(const QImage& picture) {
    constexpr int kTile = 128, kTiles = 48;
    const int width = picture.width(), height = picture.height();
    if (qint64(width) * height <= 3 * qint64(kTiles) * kTile * kTile / 2 || width < 2 * kTile ||
        height < 2 * kTile) {
        return picture;
    }
    const int across =
        std::clamp(int(std::lround(std::sqrt(kTiles * double(width) / height))), 1, width / kTile);
    const int down = std::min((kTiles + across - 1) / across, height / kTile);
    QImage sample(across * kTile, down * kTile, QImage::Format_RGB32);
    for (int j = 0; j < down; ++j) {
        const int y = (2 * j + 1) * height / (2 * down) - kTile / 2;
        for (int i = 0; i < across; ++i) {
            const int x = (2 * i + 1) * width / (2 * across) - kTile / 2;
            for (int row = 0; row < kTile; ++row) {
                std::copy_n(picture.constScanLine(y + row) + 4 * x, 4 * kTile,
                            sample.scanLine(j * kTile + row) + 4 * i * kTile);
            }
        }
    }
    return sample;
}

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
        const QImage copy = DecodedJpegPicture(reinterpret_cast<const uchar*>(bytes->constData()),
                                               size_t(bytes->size()), picture_.size(), stop_);
        std::optional<PerceptualScore> scored;
        std::optional<QualityFigures> figures;
        if (Detailed()) {
            scored =
                ComputePerceptualScore(seen_, SeenOn(copy, display_, pool_), pool_, detail_, stop_);
            if (scored) {
                figures = QualityFigures{recipe.quality, 0, 0, 0, scored->score, {}, {}, {}};
                if (measure == Measure::WorstTile) {
                    figures->worstTile = scored->tileScores[size_t(scored->WorstTile())];
                }
            }
        } else {
            figures = MeasureOfCopy(seen_, copy, recipe.quality, measure, display_, pool_, stop_);
        }
        if (!figures) {
            return std::nullopt;
        }
        figures->bytes = bytes->size();
        if (measured_) {
            measured_();
        }
        return RecipeFile{recipe, std::move(*bytes), *figures, std::move(scored)};
    }

    // What the picture's file of `way` at `quality` measured before, when it did.
    std::optional<SmallestMemory::Measured> Remembered(size_t way, int quality) const {
        return memory_ ? memory_->Find(way, quality) : std::nullopt;
    }
    void Remember(size_t way, const RecipeFile& file) {
        if (memory_) {
            memory_->Keep(way, file.recipe.quality,
                          {ValueOf(file.figures, measure_), file.figures.bytes});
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
    const auto values = trials.Memory()->ValuesOf(way);
    if (values.empty()) {
        return otherwise;
    }
    for (const auto& [quality, value] : values) {
        if (Meets(value, least, trials.TargetMeasure())) {
            return quality;
        }
    }
    return std::min(values.back().first + 1, 100);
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

// The lowest quality of way `w` whose file meets the target, measuring few: from `guess`, steps
// of 1, 2, 4, ... towards the answer until it is bracketed, then halving (with no guess,
// halving 0..100 at once). A file measured before is not measured again. Nothing when no
// quality meets it or on failure.
std::optional<RecipeFile> LowestMeeting(Trials& trials, const std::vector<Way>& ways, size_t w,
                                        double least, std::optional<int> guess) {
    const Way& way = ways[w];
    std::map<int, RecipeFile> met;       // measured now
    std::map<int, QualityFigures> known; // measured before, meeting the target
    int low = -1, high = 101;            // `low` falls short, `high` meets (101: none known to)
    const auto tryQuality = [&](int quality) -> std::optional<bool> {
        const Measure measure = trials.TargetMeasure();
        bool meets = false;
        if (const auto before = trials.Remembered(w, quality)) {
            meets = Meets(before->value, least, measure);
            if (meets) {
                QualityFigures figures{quality, before->bytes, 0, 0, {}, {}, {}, {}};
                SetValue(figures, measure, before->value);
                known.emplace(quality, figures);
            }
        } else {
            auto file = trials.Measured(RecipeOf(way, quality));
            if (!file) {
                return std::nullopt;
            }
            trials.Remember(w, *file);
            meets = Meets(ValueOf(file->figures, measure), least, measure);
            if (meets) {
                met.emplace(quality, std::move(*file));
            }
        }
        if (meets) {
            high = std::min(high, quality);
        } else {
            low = std::max(low, quality);
        }
        return meets;
    };
    if (guess) {
        int quality = std::clamp(*guess, 0, 100);
        const auto first = tryQuality(quality);
        if (!first) {
            return std::nullopt;
        }
        const int direction = *first ? -1 : 1;
        for (int step = 1; low + 1 < high; step *= 2) {
            quality += direction * step;
            if (quality < 0 || quality > 100) {
                break;
            }
            const auto meets = tryQuality(quality);
            if (!meets) {
                return std::nullopt;
            }
            if (*meets != *first) {
                break;
            }
        }
    }
    while (high - low > 1) {
        if (!tryQuality((low + high) / 2)) {
            return std::nullopt;
        }
    }
    if (high > 100) {
        return std::nullopt;
    }
    if (const auto found = met.find(high); found != met.end()) {
        return std::move(found->second);
    }
    // Measured before: the same recipe writes the same bytes.
    const FileRecipe recipe = RecipeOf(way, high);
    auto bytes = trials.File(recipe);
    if (!bytes) {
        return std::nullopt;
    }
    return RecipeFile{recipe, std::move(*bytes), known.at(high), {}};
}

// The same recipe written progressive, when that is smaller: the same levels, the same pixels.
void SmallerScans(Trials& trials, RecipeFile& file) {
    FileRecipe progressive = file.recipe;
    progressive.settings.progressive = true;
    const auto bytes = trials.File(progressive);
    if (bytes && bytes->size() < file.bytes.size()) {
        file.recipe = progressive;
        file.bytes = *bytes;
        file.figures.bytes = bytes->size();
    }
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
        std::optional<int> previous;
        for (const auto& [w, guess] : searched) {
            auto file = LowestMeeting(onPicture, ways, w, least,
                                      GuessFrom(onPicture, w, least, guess ? guess : previous));
            if (onPicture.Stopped()) {
                return std::nullopt;
            }
            if (!file) {
                continue;
            }
            previous = file->recipe.quality;
            sizes.emplace_back(file->bytes.size(), w);
            if (!best || file->bytes.size() < best->bytes.size()) {
                best = std::move(file);
            }
        }
        if (!best) {
            return std::nullopt;
        }
        SmallerScans(onPicture, *best);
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
    std::optional<int> guess;
    for (size_t w = 0; w < ways.size(); ++w) {
        auto file = LowestMeeting(onSample, ways, w, least, GuessFrom(onSample, w, least, guess));
        if (onSample.Stopped()) {
            return std::nullopt;
        }
        if (file) {
            guess = file->recipe.quality;
            found.emplace_back(w, std::move(*file));
        }
    }
    if (found.empty()) {
        return std::nullopt;
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.second.bytes.size() < b.second.bytes.size();
    });
    std::vector<std::pair<size_t, std::optional<int>>> searched; // on the picture itself
    // The picture itself, with the ways within 2 % of the sample's best.
    const double bound = 1.02 * double(found.front().second.bytes.size());
    for (const auto& [w, onTiles] : found) {
        if (double(onTiles.bytes.size()) > bound) {
            break;
        }
        searched.emplace_back(w, onTiles.recipe.quality);
    }
    return smallestOf(searched, true);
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
    if (best) {
        SmallerScans(trials, *best);
    }
    return best;
}
