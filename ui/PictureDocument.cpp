#include "PictureDocument.h"

#include "JpegLimits.h"
#include "WorkerPools.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

PictureDocument::PictureDocument(QObject* parent)
    : QObject(parent), reader_(this, GeneralPool()), watcher_(new QFileSystemWatcher(this)),
      copier_(this, GeneralPool()) {
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &PictureDocument::FileChangedOnDisk);
    // The folder tells when a deleted file comes back, or one is renamed over it.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this,
            [this] { FileChangedOnDisk(path_); });
}

bool PictureDocument::SetPath(const QString& path) {
    const std::optional<FileIdentity> identity = IdentifyFile(path);
    if (!identity) {
        return false;
    }
    const QStringList watched = watcher_->files() + watcher_->directories();
    if (!watched.isEmpty()) {
        watcher_->removePaths(watched);
    }
    path_ = path;
    deleted_ = false;
    watcher_->addPath(path);
    watcher_->addPath(QFileInfo(path).absolutePath());
    reading_.reset(); // the same path chosen again is read again
    Read(*identity);
    return true;
}

bool PictureDocument::Current() const {
    const std::optional<FileIdentity> now = IdentifyFile(path_);
    return path_.isEmpty() || (!reading_ && (deleted_ ? !now : shown_.identity == now));
}

void PictureDocument::Read(const FileIdentity& identity) {
    if (reading_ == identity) {
        return;
    }
    reading_ = identity;
    reader_.Start<PictureFile>(
        [path = identity.path](std::stop_token) { return ReadPictureFile(path); },
        [this](PictureFile read) { Adopt(std::move(read)); });
}

void PictureDocument::Adopt(PictureFile read) {
    reading_.reset();
    const std::optional<FileIdentity> now = IdentifyFile(path_);
    if (read.identity != now) {
        // The file changed while it was read, or went away: read what is there now.
        if (now) {
            Read(*now);
            return;
        }
        if (!shown_.pixels.isNull()) {
            KeepDeletedPicture();
            return;
        }
        read = {};
        read.problem = ProblemOfPath(path_);
    }
    deleted_ = false;
    shown_ = std::move(read);
    copier_.Stop();
    preparing_.reset();
    emit Changed(Change::Picture);
}

void PictureDocument::FileChangedOnDisk(const QString& path) {
    if (path != path_) {
        return;
    }
    const std::optional<FileIdentity> now = IdentifyFile(path_);
    // A file replaced by a rename is no longer watched: watch the new one at that name.
    if (now && !watcher_->files().contains(path_)) {
        watcher_->addPath(path_);
    }
    if (now) {
        if (now != shown_.identity) {
            Read(*now);
        } else if (deleted_) { // the very file is back
            deleted_ = false;
            emit Changed(Change::Picture);
        }
    } else if (shown_.identity && !deleted_) {
        reader_.Stop();
        reading_.reset();
        KeepDeletedPicture();
    }
}

void PictureDocument::KeepDeletedPicture() {
    // The picture stays in memory, to be looked at and saved; its file is no more.
    deleted_ = !shown_.pixels.isNull();
    if (!deleted_) {
        shown_ = {};
        shown_.problem = ProblemOfPath(path_);
    }
    emit Changed(Change::Picture);
}

bool PictureDocument::Serves(const MadeCopy& made, qint64 picture, const CopyRequest& request) {
    return made.picture == picture && made.quality == request.quality &&
           made.settings == request.settings.SamePixels() && made.exact.contains(request.visible);
}

bool PictureDocument::CanHaveCopy(const CopyRequest& request) const {
    // Nothing is shown that the whole picture's encoding would not give: a picture too large
    // for JPEG has no copy, even where a part of it would fit.
    const QImage& picture = shown_.pixels;
    return !request.visible.isEmpty() && request.quality >= 0 && request.quality <= 100 &&
           picture.rect().contains(request.visible) && JpegCanCode(picture.size());
}

PictureDocument::CopyView PictureDocument::Copy(const CopyRequest& request) {
    if (!CanHaveCopy(request)) {
        return {};
    }
    const QImage& picture = shown_.pixels;
    const qint64 key = picture.cacheKey();
    const bool served = Serves(made_, key, request);
    const bool small =
        qint64(request.visible.width()) * request.visible.height() < kCodedAtOncePixels;
    if (!served && small) {
        // Only the visible part is encoded, grown just enough to give the very pixels a
        // whole-picture encoding would.
        const JpegSettings pixels = request.settings.SamePixels();
        const QRect encoded = JpegEncodeRectFor(request.visible, picture.size(), pixels.McuSize());
        madePixels_ = roundTrip_.RoundTrip(picture, request.quality, encoded, pixels);
        madeOrigin_ = encoded.topLeft();
        made_ = {key, madePixels_.isNull() ? QRect() : request.visible, request.quality, pixels};
    } else if (!served && !(made_.picture == key && made_.exact.contains(request.visible))) {
        return {}; // nothing stands in
    }
    if (madePixels_.isNull()) {
        return {};
    }
    return {madePixels_, request.visible.translated(-madeOrigin_), Serves(made_, key, request)};
}

void PictureDocument::TakeWholeCopy(qint64 picture, int quality, const JpegSettings& settings,
                                    QImage copy) {
    if (picture != shown_.pixels.cacheKey() || copy.size() != shown_.pixels.size()) {
        return;
    }
    const MadeCopy whole{picture, copy.rect(), quality, settings.SamePixels()};
    if (preparing_ && preparing_->picture == picture && preparing_->quality == quality &&
        preparing_->settings == whole.settings) {
        copier_.Stop(); // the part on its way is in it
        preparing_.reset();
    }
    made_ = whole;
    madePixels_ = std::move(copy);
    madeOrigin_ = {};
    emit Changed(Change::Copy);
}

void PictureDocument::PrepareCopy(const CopyRequest& request) {
    if (!CanHaveCopy(request) ||
        qint64(request.visible.width()) * request.visible.height() < kCodedAtOncePixels) {
        return;
    }
    const qint64 key = shown_.pixels.cacheKey();
    if (Serves(made_, key, request) || (preparing_ && Serves(*preparing_, key, request))) {
        return;
    }
    const MadeCopy wanted{key, request.visible, request.quality, request.settings.SamePixels()};
    preparing_ = wanted;
    copier_.Start<QImage>(
        [picture = shown_.pixels, wanted](std::stop_token stop) {
            return ExactJpegCopy(picture, wanted.quality, wanted.exact, GeneralPool(),
                                 wanted.settings, stop);
        },
        [this, wanted](QImage copy) {
            preparing_.reset();
            if (copy.isNull() || wanted.picture != shown_.pixels.cacheKey()) {
                return;
            }
            made_ = wanted;
            madePixels_ = std::move(copy);
            madeOrigin_ = wanted.exact.topLeft();
            emit Changed(Change::Copy);
        });
}
