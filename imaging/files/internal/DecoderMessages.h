#pragma once

#include <QString>

// While one of these lives, the messages Qt's image readers send on this thread (libpng's
// warnings among them: "iCCP: known incorrect sRGB profile", "CRC error") are kept here
// rather than printed. Elsewhere they go where they went before.
class DecoderMessages {
public:
    DecoderMessages();
    ~DecoderMessages();
    DecoderMessages(const DecoderMessages&) = delete;
    DecoderMessages& operator=(const DecoderMessages&) = delete;

    // The first message, without the reader's prefix ("tEXt: CRC error"); empty: none came.
    const QString& First() const { return first_; }

    // Keeps `message` in the innermost collector of this thread, if any: true when kept.
    static bool Keep(const QString& message);

private:
    QString first_;
    DecoderMessages* outer_;
};
