/*
 * Sends what Qt and libtiff report to the collector on top of a per-thread stack. A collector's
 * constructor puts it on the stack and its destructor takes it off, so collectors on a thread must
 * end in the reverse order of their making. The library hooks serve the whole process; they ask
 * Keep first and pass a message on or print it only when the thread has no collector.
 */
#include "DecoderMessages.h"

#include <QtGlobal>

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

thread_local DecoderMessages* current = nullptr;
QtMessageHandler before = nullptr;

bool FromImageReader(const QMessageLogContext& context) {
    // Only the first 14 or 15 characters are compared, so subcategories such as
    // "qt.gui.imageio.jpeg" count too.
    return context.category && (std::strncmp(context.category, "qt.gui.imageio", 14) == 0 ||
                                std::strncmp(context.category, "qt.imageformats", 15) == 0);
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (DecoderMessages::Keep(message, FromImageReader(context))) {
        return;
    }
    if (before) {
        before(type, context, message);
    }
}

// libtiff's errors are reasons; its warnings (unknown tags and the like) come with files that
// read well.
void TiffMessage(bool error, const char* module, const char* format, va_list arguments) {
    // Longer texts are cut to 511 characters and the closing NUL.
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    const QString message =
        module ? QStringLiteral("%1: %2").arg(QString::fromUtf8(module), QString::fromUtf8(text))
               : QString::fromUtf8(text);
    if (!DecoderMessages::Keep(message, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(message)); // as libtiff itself would
    }
}

} // namespace

bool DecoderMessages::Keep(const QString& message, bool reason) {
    if (!current) {
        return false;
    }
    if (reason) {
        current->last_ = message.trimmed();
        if (current->first_.isEmpty()) {
            current->first_ = current->last_;
        }
    }
    // True also for a message that is no reason: it is dropped, and the caller must not print it.
    return true;
}

DecoderMessages::DecoderMessages() : outer_(current) {
    static std::once_flag installed;
    // Installing a second time would make Handle its own `before`, and a message with no collector
    // would then recurse without end.
    std::call_once(installed, [] {
        before = qInstallMessageHandler(Handle);
        TIFFSetErrorHandler([](const char* module, const char* format, va_list arguments) {
            TiffMessage(true, module, format, arguments);
        });
        TIFFSetWarningHandler([](const char* module, const char* format, va_list arguments) {
            TiffMessage(false, module, format, arguments);
        });
    });
    current = this;
}

DecoderMessages::~DecoderMessages() {
    current = outer_;
}
