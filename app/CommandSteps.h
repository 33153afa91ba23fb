#pragma once

#include "CommandRequest.h"
#include "JpegSettings.h"

#include <QImage>
#include <QMutex>
#include <QString>

#include <cstdio>
#include <optional>

// What the command line's single-picture forms share: reading a picture (saying why not), and
// telling how far a search has come.

struct LoadedPicture {
    QImage pixels;
    JpegMetadata metadata; // what a saved file carries: the profile, EXIF when kept
};

// The picture at `path`, flattened onto white, as `request` asks for it; nothing, and why said
// on `err`, when it cannot be read. A damaged picture is used, with a warning unless quiet.
std::optional<LoadedPicture> Load(const QString& path, const Request& request, std::FILE* err);

// Tells how far a curve has come, on one line of the error stream that is written over.
class Progress {
public:
    // `total`: the qualities there are to measure; 0 for a search, which stops when it knows.
    Progress(std::FILE* err, bool shown, const QString& path, int total);
    ~Progress(); // the line is cleared for what follows
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void Done(int points);

private:
    std::FILE* err_;
    bool shown_;
    QByteArray path_;
    int total_;
    QMutex mutex_;
    bool started_ = false;
};
