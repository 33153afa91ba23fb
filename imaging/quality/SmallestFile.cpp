#include "SmallestFile.h"

#include "JpegEncoder.h"
#include "MeasureTarget.h"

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

} // namespace

std::optional<SmallestFound> FindSmallestReaching(const QImage& picture,
                                                  const JpegMetadata& metadata,
                                                  const JpegSettings& asked, double least,
                                                  Measure measure, QThreadPool& pool,
                                                  const std::function<void(int done)>& progress,
                                                  std::stop_token stop, DisplaySize display) {
    using S = JpegSettings::Subsampling;
    const std::vector<S> modes = asked.subsampling == S::Grey
                                     ? std::vector<S>{S::Grey}
                                     : std::vector<S>{S::S420, S::S422, S::S444};
    int measured = 0;
    const auto counted = [&](int done) {
        if (progress) {
            progress(measured + done);
        }
    };
    std::optional<SmallestFound> best;
    std::optional<QualityFigures> standard;
    for (const S mode : modes) {
        const JpegSettings pixels{mode, false, false};
        const auto found = FindQualityReaching(picture, pixels, metadata, least, measure, pool,
                                               counted, stop, display);
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        measured += 7;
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
