#include "SmallestFile.h"

#include "JpegEncoder.h"
#include "MeasureTarget.h"
#include "SizeTarget.h"

#include <vector>

namespace {

// The exact size of the file of `picture` at `quality` with `settings`; -1 when it cannot be
// made.
qint64 FileBytes(const QImage& picture, int quality, const JpegSettings& settings,
                 const JpegMetadata& metadata, std::stop_token stop) {
    JpegEncoder coder;
    return coder.Encode(picture, picture.rect(), quality, settings, metadata, stop)
               ? qint64(coder.Size())
               : -1;
}

// The subsampling modes searched: the colour ones, or grey alone when grey is asked for.
std::vector<JpegSettings::Subsampling> ModesFor(const JpegSettings& asked) {
    using S = JpegSettings::Subsampling;
    return asked.subsampling == S::Grey ? std::vector<S>{S::Grey}
                                        : std::vector<S>{S::S420, S::S422, S::S444};
}

} // namespace

std::optional<SmallestFound> FindBestWithin(const QImage& picture, const JpegMetadata& metadata,
                                            const JpegSettings& asked, qint64 maxBytes,
                                            QThreadPool& pool,
                                            const std::function<void(int done)>& progress,
                                            std::stop_token stop, DisplaySize display) {
    int measured = 0;
    // The score of a quality's copy, the same for every way of coding its blocks.
    const auto scored = [&](int quality, const JpegSettings& settings, qint64 bytes) {
        auto figures =
            ComputeQualityFigures(picture, quality, pool, settings.SamePixels(), metadata, stop,
                                  true, {}, nullptr, false, nullptr, display);
        if (figures) {
            figures->bytes = bytes;
        }
        if (progress) {
            progress(++measured);
        }
        return figures;
    };
    std::optional<SmallestFound> best;
    for (const JpegSettings::Subsampling mode : ModesFor(asked)) {
        std::optional<QualityFigures> modeScored; // of the last quality scored in this mode
        for (const JpegSettings settings :
             {JpegSettings{mode, true, false}, JpegSettings{mode, true, true}}) {
            const auto found =
                FindQualityWithin(picture, settings, metadata, maxBytes, pool, {}, stop);
            if (stop.stop_requested()) {
                return std::nullopt;
            }
            if (!found || !found->within) {
                continue;
            }
            const QualityBytes fits = *found->within;
            std::optional<QualityFigures> point = modeScored && modeScored->quality == fits.quality
                                                      ? std::optional(QualityFigures(*modeScored))
                                                      : scored(fits.quality, settings, fits.bytes);
            if (!point || !point->score) {
                continue;
            }
            point->bytes = fits.bytes;
            modeScored = point;
            // The better look wins; of two alike, the smaller file.
            if (!best || *point->score > *best->chosen.score ||
                (*point->score == *best->chosen.score && point->bytes < best->chosen.bytes)) {
                best = SmallestFound{settings, *point, {}};
            }
        }
    }
    if (!best || stop.stop_requested()) {
        return std::nullopt;
    }
    // The settings asked for, within the same size.
    const auto standard = FindQualityWithin(picture, asked, metadata, maxBytes, pool, {}, stop);
    if (standard && standard->within) {
        best->standard = scored(standard->within->quality, asked, standard->within->bytes);
    }
    return best;
}

std::optional<SmallestFound> FindSmallestReaching(const QImage& picture,
                                                  const JpegMetadata& metadata,
                                                  const JpegSettings& asked, double least,
                                                  Measure measure, QThreadPool& pool,
                                                  const std::function<void(int done)>& progress,
                                                  std::stop_token stop, DisplaySize display) {
    using S = JpegSettings::Subsampling;
    const std::vector<S> modes = ModesFor(asked);
    int measured = 0, searchDone = 0; // by the searches before this one, and by this one
    const auto counted = [&](int done) {
        searchDone = done;
        if (progress) {
            progress(measured + done);
        }
    };
    std::optional<SmallestFound> best;
    std::optional<QualityFigures> standard;
    for (const S mode : modes) {
        const JpegSettings pixels{mode, false, false};
        searchDone = 0;
        const auto found = FindQualityReaching(picture, pixels, metadata, least, measure, pool,
                                               counted, stop, display);
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        measured += searchDone;
        if (!found || !found->reaching) {
            continue;
        }
        // The same pixels in fewer bytes: tables made for the file, and progressive scans where
        // they are smaller.
        for (const JpegSettings settings :
             {JpegSettings{mode, true, false}, JpegSettings{mode, true, true}}) {
            QualityFigures point = *found->reaching;
            point.bytes = FileBytes(picture, point.quality, settings, metadata, stop);
            if (point.bytes > 0 && (!best || point.bytes < best->chosen.bytes)) {
                best = SmallestFound{settings, point, {}};
            }
        }
        if (mode == asked.subsampling) {
            standard = *found->reaching;
            standard->bytes = FileBytes(picture, standard->quality, asked, metadata, stop);
        }
    }
    if (stop.stop_requested() || !best) {
        return std::nullopt;
    }
    best->standard = standard && standard->bytes > 0 ? standard : std::nullopt;
    return best;
}

std::optional<SmallestFound> FindSmallestFor(const QImage& picture, const JpegMetadata& metadata,
                                             const QualityRule& rule, QThreadPool& pool,
                                             const std::function<void(int done)>& progress,
                                             std::stop_token stop, SmallestTarget* target) {
    using Kind = QualityRule::Kind;
    SmallestTarget searched{Measure::Score, rule.value};
    switch (rule.kind) {
    case Kind::MaxBytes:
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
    if (target) {
        *target = searched;
    }
    return FindSmallestReaching(picture, metadata, rule.settings, searched.least, searched.measure,
                                pool, progress, stop, rule.display);
}
