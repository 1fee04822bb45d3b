#pragma once

#include <QByteArray>

#include <functional>

class CommandServices;

// One reader command as the technician sends it: the port opened, a short settling pause, the
// command shown and sent with up to three attempts 20 ms apart, then "Command Ok." with a short
// high tone and the reply's payload shown, or "Command Error !" with the low tone. A port that
// does not open gives "COM Port Open Error !", its reason and the low tone. The caller closes the
// port afterwards, whatever happened. 1 when a checked reply arrived, 0 otherwise.
namespace session {
constexpr int kCommandAttempts = 3;
constexpr int kCommandPauseMs = 20;

int RunCommand(CommandServices& services, const QByteArray& command);

// After the open port was lost during a run: opens the run's port again with its line setting,
// on the device the run started on only (SerialLink::reopenRun), once a second while running()
// holds, waiting in 50 ms steps with the front end's messages processed (so Stop stays prompt).
// failed() is told of each open that fails. True when the port is open again.
bool ReopenEverySecond(CommandServices& services, const std::function<bool()>& running,
                       const std::function<void()>& failed = {});
} // namespace session
