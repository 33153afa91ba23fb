/*
 * Holds the command line's options, usage forms and further help texts as constant tables, and
 * lays them out as the help text. The accessors hand out spans over those tables, so other code
 * reads the same rows that CommandLineHelp prints. CommandLineHelp walks the usage forms, the
 * options and the sections in table order, building each left-hand term and passing it with its
 * meaning to AddColumns, which has Wrapped break the meaning into lines. Nothing here changes
 * after start-up, so no call depends on an earlier one.
 */
#include "CommandTable.h"

#include "JpegSettings.h"

#include <array>

namespace {

// The array's size is deduced from its rows, so a row can be added without touching a count, and
// its place here is its place in the help. Rows with `task` set leave `help` empty because the
// options' list passes over them. An absent text is "", not null: the help code reads the first
// character of `value` to see whether there is one.
constexpr std::array kOptions{
    CommandOption{"curve", "", OptionValue::None, true, ""},
    CommandOption{"quality", "Q", OptionValue::Number, true, ""},
    CommandOption{"target-size", "N", OptionValue::Text, true, ""},
    CommandOption{"target-ssim", "S", OptionValue::Number, true, ""},
    CommandOption{"target-score", "S", OptionValue::Number, true, ""},
    CommandOption{"target-worst-tile", "S", OptionValue::Number, true, ""},
    CommandOption{"target-butteraugli", "D", OptionValue::Number, true, ""},
    CommandOption{"compare", "ORIGINAL", OptionValue::Picture, true, ""},
    CommandOption{"lossless", "", OptionValue::None, true, ""},
    CommandOption{"output", "OUT", OptionValue::File, false,
                  "the file to write, whole or not at all"},
    CommandOption{"output-dir", "DIR", OptionValue::Folder, false,
                  "many at once: each output under DIR, in the folders its picture came from"},
    CommandOption{"suffix", "SUFFIX", OptionValue::Text, false,
                  "many at once: each output beside its picture, as NAME+SUFFIX.jpg"},
    CommandOption{"recursive", "", OptionValue::None, false,
                  "with --output-dir or --suffix: the pictures in subfolders too"},
    CommandOption{"skip-larger", "", OptionValue::None, false,
                  "with --output-dir or --suffix: nothing written where the JPEG would not be "
                  "smaller than its source"},
    CommandOption{"j jobs", "N", OptionValue::Number, false,
                  "with --output-dir or --suffix: N files at a time (all cores by default)"},
    CommandOption{"subsampling", "MODE", OptionValue::Subsampling, false,
                  "chroma subsampling, 420 by default (gray: luma alone)"},
    CommandOption{"display-width", "N", OptionValue::Number, false,
                  "the measures judge the picture and its copy as a screen N pixels across "
                  "shows them: both scaled down to that width in linear light, never up (1170: "
                  "a phone, 1440: a laptop, 3840: 4K); the files written do not change"},
    CommandOption{"optimize", "", OptionValue::None, false,
                  "Huffman tables made for each file (as cjpeg -optimize)"},
    CommandOption{"progressive", "", OptionValue::None, false,
                  "progressive scans (as cjpeg -progressive)"},
    CommandOption{"keep-metadata", "", OptionValue::None, false,
                  "the source's EXIF kept beside its colour profile, its orientation set "
                  "upright like the pixels"},
    CommandOption{"overwrite-input", "", OptionValue::None, false,
                  "let --output replace the picture read"},
    CommandOption{"overwrite", "", OptionValue::None, false,
                  "let a batch replace files that were there before it"},
    CommandOption{"butteraugli", "", OptionValue::None, false,
                  "with --curve, --output-dir or --suffix: Butteraugli's maximum distance and "
                  "3-norm as two more columns, butteraugli_max,butteraugli_3norm (slow: several "
                  "times the score; a batch with --target-butteraugli has them anyway)"},
    CommandOption{"smallest", "", OptionValue::None, false,
                  "with --target-score, --target-ssim, --target-worst-tile, --target-butteraugli "
                  "or --quality Q (the score libjpeg's file at Q has): the smallest standard JPEG "
                  "that reaches it (with --target-size: the best score within the size), over "
                  "published quantisation tables, levels chosen by rate and distortion "
                  "(trellis), 4:2:0 or 4:4:4, Huffman tables made for the file, baseline or "
                  "progressive; for one picture what it chose on stdout, and "
                  "how much smaller than the file with the settings given; in a batch a last "
                  "column, settings (\"420 optimize progressive klein trellis\")"},
    CommandOption{"json", "", OptionValue::None, false,
                  "JSON on stdout, one object a line, in place of CSV rows and plain lines: "
                  "numbers as numbers, the CSV's column names"},
    CommandOption{"progress", "", OptionValue::None, false,
                  "progress on stderr (the default when it is a terminal)"},
    CommandOption{"quiet", "", OptionValue::None, false,
                  "no warnings (a damaged picture is still used)"},
    CommandOption{"h help", "", OptionValue::None, false, "this text"},
    CommandOption{"v version", "", OptionValue::None, false, "the program's version"},
};

// A synopsis is not wrapped by the layout code, so a long one needs its own "\n", as the batch
// form at the end has. The meanings are wrapped, and a comma-separated CSV header in them may be
// broken after a comma.
constexpr std::array kUsageForms{
    UsageForm{"[PICTURE]", "the window"},
    UsageForm{"--curve PICTURE...",
              "CSV on stdout: a header line, then one row per file and quality 0..100: "
              "file,quality,bytes,bpp,psnr_db,ssim,ssimulacra2"},
    UsageForm{"--quality Q --output OUT.jpg PICTURE", "the picture coded at quality Q (0..100)"},
    UsageForm{"--target-size N[K|M] [--output OUT.jpg] PICTURE",
              "the highest quality whose file is at most N bytes (K = 1000, M = 1,000,000); "
              "the quality chosen on stdout"},
    UsageForm{"--target-ssim S [--output OUT.jpg] PICTURE",
              "the lowest quality whose SSIM is at least S (0..1)"},
    UsageForm{"--target-score S [--output OUT.jpg] PICTURE",
              "the lowest quality whose perceptual score (SSIMULACRA 2.1, up to 100) is at "
              "least S"},
    UsageForm{"--target-worst-tile S [--output OUT.jpg] PICTURE",
              "the lowest quality whose worst 256x256 tile scores at least S"},
    UsageForm{"--target-butteraugli D [--output OUT.jpg] PICTURE",
              "the lowest quality whose Butteraugli distance is at most D at its worst place "
              "(about 1: where people start to see a difference)"},
    UsageForm{"--lossless --output OUT.jpg JPEG",
              "the JPEG made smaller without loss: its coefficients as they are, Huffman "
              "tables made for them (as jpegtran -optimize; --progressive, --keep-metadata "
              "apply)"},
    UsageForm{"--compare ORIGINAL OTHER",
              "OTHER against ORIGINAL (same size), on one line: the score, PSNR (dB), SSIM, and "
              "Butteraugli's maximum distance and 3-norm"},
    UsageForm{"RULE (--output-dir DIR | --suffix SUFFIX) [--recursive] [--skip-larger]\n"
              "[-j N] PICTURE|FOLDER...",
              "many at once: RULE is --quality Q or a --target-...; one CSV row a file: "
              "file,output,quality,bytes_in,bytes_out,ssimulacra2,status,source_quality"},
};

// This array and the next two need static storage: kSections keeps spans that point into them, not
// copies.
constexpr std::array kExitStatus{
    HelpLine{"0", "all went well"},
    HelpLine{"1", "a file could not be read, coded or written, or no quality meets the target "
                  "(the other files are still done)"},
    HelpLine{"2", "a usage error, a target out of range included"},
    HelpLine{"128+N", "a batch stopped by signal N (SIGTERM, SIGINT or SIGHUP): every file "
                      "written has its row, no file is left half written"},
};

// The last row's empty term makes its meaning a paragraph across the full width instead of an
// entry in two columns.
constexpr std::array kFilesWritten{
    HelpLine{"OUT.jpg", "--output: written to a temporary file beside it, then renamed over "
                        "it; a symbolic link stays, the file it leads to is replaced"},
    HelpLine{"DIR/.../NAME.jpg", "--output-dir: the picture's folders kept under DIR"},
    HelpLine{"NAME+SUFFIX.jpg", "--suffix: beside the picture"},
    HelpLine{"", "A batch replaces no file that was there before it (--overwrite does), "
                 "claims every output before writing any, and leaves out the files named as "
                 "its outputs."},
};

constexpr std::array kExamples{
    HelpLine{"jpeg-quality --curve photo.png > curve.csv", "every quality's size and figures"},
    HelpLine{"jpeg-quality --target-size 200K --output web.jpg photo.png",
             "the best quality within 200 KB"},
    HelpLine{"jpeg-quality --target-score 80 --subsampling 444 --json photo.png",
             "the quality for a score of 80, as JSON"},
    HelpLine{"jpeg-quality --target-score 75 --output-dir web --recursive photos/",
             "a folder and its subfolders, into web/"},
    HelpLine{"jpeg-quality --compare photo.png other-encoder.jpg",
             "another encoder's file scored against its original"},
};

// The spans take their lengths from the arrays, so a line added above appears in the help by
// itself, while a new array has to be listed here. The titles carry no colon, since
// CommandLineHelp adds it.
constexpr std::array kSections{
    HelpSection{"exit status", kExitStatus},
    HelpSection{"files written", kFilesWritten},
    HelpSection{"examples", kExamples},
};

// The help's layout: a description starts in this column, and no line is longer than kWidth.
constexpr int kColumn = 50;
// Together with kColumn this leaves 92 - 50 = 42 characters for each line of a description.
constexpr int kWidth = 92;

// `text` in lines of at most `width` characters, broken between words, and a word longer than
// a line (a CSV header) after its commas.
QStringList Wrapped(const QString& text, int width) {
    // Words are added greedily: `line` is the line being filled and moves to `lines` once the next
    // piece would not fit. Runs of spaces count as one, and an empty text gives an empty list.
    QStringList lines;
    QString line;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        QStringList pieces{word};
        // At width 42 the curve's header, "file,quality,bytes,bpp,psnr_db,ssim,ssimulacra2", has
        // 47 characters and is split. After "per file and quality 0..100:" (28) there is room for
        // " file," (34) and "quality," (42); "bytes," starts the next line.
        if (word.size() > width) {
            pieces = word.split(',');
            for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
                // split() drops the commas, so each piece but the last gets its own back.
                pieces[i] += ',';
            }
        }
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            // Only a word's first piece is set off by a space; the later pieces join on directly,
            // so a header that stays on one line reads as it was written.
            const QString gap = i == 0 && !line.isEmpty() ? QStringLiteral(" ") : QString();
            // The check for an empty line keeps a piece wider than `width` from pushing out a
            // blank line first. Such a piece has no comma to break at and stands whole, over the
            // width.
            if (!line.isEmpty() && line.size() + gap.size() + pieces[i].size() > width) {
                lines << line;
                line.clear();
            }
            line += (line.isEmpty() ? QString() : gap) + pieces[i];
        }
    }
    // The loop stores a line only when the next piece overflows it, so the last one is still
    // waiting here.
    if (!line.isEmpty()) {
        lines << line;
    }
    return lines;
}

