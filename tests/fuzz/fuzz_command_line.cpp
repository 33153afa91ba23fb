#include "CommandLine.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

// The command line's parsing of any arguments: the input is the arguments, NUL-separated. It
// may answer with a usage error, never crash or hang; nothing is read or written.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList arguments;
    for (const QByteArray& argument : bytes.split('\0')) {
        arguments << QString::fromUtf8(argument);
    }
    WantsCommandLine(arguments);
    CommandLineUsageProblem(arguments);
    return 0;
}
