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
           const std::function<void()>& measured)
        : picture_(picture), metadata_(metadata), measure_(measure), display_(display), pool_(pool),
          stop_(std::move(stop)), measured_(measured), seen_(SeenOn(picture, display, pool)) {}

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
        auto figures = MeasureOfCopy(seen_, copy, recipe.quality, measure, display_, pool_, stop_);
        if (!figures) {
            return std::nullopt;
        }
        figures->bytes = bytes->size();
        if (measured_) {
            measured_();
        }
        return RecipeFile{recipe, std::move(*bytes), *figures};
    }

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
    QImage seen_;
};

// The lowest quality of `way` whose file meets the target, measuring few: from `guess`, steps
// of 1, 2, 4, ... towards the answer until it is bracketed, then halving (with no guess,
// halving 0..100 at once). Nothing when no quality meets it or on failure.
std::optional<RecipeFile> LowestMeeting(Trials& trials, const Way& way, double least,
                                        std::optional<int> guess) {
    std::map<int, RecipeFile> met;
    int low = -1, high = 101; // `low` falls short, `high` meets (101: none known to)
    const auto tryQuality = [&](int quality) -> std::optional<bool> {
        auto file = trials.Measured(RecipeOf(way, quality));
        if (!file) {
            return std::nullopt;
        }
        const bool meets =
            Meets(ValueOf(file->figures, trials.TargetMeasure()), least, trials.TargetMeasure());
        if (meets) {
            high = std::min(high, quality);
            met.emplace(quality, std::move(*file));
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
    return std::move(met.at(high));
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

} // namespace

std::optional<RecipeFile> FindSmallestRecipe(const QImage& picture, const JpegMetadata& metadata,
                                             bool grey, double least, Measure measure,
                                             QThreadPool& pool,
                                             const std::function<void(int done)>& progress,
                                             std::stop_token stop, DisplaySize display) {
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
    // Each way on the sample (without the metadata, the same for all); a scaled display judges
    // the whole picture, as it sees no tile at its own scale.
    const QImage sample = display.Scales(picture.size()) ? picture : SampleOf(picture);
    const bool sampled = sample.size() != picture.size();
    Trials onSample(sample, sampled ? JpegMetadata{} : metadata, measure, display, pool, stop,
                    counted);
    std::vector<std::pair<size_t, RecipeFile>> found; // way, its smallest file on the sample
    std::optional<int> guess;
    for (size_t w = 0; w < ways.size(); ++w) {
        auto file = LowestMeeting(onSample, ways[w], least, guess);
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
    std::optional<RecipeFile> best;
    if (!sampled) {
        best = std::move(found.front().second);
    } else {
        // The picture itself, with the ways within 2 % of the sample's best.
        Trials onPicture(picture, metadata, measure, display, pool, stop, counted);
        const double bound = 1.02 * double(found.front().second.bytes.size());
        for (const auto& [w, onTiles] : found) {
            if (double(onTiles.bytes.size()) > bound) {
                break;
            }
            auto file = LowestMeeting(onPicture, ways[w], least, onTiles.recipe.quality);
            if (onPicture.Stopped()) {
                return std::nullopt;
            }
            if (file && (!best || file->bytes.size() < best->bytes.size())) {
                best = std::move(file);
            }
        }
        if (!best) {
            return std::nullopt;
        }
        SmallerScans(onPicture, *best);
        return best;
    }
    SmallerScans(onSample, *best);
    return best;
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