// A term and its meaning in two columns: the meaning beside the term where it fits, else under.
void AddColumns(QString& out, const QStringList& term, const QString& meaning) {
    // `next` runs through both loops: the first puts meaning lines beside the term's lines, the
    // second puts what is left under them, so each line is written once and in order.
    const QStringList lines = Wrapped(meaning, kWidth - kColumn);
    qsizetype next = 0;
    for (const QString& part : term) {
        out += part;
        // At least two spaces must part the term from its meaning, so a term line of up to 48
        // characters takes one beside it. The batch form shows both cases: its first line is too
        // long and stands alone, its second has 39 characters and gets 11 spaces and the meaning's
        // first line.
        if (next < lines.size() && part.size() + 2 <= kColumn) {
            out += QString(kColumn - part.size(), ' ') + lines[next++];
        }
        out += '\n';
    }
    for (; next < lines.size(); ++next) {
        out += QString(kColumn, ' ') + lines[next] + '\n';
    }
}

} // namespace

// The header's extern declaration gives this and the two texts below external linkage; a const at
// namespace scope would otherwise be local to this source file. CommandLineHelp prints only
// kCommandNotes of the three.
const char* const kCommandSummary =
    "see what JPEG compression at a chosen quality does to a picture, and choose the quality";

const char* const kCommandDescription =
    "With a picture, or none, jpeg-quality opens a window that shows the picture at its own "
    "pixel size and, 10 px to its right, its JPEG re-encoding at the slider's quality (0..100), "
    "redrawn at once. With an option it works without a window: the size and figures of every "
    "quality, the quality a target asks for, the file at that quality, or many files at once. "
    "The files are libjpeg's, byte for byte those of cjpeg -baseline -quality Q; the score is "
    "SSIMULACRA 2.1.";

