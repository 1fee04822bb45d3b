#include "session/command_executor.h"

#include "host/host.h"
#include "link/frame_codec.h"
#include "link/serial_link.h"
#include "session/command_services.h"

namespace session {

int RunCommand(CommandServices& services, const QByteArray& command) {
    Host& host = services.host();
    SerialLink& link = services.link();
    if (!services.openPort()) {
        services.showStatus(QStringLiteral("COM Port Open Error !"));
        services.reportOpenFailure();
        host.sound(tones::kFailure);
        return 0;
    }
    host.processMessages();
    host.sleep(kCommandPauseMs);
    services.showSent(command);
    host.processMessages();
    bool ok = false;
    // A stop request leaves the attempts after the first.
    for (int attempt = 0; attempt < kCommandAttempts && !ok && (attempt == 0 || !services.stopRequested()); ++attempt) {
        ok = link.CommTransact(command) == 1;
        if (!ok) host.sleep(kCommandPauseMs);
    }
    if (!ok) {
        host.sound(tones::kFailure);
        services.showStatus(QStringLiteral("Command Error !"));
        return 0;
    }
    host.sound(tones::kReplyOk);
    services.showReceived(ReplyPayload(link.LastResponse, int(link.LastResponse.size())));
    services.showStatus(QStringLiteral("Command Ok."));
    return 1;
}

bool ReopenEverySecond(CommandServices& services, const std::function<bool()>& running,
                       const std::function<void()>& failed) {
    Host& host = services.host();
    while (running()) {
        for (int waited = 0; waited < 1000 && running(); waited += 50) {
            host.sleep(50);
            host.processMessages();
        }
        if (!running()) break;
        if (services.link().reopenRun()) return true;
        if (failed) failed();
    }
    return false;
}

} // namespace session
