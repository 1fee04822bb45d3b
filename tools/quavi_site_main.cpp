/*
 * Starts the site program: SIGINT and SIGTERM set site::g_stop, and site::RunSite gets the
 * arguments without the program name and supplies the exit code, or 1 after an exception.
 */
#include "host/console_log.h"
#include "site/site_run.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {
extern "C" void requestStop(int) { site::g_stop = true; }
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quavi-site"));
    host::InstallLogHandler();
    QCoreApplication::setApplicationVersion(QStringLiteral(QUAVI_VERSION));
    struct sigaction stop = {};
    stop.sa_handler = requestStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    // Writing to a closed pipe then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return site::RunSite(app.arguments().mid(1));
    } catch (const std::exception& e) {
        host::SayError(QString::fromLocal8Bit(e.what()));
    }
    return 1;
}
