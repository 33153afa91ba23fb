#pragma once

#include "JpegSettings.h"

#include <QString>
#include <QStringList>

// What the command line was asked to do, once its arguments are parsed.
enum class Mode {
    None,
    Curve,
    Quality,
    TargetSize,
    TargetSsim,
    TargetScore,
    TargetWorstTile,
    Compare,
    Lossless
};

struct Request {
    Mode mode = Mode::None;
    int quality = 0;
    qint64 maxBytes = 0;
    double minSsim = 0;
    double minScore = 0;
    QString original; // what --compare compares the picture with
    QString output;
    JpegSettings settings;
    bool keepMetadata = false;
    bool overwriteInput = false;
    bool progress = false;
    bool quiet = false;
    QStringList pictures;

    // The batch form: many pictures and folders, each written beside itself with `suffix`
    // or under `outputDir` in the folders it came from.
    QString outputDir, suffix;
    bool recursive = false;
    bool skipLarger = false;
    int jobs = 0; // files at once; 0: all cores
    bool Batch() const { return !outputDir.isEmpty() || !suffix.isEmpty(); }
};
