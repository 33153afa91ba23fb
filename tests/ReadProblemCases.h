/*
 * Fills a QtTest data table with unreadable, misleading or damaged picture files, so that several
 * tests can check one list of cases. A test's `_data` slot calls it with a temporary folder, and
 * the test then fetches by name the columns it needs. Some rows point at committed fixtures,
 * others at files written into that folder while the table is built. A row holds only a path, so
 * the folder must outlive the test function that reads the rows.
 */
#pragma once

#include "ReadProblem.h"
#include "TestPictures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Makes the enum known to Qt's meta-type system, through which a test table stores and fetches its
// values.
Q_DECLARE_METATYPE(ReadProblem::Kind)

// The files a person may hand the program that it cannot show whole, and what each is: one
// table for the loading tests and for the window's and the command line's words. Columns:
// path, kind, shown (a picture comes out all the same), and a word each language's message
// must hold ("" for none in particular).
inline void AddReadProblemRows(const QTemporaryDir& dir) {
    // Columns come before the first row, and each row streams its values in this order and with
    // these types.
    QTest::addColumn<QString>("path");
    QTest::addColumn<ReadProblem::Kind>("kind");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("japanese");
    QTest::addColumn<QString>("english");
    // The file is closed as `file` goes out of scope, so its bytes are on disk before a test opens
    // the path. Opening truncates, so a second call with the same folder simply rewrites the
    // files.
    auto made = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    };
    // Keeps what precedes the first start-of-scan marker (FF DA), looking from offset 2, past the
    // two-byte start-of-image marker.
    auto beforeScans = [&](const QString& name, const QString& from) {
        QFile source(from);
        source.open(QIODevice::ReadOnly);
        const QByteArray bytes = source.readAll();
        return made(name, bytes.left(bytes.indexOf(QByteArray("\xFF\xDA", 2))));
    };
    using K = ReadProblem::Kind;
    // Follows a genuine signature in the rows below, so a file is recognised by its first bytes
    // but holds nothing decodable. Those signatures give their length explicitly because a zero
    // byte would otherwise end the literal.
    const QByteArray padding(64, '\0');
    QTest::newRow("missing") << dir.filePath("missing.png") << K::NotFound << false
                             << QStringLiteral("ファイルがありません") << "no such file";
    // A folder with a picture's name: the extension alone must not decide.
    QDir(dir.path()).mkpath("folder.png");
    QTest::newRow("a folder") << dir.filePath("folder.png") << K::NotRegularFile << false
                              << QStringLiteral("ファイルではありません") << "not a regular file";
    QTest::newRow("text renamed .png") << Fixture("text_renamed.png") << K::NotAPicture << false
                                       << QStringLiteral("画像ではありません") << "not a picture";
    QTest::newRow("empty") << Fixture("zero_bytes.png") << K::NotAPicture << false
                           << QStringLiteral("画像ではありません") << "not a picture";
    // TIFF and WebP (Qt's image-format plugins) and HEIC (libheif) are read: damaged ones.
    QTest::newRow("damaged TIFF") << made("photo.tif", QByteArray("II*\0", 4) + padding)
                                  << K::Damaged << false << QStringLiteral("破損") << "damaged";
    // Encodes a small one-colour picture in memory and writes only the first half of its bytes.
    auto cutShort = [&](const QString& name, const char* format) {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        return made(name, buffer.data().left(buffer.data().size() / 2));
    };
    // libtiff's own words, never its lines on the error stream.
    QTest::newRow("TIFF cut short") << cutShort("cut.tif", "TIFF") << K::Damaged << false
                                    << QStringLiteral("破損") << "TIFFReadDirectory";
    QTest::newRow("damaged WebP") << made("photo.webp",
                                          QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16) + padding)
                                  << K::Damaged << false << QStringLiteral("破損") << "damaged";
    QTest::newRow("JPEG XL") << made("photo.jxl", QByteArray("\xff\x0a", 2) + padding)
                             << K::OtherFormat << false << QStringLiteral("JPEG XL は読めません")
                             << "JPEG XL";
    // The literal is split after \x18 because the f of ftyp is a hex digit and would be read as
    // part of the escape.
    QTest::newRow("damaged HEIC") << made("photo.heic", QByteArray("\0\0\0\x18"
                                                                   "ftypheic",
                                                                   12) +
                                                            padding)
                                  << K::Damaged << false << QStringLiteral("破損") << "damaged";
    QTest::newRow("PNG claiming 65535 x 65535")
        << Fixture("bomb_png_ihdr_65535x65535_rgba.png") << K::TooLarge << false
        << QStringLiteral("65535") << "65535 x 65535";
    QTest::newRow("BMP claiming 50000 x 50000")
        << Fixture("bomb_bmp_header_50000x50000_24bit.bmp") << K::TooLarge << false
        << QStringLiteral("50000") << "50000 x 50000";
    QTest::newRow("truncated PNG") << Fixture("truncated_png_idat10pct.png") << K::Damaged << false
                                   << QStringLiteral("破損") << "damaged";
    const QString progressive = Fixture("jpeg_progressive.jpg");
    QTest::newRow("JPEG with headers only")
        << beforeScans("headers_only.jpg", progressive) << K::Damaged << false
        << QStringLiteral("破損") << "damaged";
    // Part of the scan is there, so a picture still comes out, unlike the headers-only row; the
    // command line then exits with 0 and a warning.
    QTest::newRow("truncated JPEG, shown")
        << Fixture("truncated_jpeg_scan10pct.jpg") << K::Damaged << true << QStringLiteral("破損")
        << "Premature end of JPEG file";
    QTest::newRow("truncated GIF, shown") << Fixture("truncated_gif_lzw10pct.gif") << K::Damaged
                                          << true << QStringLiteral("破損") << "damaged";
}
