#pragma once

#include <QByteArray>

#include <optional>

// The quality a JPEG file was most likely made at, read from its quantisation tables: the
// tables libjpeg (and most encoders after it) makes at each quality 1..100, with or without
// baseline limits, are compared with the file's.
struct QualityEstimate {
    int quality = 0;     // 1..100
    bool exact = false;  // the file's tables are those very tables
    double distance = 0; // otherwise: how far off, as the mean difference of a table entry
};

// The estimate for a file's bytes (its headers at least); nothing when they are no JPEG or its
// header cannot be read.
std::optional<QualityEstimate> EstimateJpegQuality(const QByteArray& bytes);
