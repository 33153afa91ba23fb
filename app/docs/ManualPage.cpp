/*
 * Builds the manual page as troff source from top to bottom, from the title to the related
 * commands. Descriptive text from the command line's table goes in through Roff, directly or by
 * way of Bold and Italic, while macros are added raw. A macro counts only at the start of a line,
 * so each piece ends with its own line break before the next one begins.
 */
#include "CommandDocs.h"

#include "CommandTable.h"

namespace {

// Text as troff reads it literally: backslashes and hyphens escaped, and no line that starts
// with a control character.
QString Roff(const QString& text) {
    QString out;
    // Goes one character at a time, so the backslashes added here are not escaped again: "a-b"
    // becomes "a\-b".
    for (const QChar c : text) {
        if (c == '\\') {
            out += QStringLiteral("\\e");
        } else if (c == '-') {
            out += QStringLiteral("\\-");
        } else if (c == ',') {
            out += QStringLiteral(",\\:"); // a line may break there: a CSV header has no spaces
        } else {
            out += c;
        }
    }
    if (out.startsWith('.') || out.startsWith('\'')) {
        // \& prints nothing but takes the first place in the line, so ".jpg" is read as text and
        // not as a request.
        out.prepend(QStringLiteral("\\&"));
    }
    return out;
}

// Goes back to roman at the end, so the font does not run on into the text after it.
QString Bold(const QString& text) {
    return QStringLiteral("\\fB") + Roff(text) + QStringLiteral("\\fR");
}

QString Italic(const QString& text) {
    return QStringLiteral("\\fI") + Roff(text) + QStringLiteral("\\fR");
}

QString Latin(const char* text) {
    return QString::fromLatin1(text);
}

// The section's title as a heading: "exit status" is "EXIT STATUS".
QString Heading(const char* title) {
    return QStringLiteral(".SH ") + Latin(title).toUpper() + '\n';
}

} // namespace

QString ManualPage(const QString& version) {
    QString out;
    out += QStringLiteral(".TH JPEG\\-QUALITY 1 \"\" \"jpeg\\-quality %1\" \"User Commands\"\n")
               .arg(Roff(version));
    out += QStringLiteral(".nh\n.ad l\n"); // options are never hyphenated
    out += QStringLiteral(".SH NAME\njpeg\\-quality \\- %1\n").arg(Roff(Latin(kCommandSummary)));

    // .nf keeps the line breaks of the synopsis; the .fi below turns filling on again for the
    // prose.
    out += QStringLiteral(".SH SYNOPSIS\n.nf\n");
    for (const UsageForm& form : UsageForms()) {
        const QStringList lines = Latin(form.synopsis).split('\n');
        out += Bold(QStringLiteral("jpeg-quality")) + ' ' + Roff(lines.first()) + '\n';
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Indented by the 12 characters of "jpeg-quality" and a space, to stand under the
            // first line's text.
            out += QStringLiteral("             ") + Roff(lines[i]) + '\n';
        }
    }
    out += QStringLiteral(".fi\n");

    out += QStringLiteral(".SH DESCRIPTION\n") + Roff(Latin(kCommandDescription)) + '\n';
    for (const UsageForm& form : UsageForms()) {
        // .TP takes just the next line as its term and sets what follows as indented text, so a
        // synopsis of several lines is joined into one.
        out += QStringLiteral(".TP\n") + Bold(QStringLiteral("jpeg-quality")) + ' ' +
               Roff(Latin(form.synopsis).replace('\n', ' ')) + '\n' + Roff(Latin(form.help)) + '\n';
    }

    out += QStringLiteral(".SH OPTIONS\n");
    for (const CommandOption& option : CommandOptions()) {
        // An option with `task` set gets no entry in this list.
        if (option.task) {
            continue;
        }
        QStringList names;
        for (const QString& name : NamesOf(option)) {
            names << Bold((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
        }
        QString term = names.join(QStringLiteral(", "));
        // The choices come from the function that the bash completion also uses, so the two agree;
        // the option's own `value` text is not shown.
        if (option.kind == OptionValue::Subsampling) {
            term += ' ' + Italic(SubsamplingChoices());
        } else if (*option.value) {
            term += ' ' + Italic(Latin(option.value));
        }
        out += QStringLiteral(".TP\n") + term + '\n' + Roff(Latin(option.help)) + '\n';
    }
    // .PP ends the indent that the last option's .TP began.
    out += QStringLiteral(".PP\n") + Roff(Latin(kCommandNotes)) + '\n';

    for (const HelpSection& section : HelpSections()) {
        out += Heading(section.title);
        for (const HelpLine& line : section.lines) {
            // A line with no term becomes a plain paragraph, and its .PP also clears the indent of
            // an entry before it.
            if (*line.term) {
                out += QStringLiteral(".TP\n") + Bold(Latin(line.term)) + '\n';
            } else {
                out += QStringLiteral(".PP\n");
            }
            out += Roff(Latin(line.meaning)) + '\n';
        }
    }
    out += QStringLiteral(".SH SEE ALSO\n") + Bold(QStringLiteral("cjpeg")) +
           QStringLiteral("(1), ") + Bold(QStringLiteral("djpeg")) + QStringLiteral("(1), ") +
           Bold(QStringLiteral("jpegtran")) + QStringLiteral("(1)\n");
    return out;
}
