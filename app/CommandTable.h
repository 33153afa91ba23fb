#pragma once

#include <QString>
#include <QStringList>

#include <span>

// Everything the command line offers, in one table: the parser reads its options from it, and
// --help, the manual page and the shell's completion are all written from it.

// What an option's value is, for its completion.
enum class OptionValue {
    None,    // a switch
    Number,  // nothing to offer
    Text,    // nothing to offer
    Picture, // a picture's file
    File,    // any file
    Folder,
    Subsampling, // one of the encoder's subsampling modes
};

struct CommandOption {
    const char* names; // "j jobs": a one-letter name first, where there is one
    const char* value; // what --help calls its value: "Q"; empty for a switch
    OptionValue kind;
    bool task;        // says what to do (a usage form describes it), rather than how
    const char* help; // for the options' list; a task's is its usage form's
};
std::span<const CommandOption> CommandOptions();

// The option's names ("j", "jobs"), and as written ("-j, --jobs").
QStringList NamesOf(const CommandOption& option);
QString WrittenNames(const CommandOption& option);
// A subsampling value's choices as the help writes them: "420|422|444|gray".
QString SubsamplingChoices();

// The ways to call the program, each with what it does.
struct UsageForm {
    const char* synopsis; // after the program's name; "\n" where it goes on
    const char* help;
};
std::span<const UsageForm> UsageForms();

// The text's further parts: a title and its lines, each a term and what it means (a term
// alone is a line of its own; an empty term goes on from the last).
struct HelpLine {
    const char* term;
    const char* meaning;
};
struct HelpSection {
    const char* title; // "exit status"
    std::span<const HelpLine> lines;
};
std::span<const HelpSection> HelpSections();

// What the program is, in one line, and the words after the options.
extern const char* const kCommandSummary;
extern const char* const kCommandDescription; // the manual's first paragraph
extern const char* const kCommandNotes;

// The command line's help, as --help prints it.
QString CommandLineHelp();