const char* const kCommandNotes =
    "Options take their value as --quality 80 or --quality=80. K = 1000 bytes, M = 1,000,000. "
    "Errors and warnings go to stderr, one line each: jpeg-quality: FILE: reason.";

// The span looks into a constant array with static storage, so callers may keep it for the whole
// run and own nothing. The same holds for the two accessors below.
std::span<const CommandOption> CommandOptions() {
    return kOptions;
}

std::span<const UsageForm> UsageForms() {
    return kUsageForms;
}

std::span<const HelpSection> HelpSections() {
    return kSections;
}

QStringList NamesOf(const CommandOption& option) {
    // Exactly one space may stand between names, as a second would yield an empty name. The tables
    // are decoded as Latin-1 throughout, so a character outside ASCII written in UTF-8 would come
    // out garbled.
    return QString::fromLatin1(option.names).split(' ');
}

QString WrittenNames(const CommandOption& option) {
    QStringList written;
    for (const QString& name : NamesOf(option)) {
        // The name's length alone decides the dashes: "j jobs" becomes "-j, --jobs", and "quality"
        // becomes "--quality".
        written << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    }
    return written.join(QStringLiteral(", "));
}

QString SubsamplingChoices() {
    QStringList names;
    // The choices come from the encoder's own list of modes, so the help follows when a mode is
    // added or renamed there.
    for (const SubsamplingMode& mode : kSubsamplingModes) {
        names << QString::fromLatin1(mode.optionName);
    }
    return names.join('|');
}

