/*
 * Puts a filter in front of the process's message handler, dropping one warning and passing the
 * rest on.
 */
#include "testing/quiet_platform.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace testing {

namespace {
QtMessageHandler g_previous = nullptr;
bool g_installed = false;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.contains(QLatin1String("does not support propagateSizeHints"))) return;
    if (g_previous)
        g_previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}
} // namespace

void QuietPlatformNoise() {
    // A second install would make the handler its own predecessor, and a message passed on would
    // recurse without end.
    if (g_installed) return;
    g_installed = true;
    g_previous = qInstallMessageHandler(handler);
}

} // namespace testing
