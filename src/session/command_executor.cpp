/*
 * Takes one command from opening the port to the final status and tone, with the front end behind
 * CommandServices. The port is not closed here, after success or after failed attempts; closing is
 * the caller's part.
 */
#include "session/command_executor.h"

#include "host/host.h"
#include "session/command_services.h"
#include "session/reader_session.h"
#include "session/texts.h"

namespace session {

int RunCommand(CommandServices& services, const QByteArray& command) {
    host::Host& host = services.host();
    ReaderSession& reader = services.reader();
    if (!services.openPort()) {
        services.showStatus(texts::PortOpenError());
        services.reportOpenFailure();
        host.sound(host::tones::kFailure);
        return 0;
    }
    host.processMessages();
    host.sleep(kCommandPauseMs);
    services.showSent(command);
    host.processMessages();
    bool ok = false;
    // A stop request leaves the attempts after the first.
    for (int attempt = 0; attempt < kCommandAttempts && !ok && (attempt == 0 || !services.stopRequested()); ++attempt) {
        ok = reader.transact(command).checked;
        // The pause also follows the last failed attempt, so three failures cost 60 ms in pauses
        // before the low tone.
        if (!ok) host.sleep(kCommandPauseMs);
    }
    if (!ok) {
        host.sound(host::tones::kFailure);
        services.showStatus(texts::CommandError());
        return 0;
    }
    host.sound(host::tones::kReplyOk);
    services.showReceived(reader.lastReply().payload());
    services.showStatus(texts::CommandOk());
    return 1;
}

} // namespace session
