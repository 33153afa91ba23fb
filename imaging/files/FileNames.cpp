/*
 * Translates file names between the system's bytes and QString, and does file work through POSIX
 * calls on those bytes. NameFromBytes and BytesOfName are a pair: what the first makes of a name,
 * the second turns back into the same bytes, so a name from FolderEntries can be passed to
 * KindOfFile or FileForReading. FileForReading keeps one descriptor for its lifetime; Head leaves
 * the file position alone, while ReadAll moves it to the end.
 */
#include "FileNames.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char16_t kEscapedByte = 0xDC00; // + the byte, 0x80..0xFF

// The length of the valid UTF-8 sequence at `at`, 0 when the bytes there are not one.
int Utf8Length(const uchar* at, qsizetype left, char32_t& code) {
    const uchar lead = at[0];
    int length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (left < length) {
        return 0;
    }
    // Stops at the first byte that is not a continuation (10xxxxxx); `code` is then half built and
    // must not be used.
    for (int i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (at[i] & 0x3F);
    }
    // Overlong forms are refused: C0 AF would give 0x2F, below the least of 0x80. So are encoded
    // surrogates: ED B2 80 would give U+DC80, which BytesOfName would write as the single byte 80,
    // and the name would not survive the round trip.
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < least || code > 0x10FFFF || surrogate ? 0 : length;
}

} // namespace

QString NameFromBytes(const QByteArray& bytes) {
    QString name;
    name.reserve(bytes.size());
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t code = 0;
        const int length = Utf8Length(data + at, bytes.size() - at, code);
        if (length == 0) {
            // Only one byte is escaped before decoding resumes, so valid text after a broken
            // sequence is kept: E2 82 41 becomes U+DCE2, U+DC82, "A".
            name += QChar(char16_t(kEscapedByte + data[at]));
            ++at;
            continue;
        }
        name += QString::fromUcs4(&code, 1);
        at += length;
    }
    return name;
}

QByteArray BytesOfName(const QString& name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    for (qsizetype at = 0; at < name.size(); ++at) {
        const char16_t unit = name[at].unicode();
        const bool pair = QChar::isHighSurrogate(unit) && at + 1 < name.size() &&
                          QChar::isLowSurrogate(name[at + 1].unicode());
        if (!pair && unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF) {
            bytes += char(unit - kEscapedByte);
            continue;
        }
        const qsizetype length = pair ? 2 : 1;
        bytes += name.mid(at, length).toUtf8();
        // Steps over the low half of a pair. U+1F480 is stored as D83D DC80, and visiting DC80 by
        // itself would add a stray byte 80.
        at += length - 1;
    }
    return bytes;
}

// Replaces unit for unit, so positions in the result match those in `name`.
QString ShownName(const QString& name) {
    QString shown = name;
    for (qsizetype at = 0; at < shown.size(); ++at) {
        const char16_t unit = shown[at].unicode();
        if (QChar::isHighSurrogate(unit) && at + 1 < shown.size() &&
            QChar::isLowSurrogate(shown[at + 1].unicode())) {
            ++at;
        } else if (QChar::isSurrogate(unit)) {
            shown[at] = QChar::ReplacementCharacter;
        }
    }
    return shown;
}

// Any failure of the call gives nothing, a denied path as well as an absent one. `link` can be
// true only without `follow`, since stat reports on the link's target.
std::optional<FileKind> KindOfFile(const QString& name, bool follow) {
    struct stat info {};
    const QByteArray bytes = BytesOfName(name);
    if (name.isEmpty() ||
        (follow ? ::stat(bytes.constData(), &info) : ::lstat(bytes.constData(), &info)) != 0) {
        return std::nullopt;
    }
    return FileKind{S_ISREG(info.st_mode), S_ISDIR(info.st_mode), S_ISLNK(info.st_mode),
                    qint64(info.st_size)};
}

// `error_` takes errno from the open just before it, which relies on `fd_` being declared first in
// the class.
FileForReading::FileForReading(const QString& name)
    : fd_(::open(BytesOfName(name).constData(), O_RDONLY | O_CLOEXEC)),
      error_(fd_ < 0 ? errno : 0) {}

FileForReading::~FileForReading() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

QByteArray FileForReading::Head(qsizetype count) const {
    QByteArray head(count, Qt::Uninitialized);
    qsizetype filled = 0;
    while (fd_ >= 0 && filled < count) {
        // pread takes its own offset, so a later ReadAll or a Qt reader on the same descriptor
        // still starts at the first byte.
        const ssize_t got = ::pread(fd_, head.data() + filled, size_t(count - filled), filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        filled += qsizetype(got);
    }
    head.truncate(filled);
    return head;
}

FileBytes FileForReading::ReadAll() const {
    FileBytes read;
    if (fd_ < 0) {
        read.error = error_;
        return read;
    }
    // Read straight into the array, sized as the file says and grown if it grew meanwhile.
    struct stat info {};
    // The spare byte lets the end be seen without growing: for 1000 bytes the array has 1001, the
    // first read can return 1000 and the next, asking for one, returns 0. A size of 0 or a failed
    // fstat starts with one byte, and the next step is 4098.
    qsizetype size = ::fstat(fd_, &info) == 0 && info.st_size > 0 ? qsizetype(info.st_size) : 0;
    read.bytes.resize(size + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == read.bytes.size()) {
            read.bytes.resize(read.bytes.size() * 2 + 4096);
        }
        const ssize_t got =
            ::read(fd_, read.bytes.data() + filled, size_t(read.bytes.size() - filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            read.error = errno;
            // Content read before the error is dropped, so a failed read never looks like a
            // shorter file.
            filled = 0;
            break;
        }
        if (got == 0) {
            break;
        }
        filled += qsizetype(got);
    }
    read.bytes.truncate(filled);
    return read;
}

FileBytes ReadFileBytes(const QString& name) {
    return FileForReading(name).ReadAll();
}

QStringList FolderEntries(const QString& folder) {
    QStringList names;
    DIR* listing = ::opendir(BytesOfName(folder).constData());
    if (!listing) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        // The QByteArray holds its own copy of the name, as the entry's buffer may be reused by
        // the next readdir.
        if (name != "." && name != "..") {
            names << NameFromBytes(name);
        }
    }
    ::closedir(listing);
    return names;
}

bool MakeFolders(const QString& name) {
    const QByteArray bytes = BytesOfName(name);
    // Searching from 1 skips a leading slash: "/a/b" makes "/a", then "/a/b" once no slash is
    // left.
    for (qsizetype slash = bytes.indexOf('/', 1);; slash = bytes.indexOf('/', slash + 1)) {
        const QByteArray folder = slash < 0 ? bytes : bytes.left(slash);
        if (!folder.isEmpty() && ::mkdir(folder.constData(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash < 0) {
            break;
        }
    }
    // EEXIST is also what mkdir says when a plain file has the name, so the result is checked to
    // be a folder. An empty name ends here as false.
    const std::optional<FileKind> made = KindOfFile(name);
    return made && made->folder;
}