QString CommandLineHelp() {
    QString out = QStringLiteral("usage:\n");
    for (const UsageForm& form : kUsageForms) {
        QStringList synopsis = QString::fromLatin1(form.synopsis).split('\n');
        // split() returns at least one element, so first() has a line to work on even for an empty
        // synopsis.
        synopsis.first().prepend(QStringLiteral("  jpeg-quality "));
        for (qsizetype i = 1; i < synopsis.size(); ++i) {
            // 15 is the length of "  jpeg-quality " with both its indent and its trailing space,
            // so a continued synopsis lines up under its first argument. A change to that prefix
            // needs the same change here.
            synopsis[i].prepend(QString(15, ' '));
        }
        AddColumns(out, synopsis, QString::fromLatin1(form.help));
    }
    out += QStringLiteral("options:\n");
    for (const CommandOption& option : kOptions) {
        // Tasks were described by the usage forms above, and their own `help` is empty.
        if (option.task) {
            continue;
        }
        QString term = QStringLiteral("  ") + WrittenNames(option);
        // The row's "MODE" gives way to the real choices here, so this test has to come before the
        // one for a value's name.
        if (option.kind == OptionValue::Subsampling) {
            term += ' ' + SubsamplingChoices();
        } else if (*option.value) {
            term += ' ' + QString::fromLatin1(option.value);
        }
        AddColumns(out, {term}, QString::fromLatin1(option.help));
    }
    for (const HelpSection& section : kSections) {
        out += QString::fromLatin1(section.title) + QStringLiteral(":\n");
        for (const HelpLine& line : section.lines) {
            // A line with a term is set in two columns. One without is indented by two spaces and
            // wrapped at 92 - 2 = 90 characters, so that the indent still fits within kWidth.
            if (*line.term) {
                AddColumns(out, {QStringLiteral("  ") + QString::fromLatin1(line.term)},
                           QString::fromLatin1(line.meaning));
            } else {
                for (const QString& part : Wrapped(QString::fromLatin1(line.meaning), kWidth - 2)) {
                    out += QStringLiteral("  ") + part + '\n';
                }
            }
        }
    }
    // The notes close the help without an indent, so they may use the full width.
    for (const QString& part : Wrapped(QString::fromLatin1(kCommandNotes), kWidth)) {
        out += part + '\n';
    }
    return out;
}
