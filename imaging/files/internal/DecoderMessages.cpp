#include "DecoderMessages.h"

#include <QtGlobal>

#include <cstring>
#include <mutex>

namespace {

thread_local DecoderMessages* current = nullptr;
QtMessageHandler before = nullptr;

bool FromImageReader(const QMessageLogContext& context) {
    return context.category && std::strncmp(context.category, "qt.gui.imageio", 14) == 0;
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (FromImageReader(context) && DecoderMessages::Keep(message)) {
        return;
    }
    if (before) {
        before(type, context, message);
    }
}

} // namespace

bool DecoderMessages::Keep(const QString& message) {
    if (!current) {
        return false;
    }
    if (current->first_.isEmpty()) {
        QString text = message;
        text.remove(QStringLiteral("libpng warning: ")).remove(QStringLiteral("libpng error: "));
        current->first_ = text.trimmed();
    }
    return true;
}

DecoderMessages::DecoderMessages() : outer_(current) {
    static std::once_flag installed;
    std::call_once(installed, [] { before = qInstallMessageHandler(Handle); });
    current = this;
}

DecoderMessages::~DecoderMessages() {
    current = outer_;
}
