#include "cli/companion.h"
#include "gateway/gateway.h"
#include "host/console_log.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {
extern "C" void requestStop(int) { cli::g_stopRequested = true; }
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quavi-cli"));
    host::InstallLogHandler();
    QCoreApplication::setApplicationVersion(QStringLiteral(QUAVI_VERSION));
    struct sigaction stop = {};
    stop.sa_handler = requestStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    // A closed standard output ends a run through the failed write, with the port and the log
    // closed, rather than killing the program.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return cli::RunCompanion(app.arguments().mid(1), {}, {gateway::Command()});
    } catch (const std::exception& e) {
        host::SayError(QString::fromLocal8Bit(e.what()));
    }
    return 1;
}
