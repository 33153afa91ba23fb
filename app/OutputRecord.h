#pragma once

#include <QByteArray>
#include <QString>

#include <variant>
#include <vector>

// One result the command line prints, as named fields, and its two forms: a CSV row (under a
// header of the names) or a JSON object on a line of its own (--json). The names are the same
// in both; a field with no value is empty in CSV and null in JSON.

struct Decimal {  // written with `places` decimals (kShortest: as few as give it back exactly);
    double value; // not finite: "inf"/"nan" in CSV, JSON null
    int places;
    static constexpr int kShortest = -1;
};
struct Estimate { // a JPEG's own quality: "92" where exact, "~88" the nearest; JSON 88, and
    int quality;  // beside it NAME_exact: true or false
    bool exact;
};
struct JsonText { // an array or object already written, for JSON only
    QByteArray text;
};
using FieldValue = std::variant<std::monostate, qint64, Decimal, Estimate, bool, QString, JsonText>;

struct Field {
    const char* name;
    FieldValue value;
};
using Record = std::vector<Field>;

QByteArray JsonObject(const Record& record);
QByteArray JsonArray(const std::vector<QByteArray>& items);

// Prints records to `out` in the form asked for: the CSV's header once, before the first row.
class RecordPrinter {
public:
    RecordPrinter(std::FILE* out, bool json) : out_(out), json_(json) {}
    void Print(const Record& record);
    // The header alone, for a CSV that may have no rows.
    void PrintHeader(const Record& record);

private:
    std::FILE* out_;
    bool json_;
    bool headed_ = false;
};
