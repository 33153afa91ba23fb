/*
 * Builds the bash completion script from the option table. One pass over the options collects all
 * their names for the list of words, and groups the names of those that take a value by the kind
 * of value. Each group becomes one branch of the script's case, with ValueReply giving what is
 * offered there. The script's fixed text then takes in the picture endings, the branches and the
 * words.
 */
#include "CommandDocs.h"

#include "CommandTable.h"
#include "PictureFormats.h"

#include <map>

namespace {

// The option as typed: "-j" or "--jobs".
QString Typed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The endings of the pictures read, both cases: "png|PNG|jpg|JPG|...".
QString PictureEndings() {
    QStringList endings;
    for (const QString& pattern : PictureNamePatterns()) {
        const QString ending = pattern.mid(2); // after "*."
        endings << ending << ending.toUpper();
    }
    return endings.join('|');
}

// What is offered after an option of each kind of value.
QString ValueReply(OptionValue kind) {
    switch (kind) {
    case OptionValue::Subsampling:
        // compgen -W splits its list at spaces, so choices written "a|b" have to become "a b".
        return QStringLiteral("COMPREPLY=($(compgen -W '%1' -- \"$cur\"))")
            .arg(SubsamplingChoices().replace('|', ' '));
    case OptionValue::Folder:
        return QStringLiteral(
            "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\"))");
    case OptionValue::File:
        return QStringLiteral(
            "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))");
    case OptionValue::Picture:
        return QStringLiteral("_jpeg_quality_pictures");
    // The empty reply is followed by the branch's return, so pictures are not offered where a
    // number belongs.
    default:
        return QStringLiteral("COMPREPLY=()"); // a number or a text: nothing to offer
    }
}

} // namespace

QString BashCompletion() {
    QStringList words;
    // Keyed by kind, so that options answered alike share one branch. The map's order also keeps
    // the branches in the same order each time.
    std::map<OptionValue, QStringList> valued;
    for (const CommandOption& option : CommandOptions()) {
        for (const QString& name : NamesOf(option)) {
            words << Typed(name);
            // An option that takes no value has an empty text here, not a null pointer, which this
            // test would read through.
            if (*option.value) {
                valued[option.kind] << Typed(name);
            }
        }
    }
    QString cases;
    for (const auto& [kind, names] : valued) {
        // For -j and --jobs, if their kind has nothing to offer, the branch is "-j|--jobs)" with
        // COMPREPLY=() and a return.
        cases += QStringLiteral("    %1)\n        %2\n        return\n        ;;\n")
                     .arg(names.join('|'), ValueReply(kind));
    }
    // With '=' as a word break, bash splits --option=value into three words, so the script looks
    // two words back for the option when the word before is "=". The pattern @(...) needs extglob,
    // which the function turns on and then leaves as it found it. All three texts go in with one
    // arg call, so a percent sign in one of them is not taken for a place to fill.
    return QStringLiteral(
               "# bash completion for jpeg-quality\n"
               "\n"
               "# Folders, and the files of the pictures it reads.\n"
               "_jpeg_quality_pictures() {\n"
               "    local extglob_was_on=0\n"
               "    shopt -q extglob && extglob_was_on=1\n"
               "    shopt -s extglob\n"
               "    compopt -o filenames 2>/dev/null\n"
               "    COMPREPLY=($(compgen -d -- \"$cur\") $(compgen -f -X '!*.@(%1)' -- \"$cur\"))\n"
               "    [ $extglob_was_on = 1 ] || shopt -u extglob\n"
               "}\n"
               "\n"
               "_jpeg_quality() {\n"
               "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
               "    # --option=value: the value after the '=' word\n"
               "    if [ \"$cur\" = = ]; then\n"
               "        cur=\n"
               "    elif [ \"$prev\" = = ] && [ \"$COMP_CWORD\" -ge 2 ]; then\n"
               "        prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
               "    fi\n"
               "    case $prev in\n"
               "%2"
               "    esac\n"
               "    if [[ $cur == -* ]]; then\n"
               "        COMPREPLY=($(compgen -W '%3' -- \"$cur\"))\n"
               "        return\n"
               "    fi\n"
               "    _jpeg_quality_pictures\n"
               "}\n"
               "complete -F _jpeg_quality jpeg-quality\n")
        .arg(PictureEndings(), cases, words.join(' '));
}
