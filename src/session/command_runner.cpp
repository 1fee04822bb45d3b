#include "session/command_runner.h"

#include "session/command_executor.h"
#include "session/reader_session.h"

namespace session {

bool CommandRunner::open() {
    const bool opened = m_reader.open();
    m_openFailure = opened ? QString() : m_reader.openFailure();
    return opened;
}

int CommandRunner::execute(const QByteArray& command, const Around& around) {
    int result = 0;
    const auto run = [&] { result = RunCommand(m_services, command); };
    try {
        if (around)
            around(run);
        else
            run();
    } catch (...) {
        // Closed on every way out, so the device is free for others.
        m_reader.close();
        throw;
    }
    m_reader.close();
    return result;
}

bool CommandRunner::reconnect(const std::function<bool()>& running) {
    m_news.lost();
    // Why the port does not come back, once, and again whenever the reason changes.
    QString said;
    const bool back = m_reader.reconnect(running, [&] {
        const QString reason = m_reader.openFailure();
        if (reason != said) m_news.notReopened(reason);
        said = reason;
    });
    m_openFailure = back             ? QString()
                    : said.isEmpty() ? QStringLiteral("the port was lost and had not come back")
                                     : said;
    m_news.waitEnded(back);
    return back;
}

} // namespace session
