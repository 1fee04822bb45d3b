/*
 * Ties the shared command runner to the console: port news becomes messages on standard error, and
 * a failed open stops a command as an interrupt does.
 */
#include "cli/console_services.h"

#include "host/host.h"
#include "session/reader_session.h"

#include "host/console_log.h"

namespace cli {
using host::Priority;
using host::Say;

ConsoleServices::ConsoleServices(host::Host& host, session::ReaderSession& reader, QByteArray tagId)
    : m_tagId(std::move(tagId)), m_runner(host, reader, *this, m_news) {
    // Installs the open-failure test even when the caller never sets an interrupt.
    setStop({});
}

void ConsoleServices::setStop(std::function<bool()> stop) {
    // stop is tested first because calling an empty std::function throws.
    m_runner.setStop([this, stop = std::move(stop)] { return (stop && stop()) || !m_runner.openFailure().isEmpty(); });
}

void ConsoleServices::News::lost() { Say(Priority::Warning, QStringLiteral("port lost, reconnecting")); }

void ConsoleServices::News::notReopened(const QString& reason) {
    Say(Priority::Warning, QStringLiteral("not reopened: ") + reason);
}

void ConsoleServices::News::waitEnded(bool back) {
    // Ended with the port away: the last reason stays (openFailure) for the caller's exit code.
    if (back) Say(Priority::Notice, QStringLiteral("port is back"));
}

} // namespace cli
