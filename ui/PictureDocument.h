#pragma once

#include "JpegReencoding.h"
#include "NewestJob.h"
#include "PictureFiles.h"

#include <QObject>
#include <QRect>

#include <optional>

class QFileSystemWatcher;

// What the panel shows, apart from how it is drawn: the picture file, its decoded pixels
// (read on a worker, and again whenever the file changes on disk) and the JPEG copy of the
// part in view. It draws nothing and needs no window.
class PictureDocument : public QObject {
    Q_OBJECT
public:
    explicit PictureDocument(QObject* parent = nullptr);

    // Takes `path` when it names an existing regular file (links followed; not a folder) and
    // reads it, also when it is the path already shown. Otherwise nothing changes: false.
    bool SetPath(const QString& path);
    const QString& Path() const { return path_; }

    // The picture shown, flattened onto white, with the file it was read from: no identity
    // when there is none (or its file went away), null pixels when the file does not decode.
    const PictureFile& Picture() const { return shown_; }
    // The file of the picture shown was deleted; the picture stays until it comes back.
    bool FileDeleted() const { return deleted_; }
    // Nothing is left to read: the picture is the current content of Path()'s file, or there
    // is no path.
    bool Current() const;

    // The copy the panel draws: the pixels of `visible` exactly as a JPEG of the whole
    // picture at `quality` with `settings` decodes them.
    struct CopyRequest {
        QRect visible;
        int quality = 100;
        JpegSettings settings;
    };
    struct CopyView {
        QImage pixels;      // null: nothing to draw yet, or no copy can be made
        QRect part;         // where `visible` lies in `pixels`
        bool exact = false; // false: the last copy stands in until the one asked for is made
    };
    // Views smaller than this are coded on the spot; larger ones on the workers.
    static constexpr qint64 kCodedAtOncePixels = 250'000;
    // What there is to draw for `request` now. A small view is coded here when the last copy
    // does not serve; a large one is made by PrepareCopy, and until it arrives the last copy
    // of this picture stands in where it covers the view.
    CopyView Copy(const CopyRequest& request);
    // Starts making a large view's copy on the workers unless it is there or on its way;
    // Changed(Copy) says when it has come.
    void PrepareCopy(const CopyRequest& request);
    // A large view's copy is on its way.
    bool CopyPending() const { return preparing_.has_value(); }
    // The whole copy of the picture whose QImage::cacheKey is `picture` at `quality` with
    // `settings`, made elsewhere (the figures measure one): every view at that quality is cut
    // from it, none coded again. Changed(Copy) says so; a copy of another picture is dropped.
    void TakeWholeCopy(qint64 picture, int quality, const JpegSettings& settings, QImage copy);

    // A copy made for `made` at `madeQuality` still serves `request`: same picture, quality and
    // pixel settings (optimised or progressive coding changes no pixel), and it holds every
    // pixel of the view exactly.
    struct MadeCopy {
        qint64 picture = 0; // QImage::cacheKey of the picture it was made from
        QRect exact;        // the part of the picture whose pixels it holds exactly
        int quality = -1;
        JpegSettings settings; // SamePixels() of those asked for
    };
    static bool Serves(const MadeCopy& made, qint64 picture, const CopyRequest& request);

    enum class Change { Picture, Copy };

signals:
    // The picture shown was replaced (read anew), its file was deleted, or a copy came.
    void Changed(PictureDocument::Change what);

private:
    void Read(const FileIdentity& identity);
    void FileChangedOnDisk(const QString& path);
    void Adopt(PictureFile read);
    void KeepDeletedPicture();
    bool CanHaveCopy(const CopyRequest& request) const;

    QString path_;
    PictureFile shown_;
    bool deleted_ = false;
    std::optional<FileIdentity> reading_; // the file version being read, if any
    NewestJob reader_;
    QFileSystemWatcher* watcher_;

    JpegRoundTrip roundTrip_; // keeps the coder's buffers between small copies
    MadeCopy made_;
    QImage madePixels_; // may lie in roundTrip_'s buffer: valid until its next round trip
    QPoint madeOrigin_; // the picture point at its top-left corner
    std::optional<MadeCopy> preparing_;
    NewestJob copier_;
};
