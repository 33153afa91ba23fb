#pragma once

#include "JpegSettings.h"
#include "QualityRule.h"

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
    TargetButteraugli,
    Compare,
    Lossless
};

struct Request {
    Mode mode = Mode::None;
    int quality = 0;
    qint64 maxBytes = 0;
    double minSsim = 0;
    double minScore = 0;
    double maxDistance = 0; // Butteraugli's
    QString original;       // what --compare compares the picture with
    QString output;
    JpegSettings settings;
    DisplaySize display; // where the measures judge the copies
    bool keepMetadata = false;
    bool overwriteInput = false;
    bool overwrite = false; // a batch may replace files that were there before it
    bool progress = false;
    bool quiet = false;
    bool json = false;        // JSON lines on stdout in place of CSV rows and plain lines
    bool butteraugli = false; // the curve's points with Butteraugli's figures
    bool smallest = false;    // the smallest standard file for the target, over the settings
    QStringList pictures;

    // The batch form: many pictures and folders, each written beside itself with `suffix`
    // or under `outputDir` in the folders it came from.
    QString outputDir, suffix;
    bool recursive = false;
    bool skipLarger = false;
    int jobs = 0; // files at once; 0: all cores
    bool Batch() const { return !outputDir.isEmpty() || !suffix.isEmpty(); }

    // The rule a target or a quality asks for, with the settings.
    QualityRule Rule() const {
        using Kind = QualityRule::Kind;
        switch (mode) {
        case Mode::TargetSize:
            return {Kind::MaxBytes, double(maxBytes), settings, display};
        case Mode::TargetSsim:
            return {Kind::MinSsim, minSsim, settings, display};
        case Mode::TargetScore:
            return {Kind::MinScore, minScore, settings, display};
        case Mode::TargetWorstTile:
            return {Kind::MinWorstTile, minScore, settings, display};
        case Mode::TargetButteraugli:
            return {Kind::MaxButteraugli, maxDistance, settings, display};
        default:
            return {Kind::Quality, double(quality), settings, display};
        }
    }
};
