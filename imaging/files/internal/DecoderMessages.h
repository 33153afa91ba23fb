#pragma once

#include <QString>

// While one of these lives, the messages the decoders behind Qt's image readers send on this
// thread are kept here rather than printed: Qt's own ("QBuffer::seek: Invalid pos"), its
// readers' and libtiff's (which Qt's TIFF plugin leaves to print themselves). Elsewhere
// they go where they went before.
class DecoderMessages {
public:
    DecoderMessages();
    ~DecoderMessages();
    DecoderMessages(const DecoderMessages&) = delete;
    DecoderMessages& operator=(const DecoderMessages&) = delete;

    // A reader's first and last message about the file ("TIFFReadDirectory: Failed to read
    // directory at offset 6330"); empty: none came. Qt's other messages and libtiff's warnings are
    // kept quiet without being reasons.
    const QString& First() const { return first_; }
    const QString& Last() const { return last_; }

    // Keeps `message` in the innermost collector of this thread, if any: true when kept.
    static bool Keep(const QString& message, bool reason);

private:
    QString first_;
    QString last_;
    DecoderMessages* outer_;
};
