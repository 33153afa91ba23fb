#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <span>

// Every picture format the program knows, in one table: those it reads, and those it only
// recognises so as to say what a file is. Each has the name people know it by, the endings of
// its files' names (formats read only), how its first bytes are told, and the reader it goes to.
struct PictureFormat {
    enum class Reader {
        Qt,       // Qt's own readers: BMP
        Libpng,   // every sample as stored, the library's own words for what stopped it
        QtPlugin, // Qt's image-format plugins (Debian's qt6-image-formats-plugins): TIFF, WebP
        Libjpeg,  // with our own recovery from damaged data
        Giflib,   // the first frame
        Libheif,  // HEIC and AVIF, through the decoders Debian builds libheif with
        None,     // recognised, not read
    };
    const char* name;     // "PNG", "JPEG XL"
    const char* patterns; // "*.jpg *.jpeg"; empty for a format not read
    Reader reader;
    bool (*starts)(const QByteArray& bytes); // whether a file's first bytes are this format's

    bool Read() const { return reader != Reader::None; }
};

// The table, the formats read first, in the order people are told them.
std::span<const PictureFormat> PictureFormats();

// The format a file's first bytes name; nullptr for none known.
const PictureFormat* FormatOf(const QByteArray& bytes);

// The formats read: their names ("PNG", "JPEG", ...), and their files' names ("*.png",
// "*.jpg", ...), in the table's order.
const QStringList& ReadFormatNames();
const QStringList& PictureNamePatterns();
