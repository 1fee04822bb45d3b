#pragma once

#include <array>
#include <functional>
#include <optional>

class CommandServices;

namespace session {

using InputStates = std::array<bool, 4>; // DI1 to DI4, true where active

// One pass of the relay loop: each digital output's state sent in turn (outputOn(1), then
// outputOn(2), each asked after a 50 ms pause and the front end's messages, so a box ticked
// meanwhile counts), without attempts. The reply to the second holds the inputs when it has at
// least 37 characters: then "Command Ok." with the short high tone and the payload shown, and the
// input states are returned; otherwise the received text is emptied.
std::optional<InputStates> RelayPass(CommandServices& services, const std::function<bool(int)>& outputOn);

// The relay loop: the port opened (a failed open is reported, without message or tone), passes
// while running() holds, a lost port reopened (the run's port, device and line setting), the port
// closed on every way out. inputs() after each pass that brought them. False when the port did not
// open.
bool RunRelayLoop(CommandServices& services, const std::function<bool()>& running,
                  const std::function<bool(int)>& outputOn, const std::function<void(const InputStates&)>& inputs);

// The tamper reset while the read loop holds the port: "BT" twice, each after 10 ms, without
// attempts, the front end's messages processed after each.
void SendTamperReset(CommandServices& services);

} // namespace session
