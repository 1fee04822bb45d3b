/*
 * Keeps a reader's port in use over a long run and pairs each piece of traffic with what the front
 * end shows or plays. ReadRun puts a loop around read cycles: the session records the run's port
 * first, the cycle then starts the reader, and a lost port goes through reconnect before cycling
 * resumes. The relay loop has the same outline, with RelayPass as its body. RunRelayLoop opens and
 * closes its own port, while the tamper reset works on one that is already open.
 */
#include "session/reader_runs.h"

#include "host/host.h"
#include "host/logged.h"
#include "session/command_runner.h"
#include "session/logging.h"
#include "session/read_cycle.h"
#include "session/reader_commands.h"
#include "session/reader_session.h"
#include "session/reader_view.h"
#include "session/texts.h"

namespace session {

namespace {
constexpr int kRelayOutputPauseMs = 50;
constexpr int kRelayReplyWithInputs = 37;
constexpr int kTamperResetPauseMs = 10;
} // namespace

void ReadRun::begin(reading::ReadLog* log) {
    m_runner.reader().startRun();
    m_cycle.begin(log);
    m_cycle.start();
}

void ReadRun::started() { m_runner.host().sound(host::tones::kDone); }

bool ReadRun::keepPort(const std::function<bool()>& running) {
    if (!running() || !m_runner.reader().portLost()) return true;
    // A device that went away (a pulled cable, a re-enumerated adapter) is waited for; the run
    // goes on where it was, and the reader, which may have restarted, is told to send.
    if (m_runner.reconnect(running)) {
        // The cycle is started but not begun again, so the log handed over in begin() stays in use
        // across the gap.
        m_cycle.start();
        return true;
    }
    m_portAway = true;
    return false;
}

void ReadRun::end() { m_runner.reader().close(); }

void ReadRun::run(const Loop& loop) {
    while (loop.running()) {
        // A refused cycle leaves at once, before the front end's step and before a lost port is
        // waited for.
        if (!loop.cycle()) break;
        if (loop.afterCycle) loop.afterCycle();
        if (!loop.running() || !m_runner.reader().portLost()) continue;
        if (loop.portLost) loop.portLost();
        if (keepPort(loop.running) && loop.portBack) loop.portBack();
    }
}

bool ReadRun::resume(const std::function<bool()>& running) {
    // The run's port is still open when the commands held it; otherwise it is opened again.
    const bool open = m_runner.reader().isOpen() && !m_runner.reader().portLost();
    // Evaluated left to right: a port still open is kept, otherwise one plain open is tried, and
    // only when that fails does the wait begin.
    if (!open && !m_runner.open() && !m_runner.reconnect(running)) {
        m_portAway = true;
        return false;
    }
    m_runner.reader().startRun();
    m_cycle.start();
    return true;
}

std::optional<InputStates> RelayPass(CommandRunner& runner, const std::function<bool(int)>& outputOn) {
    host::Host& host = runner.host();
    ReaderSession& readerSession = runner.reader();
    Reply reply;
    for (int number = 1; number <= 2; ++number) {
        host.sleep(kRelayOutputPauseMs);
        host.processMessages();
        const QByteArray command = reader::output(number, outputOn(number));
        // Each turn overwrites reply, so only the answer to output 2 is judged below.
        reply = readerSession.transact(command);
        runner.view().showSent(command);
    }
    // Since transact() drops the earlier candidate, an unanswered second command gives size 0, not
    // the first command's frame. The test is on length alone: 36 is refused, 37 is read.
    if (reply.frame.size() < kRelayReplyWithInputs) {
        runner.view().showReceived({});
        return std::nullopt;
    }
    host.sound(host::tones::kReplyOk);
    runner.view().showReceived(reply.payload());
    runner.view().showStatus(texts::CommandOk());
    return reader::inputStates(reply.frame);
}

bool RunRelayLoop(CommandRunner& runner, const std::function<bool()>& running, const std::function<bool(int)>& outputOn,
                  const std::function<void(const InputStates&)>& inputs) {
    if (!runner.open()) {
        runner.view().reportOpenFailure(runner.openFailure());
        return false;
    }
    ReaderSession& readerSession = runner.reader();
    readerSession.startRun();
    host::RunLogged(lcSession, "relay loop", [&] {
        while (running()) {
            if (const std::optional<InputStates> states = RelayPass(runner, outputOn)) inputs(*states);
            if (running() && readerSession.portLost()) runner.reconnect(running);
        }
    });
    // Closed on every way out, also after an error, so the device is free for others.
    readerSession.close();
    // True tells only that the port had opened, whatever the passes brought.
    return true;
}

std::array<Reply, 2> SendTamperReset(CommandRunner& runner) {
    host::Host& host = runner.host();
    std::array<Reply, 2> replies;
    // The loop variable is a reference, so each answer lands in its own slot of the array, in
    // sending order.
    for (Reply& reply : replies) {
        host.sleep(kTamperResetPauseMs);
        runner.view().showSent(reader::kTamperReset);
        reply = runner.reader().transact(reader::kTamperReset);
        host.processMessages();
    }
    return replies;
}

} // namespace session
