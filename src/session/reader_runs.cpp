#include "session/reader_runs.h"

#include "host/host.h"
#include "host/logged.h"
#include "session/command_services.h"
#include "session/logging.h"
#include "session/reader_commands.h"
#include "session/reader_session.h"

namespace session {

namespace {
constexpr int kRelayOutputPauseMs = 50;
constexpr int kRelayReplyWithInputs = 37;
constexpr int kTamperResetPauseMs = 10;
} // namespace

std::optional<InputStates> RelayPass(CommandServices& services, const std::function<bool(int)>& outputOn) {
    Host& host = services.host();
    ReaderSession& session = services.reader();
    Reply reply;
    for (int number = 1; number <= 2; ++number) {
        host.sleep(kRelayOutputPauseMs);
        host.processMessages();
        const QByteArray command = reader::output(number, outputOn(number));
        reply = session.transact(command);
        services.showSent(command);
    }
    if (reply.frame.size() < kRelayReplyWithInputs) {
        services.showReceived({});
        return std::nullopt;
    }
    host.sound(tones::kReplyOk);
    services.showReceived(reply.payload());
    services.showStatus(QStringLiteral("Command Ok."));
    return reader::inputStates(reply.frame);
}

bool RunRelayLoop(CommandServices& services, const std::function<bool()>& running,
                  const std::function<bool(int)>& outputOn, const std::function<void(const InputStates&)>& inputs) {
    if (!services.openPort()) {
        services.reportOpenFailure();
        return false;
    }
    ReaderSession& session = services.reader();
    session.startRun();
    RunLogged(lcSession, "relay loop", [&] {
        while (running()) {
            if (const std::optional<InputStates> states = RelayPass(services, outputOn)) inputs(*states);
            if (running() && session.portLost()) services.reconnect(running);
        }
    });
    // Closed on every way out, also after an error, so the device is free for others.
    session.close();
    return true;
}

void SendTamperReset(CommandServices& services) {
    Host& host = services.host();
    for (int i = 0; i < 2; ++i) {
        host.sleep(kTamperResetPauseMs);
        services.reader().transact(reader::kTamperReset);
        host.processMessages();
    }
}

} // namespace session
