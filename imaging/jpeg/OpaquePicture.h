#pragma once

#include <QImage>
#include <QSysInfo>

// The pictures the coder takes and gives: opaque QImage::Format_RGB32, 0xffRRGGBB words.

// Whether those words lie in memory as the bytes B, G, R, X (else X, R, G, B), as the JPEG
// libraries' pixel formats are named.
inline constexpr bool kRgb32BytesAreBgrx = QSysInfo::ByteOrder == QSysInfo::LittleEndian;

// The picture as the panel shows it and the encoder sees it: opaque RGB32, transparent
// parts composited onto white.
QImage FlattenOntoWhite(const QImage& picture);
