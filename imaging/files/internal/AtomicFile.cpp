/*
 * Writes the new content under a temporary name in the target's own directory, then renames it
 * over the target, which replaces it in one step. The calls go Open, Write as often as needed,
 * then Commit; after a failure fd_ is -1, and Write and Commit just return false. A temporary_
 * that is not empty names a file still to be removed, by Failed or by the destructor.
 */
#include "AtomicFile.h"

#include "FileNames.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file a path names, links followed (also to a target not there yet).
QByteArray WrittenThrough(const QString& path) {
    QByteArray name = BytesOfName(path);
    // The bound ends the walk when links form a loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(name.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            break;
        }
        // Some file systems give a link's size as 0, hence PATH_MAX. The extra byte shows a cut
        // target: a read that fills the whole buffer may not be complete, and is not followed.
        QByteArray target(qsizetype(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = ::readlink(name.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size()) {
            break;
        }
        target.truncate(length);
        const qsizetype slash = name.lastIndexOf('/');
        // A relative target counts from the link's directory: "a/b" pointing to "c" gives "a/c",
        // while "/c" replaces the whole name.
        name = target.startsWith('/') || slash < 0 ? target : name.left(slash + 1) + target;
    }
    return name;
}

} // namespace

AtomicFile::AtomicFile(const QString& path) : target_(WrittenThrough(path)) {}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temporary_.isEmpty()) {
        ::unlink(temporary_.constData());
    }
}

bool AtomicFile::Failed() {
    // Saved first, because close and unlink may change errno.
    error_ = errno;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.isEmpty()) {
        ::unlink(temporary_.constData());
        temporary_.clear();
    }
    return false;
}

bool AtomicFile::Open() {
    struct stat existing {};
    const bool replaces = ::stat(target_.constData(), &existing) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ =
            target_ + '.' +
            QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
        // The umask applies to a new file, as to any other the user makes.
        fd_ = ::open(temporary_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL refuses a name already taken; only then is another random one tried.
        if (fd_ >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        // Nothing was created here, so the name is dropped before Failed could unlink somebody
        // else's file.
        temporary_.clear();
        return Failed();
    }
    // fchmod is not subject to the umask, so the new file gets exactly the permission bits of the
    // one it replaces.
    if (replaces && ::fchmod(fd_, existing.st_mode & 07777) != 0) {
        return Failed();
    }
    return true;
}

bool AtomicFile::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0 && fd_ >= 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                // A write of 0 bytes sets no errno, and Error() would otherwise give a stale one.
                errno = EIO;
            }
            return Failed();
        }
        bytes += written;
        size -= size_t(written);
    }
    return fd_ >= 0;
}

bool AtomicFile::Commit() {
    if (fd_ < 0) {
        return false;
    }
    // The data and what reading it back needs, as Qt's QSaveFile syncs.
    if (::fdatasync(fd_) != 0) {
        return Failed();
    }
    const int fd = fd_;
    // Given up before close, which must not be tried twice: by then the number may belong to
    // another open file.
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temporary_.constData(), target_.constData()) != 0) {
        return Failed();
    }
    temporary_.clear();
    return true;
}
