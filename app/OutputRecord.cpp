/*
 * Writes records as CSV rows or JSON objects. RecordPrinter picks the form: for CSV, CsvHeader
 * takes the names and CsvRow the values, and both pass over JsonText fields so that the columns
 * line up; for JSON, JsonObject writes every field. The printer remembers whether its header went
 * out and takes it from the first record it is given, so later records need the same fields in the
 * same order.
 */
#include "OutputRecord.h"

#include "Printed.h"

#include <QLocale>

#include <cmath>
#include <cstdio>

namespace {

// A field of a CSV row: as it is, or quoted (inner quotes doubled) where it holds a comma, a
// quote or a line break.
QString CsvField(const QString& text) {
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n')) {
        return text;
    }
    // The text a "b", c becomes "a ""b"", c". The replacing is done on a copy, as `text` is const.
    return '"' + QString(text).replace('"', QStringLiteral("\"\"")) + '"';
}

QByteArray DecimalText(const Decimal& decimal) {
    if (std::isinf(decimal.value)) {
        return decimal.value > 0 ? "inf" : "-inf";
    }
    // kShortest gives 90.5 as "90.5", where 4 places give "90.5000".
    if (decimal.places == Decimal::kShortest) {
        return QByteArray::number(decimal.value, 'g', QLocale::FloatingPointShortest);
    }
    return QByteArray::number(decimal.value, 'f', decimal.places); // NaN: "nan"
}

// A JSON string. A file name's bytes that are not UTF-8 (held as lone surrogates, FileNames.h)
// are written as the \udcXX escapes that readers such as Python's give back as those bytes.
QByteArray JsonString(const QString& text) {
    QByteArray out = "\"";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            out += "\\n";
        } else if (u == '\t') {
            out += "\\t";
        } else if (u < 0x20 || c.isSurrogate()) {
            // The escape's six characters and the closing zero take 7 of the 8 bytes: `u` has 16
            // bits, so %04x gives exactly four digits.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(u));
            out += escape;
        } else {
            // Not a surrogate, so this one unit is a whole character and can become UTF-8 by
            // itself.
            out += QString(c).toUtf8();
        }
    }
    return out + '"'; // a pair of surrogates as two escapes: JSON's way for such a character
}

QByteArray CsvHeader(const Record& record) {
    QByteArray out;
    for (const Field& field : record) {
        if (!std::holds_alternative<JsonText>(field.value)) {
            out += (out.isEmpty() ? "" : ",") + QByteArray(field.name);
        }
    }
    return out + '\n';
}

QByteArray CsvRow(const Record& record) {
    QByteArray out;
    // A flag and not a test for an empty `out`: a first field with no value adds nothing, yet the
    // comma after it is still due. No value and then 92 gives ",92".
    bool first = true;
    for (const Field& field : record) {
        const FieldValue& value = field.value;
        if (std::holds_alternative<JsonText>(value)) {
            continue;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        if (const auto* number = std::get_if<qint64>(&value)) {
            out += QByteArray::number(*number);
        } else if (const auto* decimal = std::get_if<Decimal>(&value)) {
            out += DecimalText(*decimal);
        } else if (const auto* estimate = std::get_if<Estimate>(&value)) {
            out += (estimate->exact ? "" : "~") + QByteArray::number(estimate->quality);
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            out += *flag ? "true" : "false";
        } else if (const auto* text = std::get_if<QString>(&value)) {
            // Quoted first, while it is still text; Printed then turns the result into the bytes
            // to write.
            out += Printed(CsvField(*text));
        }
    }
    return out + '\n';
}

} // namespace

QByteArray JsonObject(const Record& record) {
    QByteArray out = "{";
    const auto key = [&](const QByteArray& name) {
        // A size of 1 is the opening brace alone, so the first key gets no comma.
        out += (out.size() > 1 ? "," : "") + JsonString(QString::fromLatin1(name)) + ':';
    };
    for (const Field& field : record) {
        key(field.name);
        const FieldValue& value = field.value;
        if (const auto* number = std::get_if<qint64>(&value)) {
            out += QByteArray::number(*number);
        } else if (const auto* decimal = std::get_if<Decimal>(&value)) {
            // JSON has no number for infinity or NaN.
            out += std::isfinite(decimal->value) ? DecimalText(*decimal) : "null";
        } else if (const auto* estimate = std::get_if<Estimate>(&value)) {
            out += QByteArray::number(estimate->quality);
            // A second key for the same field: "quality" with 88, not exact, gives
            // "quality":88,"quality_exact":false.
            key(QByteArray(field.name) + "_exact");
            out += estimate->exact ? "true" : "false";
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            out += *flag ? "true" : "false";
        } else if (const auto* text = std::get_if<QString>(&value)) {
            out += JsonString(*text);
        } else if (const auto* json = std::get_if<JsonText>(&value)) {
            // Goes in as it stands, with no quotes or escapes, so it has to be valid JSON already.
            out += json->text;
        } else {
            out += "null";
        }
    }
    return out + '}';
}

// The items are JSON texts already and are only joined: 1 and 2 give [1,2], no items give [].
QByteArray JsonArray(const std::vector<QByteArray>& items) {
    QByteArray out = "[";
    for (const QByteArray& item : items) {
        out += (out.size() > 1 ? "," : "") + item;
    }
    return out + ']';
}

void RecordPrinter::PrintHeader(const Record& record) {
    // Each JSON object carries its own names, so it needs no header. `headed_` makes a second call
    // do nothing, which lets Print call this before each row.
    if (!json_ && !headed_) {
        std::fputs(CsvHeader(record).constData(), out_);
        headed_ = true;
    }
}

void RecordPrinter::Print(const Record& record) {
    if (json_) {
        std::fputs((JsonObject(record) + '\n').constData(), out_);
        return;
    }
    PrintHeader(record);
    std::fputs(CsvRow(record).constData(), out_);
}
