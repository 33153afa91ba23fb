#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// A file written beside its target and renamed over it once whole and on disk, so that a
// failure leaves the target as it was. A symbolic link is written through: its target is
// replaced and the link stays. Failures are the system's error numbers (errno).
class AtomicFile {
public:
    explicit AtomicFile(const QString& path);
    ~AtomicFile(); // a file not committed is removed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool Open();
    bool Write(const void* data, size_t size);
    bool Commit(); // flushed to disk, then renamed over the target
    int Error() const { return error_; }

private:
    bool Failed(); // keeps errno, removes the temporary file: false

    QByteArray target_;
    QByteArray temporary_;
    int fd_ = -1;
    int error_ = 0;
};
