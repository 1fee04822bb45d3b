#pragma once

#include "session/reader_session.h"

#include <array>
#include <functional>
#include <optional>

namespace reading {
class ReadLog;
}

namespace session {

class CommandRunner;

class ReadCycle;

// A read run on the port the front end has opened. begin(): the run keeps that port, line setting
// and device (a reconnect opens only those), the cycle writes to log, and the reader is told to
// send. The front end then runs the cycles; after each, keepPort() reopens a lost port through
// the front end's reconnect (which shows the wait) and tells the reader to send again. end()
// closes the port, also when the run ended waiting for it.
class ReadRun {
public:
    ReadRun(CommandRunner& runner, ReadCycle& cycle) : m_runner(runner), m_cycle(cycle) {}
    void begin(reading::ReadLog* log);
    // The start tone (1000 Hz, 300 ms) once the run is set up: the window plays it, a front end
    // without sound waits as long, so the first poll comes as late as the window's.
    void started();
    // False when running() ended while the port was away (the run cannot go on).
    bool keepPort(const std::function<bool()>& running);
    void end();
    // After commands that opened and closed the port in the middle of the run (a tag exchange
    // run between two cycles): the run's port is opened again, as at begin(), and the reader told
    // to send; a port that does not open is waited for as a lost one. False as keepPort().
    bool resume(const std::function<bool()>& running);
    // The run ended with its port lost.
    bool portAway() const { return m_portAway; }

    // The loop itself, the same for the window, `quavi-cli read` and the gateway: cycles while
    // running() holds; a cycle() that returns false ends the run (its log stopped taking lines);
    // after each, the front end's own step (commands, progress) and a lost port kept (portLost()
    // is told first, portBack() when it is open again).
    struct Loop {
        std::function<bool()> running;
        std::function<bool()> cycle;
        std::function<void()> afterCycle;
        std::function<void()> portLost;
        std::function<void()> portBack;
    };
    void run(const Loop& loop);

private:
    CommandRunner& m_runner;
    ReadCycle& m_cycle;
    bool m_portAway = false;
};

using InputStates = std::array<bool, 4>; // DI1 to DI4, true where active

// One pass of the relay loop: each digital output's state sent in turn (outputOn(1), then
// outputOn(2), each asked after a 50 ms pause and the front end's messages, so a box ticked
// meanwhile counts), without attempts. The reply to the second holds the inputs when it has at
// least 37 characters: then "Command Ok." with the short high tone and the payload shown, and the
// input states are returned; otherwise the received text is emptied.
std::optional<InputStates> RelayPass(CommandRunner& runner, const std::function<bool(int)>& outputOn);

// The relay loop: the port opened (a failed open is reported, without message or tone), passes
// while running() holds, a lost port reopened (the run's port, device and line setting), the port
// closed on every way out. inputs() after each pass that brought them. False when the port did not
// open.
bool RunRelayLoop(CommandRunner& runner, const std::function<bool()>& running, const std::function<bool(int)>& outputOn,
                  const std::function<void(const InputStates&)>& inputs);

// The tamper reset on the open port (the window's read run, or the companion's own): "BT" twice,
// each after 10 ms, without attempts, the front end's messages processed after each. Returns the
// replies (the window ignores them; the companion prints them).
std::array<Reply, 2> SendTamperReset(CommandRunner& runner);

} // namespace session
