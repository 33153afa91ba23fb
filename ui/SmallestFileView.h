#pragma once

#include "DisplaySize.h"
#include "HeatMap.h"
#include "NewestJob.h"
#include "QualityFigures.h"
#include "SmallestFile.h"
#include "WorkerPools.h"

#include <QImage>
#include <QObject>

#include <memory>
#include <optional>

// 最小ファイル in the window: for the slider's quality, the smallest standard file that scores at
// least what libjpeg's own file at that quality scores, searched in the background (the newest
// quality wins), with the figures of that very file and its decode, which the panel shows in
// place of libjpeg's copy and Save writes. What the searches of a picture measured is kept
// while it is shown, so that the next quality measures only what it must.
class SmallestFileView : public QObject {
    Q_OBJECT
public:
    explicit SmallestFileView(QObject* parent);

    struct Request {
        QImage picture;          // opaque RGB32
        QualityFigures standard; // libjpeg's file at the slider's quality, with its score
        JpegSettings settings;   // that file's
        JpegMetadata metadata;   // the file carries it, as Save writes it
        DisplaySize display;
        bool heat = false; // the score's heat map of its copy too
    };
    struct Found {
        int quality = -1;       // the slider's, it was searched for
        SmallestFound smallest; // the file, how it is made, and libjpeg's at the same score
        QualityFigures figures; // of the file: its bytes, PSNR, SSIM and score
        QImage copy;            // its decode
        ScoreView score;        // its worst tile (and heat map, when asked for)
    };

    // Stops the search before and starts one for `request`; what was found goes.
    void Start(Request request);
    void Stop();
    bool Searching() const { return job_.Running(); }
    // The file found for the last request, once found.
    const std::optional<Found>& Result() const { return found_; }

signals:
    void Finished(); // Result() is there, or none reaches the score (never for a sound picture)

private:
    // What the memory is of: the picture, what its files carry, and how they are judged.
    struct MemoryOf {
        qint64 picture = 0;
        JpegMetadata metadata;
        bool grey = false;
        DisplaySize display;
        bool operator==(const MemoryOf&) const = default;
    };
    std::shared_ptr<SmallestMemory> MemoryFor(const Request& request);

    std::optional<Found> found_;
    MemoryOf memoryOf_;
    std::shared_ptr<SmallestMemory> memory_;
    // The search waits for the curve's pool, never for its own.
    NewestJob job_{this, BatchPool()};
};
