#pragma once

#include "FileNames.h"

// Text for the terminal and the CSV: UTF-8, with file names given back as the very bytes the
// system has them in (FileNames.h).
inline QByteArray Printed(const QString& text) {
    return BytesOfName(text);
}
