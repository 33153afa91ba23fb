#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// File names as the system has them: bytes. Names in UTF-8 are the text they spell; any byte
// that is not part of valid UTF-8 is carried as one lone surrogate, U+DC80..U+DCFF (as
// Python's "surrogateescape"), so that every name read can be shown, joined and given back
// to the system unchanged. Qt's file classes cannot take such a name: everything that opens,
// lists or tests files goes through these instead.

QString NameFromBytes(const QByteArray& bytes);
QByteArray BytesOfName(const QString& name);
// The name with each byte that is not UTF-8 shown as U+FFFD: valid text, for matching
// patterns (Qt's regular expressions refuse lone surrogates) and for people.
QString ShownName(const QString& name);

// What the system says of the file at `name`: nothing when nothing is there. `follow`: the
// file a symbolic link leads to, otherwise the link itself.
struct FileKind {
    bool regular = false;
    bool folder = false;
    bool link = false;
    qint64 size = 0;
};
std::optional<FileKind> KindOfFile(const QString& name, bool follow = true);

// The whole content of the regular file at `name`, or the system's error number.
struct FileBytes {
    QByteArray bytes;
    int error = 0;
};
FileBytes ReadFileBytes(const QString& name);

// A file opened for reading, closed with the object. Its bytes can be read in part (its head)
// or whole, or handed to Qt's readers, always from the one file opened whatever the name
// comes to mean meanwhile.
class FileForReading {
public:
    explicit FileForReading(const QString& name);
    ~FileForReading();
    FileForReading(const FileForReading&) = delete;
    FileForReading& operator=(const FileForReading&) = delete;

    int Error() const { return error_; } // the system's error number from opening it, or 0
    int Descriptor() const { return fd_; }
    // Up to `count` bytes from its start (fewer when it is shorter or cannot be read); the
    // file is left where it was.
    QByteArray Head(qsizetype count) const;
    // Its whole content, read once from where it is (its start, unless read before).
    FileBytes ReadAll() const;

private:
    int fd_ = -1;
    int error_ = 0;
};

// The names in the folder `name` (without "." and ".."), in the system's order: none when it
// cannot be listed.
QStringList FolderEntries(const QString& folder);

// Makes the folder `name` and the folders above it that are missing; false when one cannot be.
bool MakeFolders(const QString& name);
