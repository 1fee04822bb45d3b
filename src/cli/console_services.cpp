#include "cli/console_services.h"

#include "host/host.h"
#include "session/command_executor.h"
#include "session/reader_session.h"

#include "cli/console_log.h"

namespace cli {

ConsoleServices::ConsoleServices(host::Host& host, session::ReaderSession& reader, QByteArray tagId)
    : m_host(host), m_reader(reader), m_tagId(std::move(tagId)) {}

int ConsoleServices::ExecuteCommand(const QByteArray& command) {
    int result = 0;
    try {
        result = session::RunCommand(*this, command);
    } catch (...) {
        m_reader.close();
        throw;
    }
    m_reader.close();
    return result;
}

bool ConsoleServices::openPort() {
    const bool opened = m_reader.open();
    m_openFailure = opened ? QString() : m_reader.openFailure();
    return opened;
}

bool ConsoleServices::reconnect(const std::function<bool()>& running) {
    Say(Priority::Warning, QStringLiteral("port lost, reconnecting"));
    // Why the port does not come back, once, and again whenever the reason changes.
    m_openFailure.clear();
    const bool back = m_reader.reconnect(running, [this] {
        const QString reason = m_reader.openFailure();
        if (reason != m_openFailure) Say(Priority::Warning, QStringLiteral("not reopened: ") + reason);
        m_openFailure = reason;
    });
    if (!back) {
        // Ended with the port away: the last reason stays for the caller's exit code.
        if (m_openFailure.isEmpty()) m_openFailure = QStringLiteral("the port was lost and had not come back");
        return false;
    }
    m_openFailure.clear();
    Say(Priority::Notice, QStringLiteral("port is back"));
    return true;
}

} // namespace cli
