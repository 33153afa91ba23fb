#include "CommandDocs.h"

#include <QFile>

#include <cstdio>

// Writes the manual page and the bash completion, from the command line's own table, when the
// program is built:
//   jpeg-quality-docs VERSION MANUAL_PAGE COMPLETION
int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fputs("usage: jpeg-quality-docs VERSION MANUAL_PAGE COMPLETION\n", stderr);
        return 2;
    }
    const QString version = QString::fromLocal8Bit(argv[1]);
    for (const auto& [path, text] :
         {std::pair{argv[2], ManualPage(version)}, std::pair{argv[3], BashCompletion()}}) {
        QFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text.toUtf8()) < 0 || !file.flush()) {
            std::fprintf(stderr, "jpeg-quality-docs: %s: cannot write it\n", path);
            return 1;
        }
    }
    return 0;
}
