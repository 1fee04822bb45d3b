/*
 * Runs commands against the reader session and keeps the reason for the last failed open.
 * ExecuteCommand() wraps runCommand() in the front end's around hook and closes the port on both
 * the normal and the throwing path, so runCommand() itself returns without closing. reconnect()
 * serves loops that hold the port open and lose it.
 */
#include "session/command_runner.h"

#include "host/host.h"
#include "session/reader_session.h"
#include "session/reader_view.h"
#include "session/texts.h"

namespace session {

bool CommandRunner::open() {
    if (m_beforeOpen) m_beforeOpen();
    const bool opened = m_reader.open();
    // A successful open clears the reason of an earlier failure.
    m_openFailure = opened ? QString() : m_reader.openFailure();
    return opened;
}

int CommandRunner::runCommand(const QByteArray& command) {
    if (!open()) {
        m_view.showStatus(texts::PortOpenError());
        m_view.reportOpenFailure(m_openFailure);
        m_host.sound(host::tones::kFailure);
        return 0;
    }
    m_host.processMessages();
    m_host.sleep(kCommandPauseMs);
    m_view.showSent(command);
    m_host.processMessages();
    bool ok = false;
    // A stop request leaves the attempts after the first.
    for (int attempt = 0; attempt < kCommandAttempts && !ok && (attempt == 0 || !stopRequested()); ++attempt) {
        ok = m_reader.transact(command).checked;
        if (!ok) m_host.sleep(kCommandPauseMs);
    }
    if (!ok) {
        m_host.sound(host::tones::kFailure);
        m_view.showStatus(texts::CommandError());
        return 0;
    }
    m_host.sound(host::tones::kReplyOk);
    m_view.showReceived(m_reader.lastReply().payload());
    m_view.showStatus(texts::CommandOk());
    return 1;
}

int CommandRunner::ExecuteCommand(const QByteArray& command) {
    int result = 0;
    // The hook takes a callable without a result, so the value comes back through the capture; a
    // hook that does not call it leaves 0.
    const auto run = [&] { result = runCommand(command); };
    try {
        if (m_around)
            m_around(run);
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
        // An empty reason equals the initial value of said and is not told.
        if (reason != said) m_news.notReopened(reason);
        said = reason;
    });
    // The fixed text serves a wait that ended before any reason was given.
    m_openFailure = back             ? QString()
                    : said.isEmpty() ? QStringLiteral("the port was lost and had not come back")
                                     : said;
    m_news.waitEnded(back);
    return back;
}

} // namespace session
