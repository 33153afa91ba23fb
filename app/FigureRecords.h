#pragma once

#include "OutputRecord.h"

#include "DisplaySize.h"
#include "JpegSettings.h"
#include "QualityFigures.h"

#include <QSize>

// The records of the command line's figures, with the CSV's column names.

// A quality's figures for a picture of `size`: quality, bytes, bpp, psnr_db, ssim, ssimulacra2
// (and worst_tile with `withWorstTile`), after `file` when one is given.
Record FiguresRecord(const QualityFigures& figures, const QSize& size, const QString& file = {},
                     bool withWorstTile = false);

// The encoder's settings and where the copies are judged, as a JSON object: subsampling,
// optimize, progressive, keep_metadata, display_width (null: the picture's own pixels).
JsonText SettingsJson(const JpegSettings& settings, bool keepMetadata, DisplaySize display);
