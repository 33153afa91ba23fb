#pragma once

#include <QString>

// A field of a CSV row: as it is, or quoted (inner quotes doubled) where it holds a comma, a
// quote or a line break.
inline QString CsvField(const QString& text) {
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n')) {
        return text;
    }
    return '"' + QString(text).replace('"', QStringLiteral("\"\"")) + '"';
}
