#pragma once

#include <QByteArray>

// One reader command as the technician sends it: the port opened, a short settling pause, the
// command shown and sent with up to three attempts 20 ms apart, then "Command Ok." with a short
// high tone and the reply's payload shown, or "Command Error !" with the low tone. A port that
// does not open gives "COM Port Open Error !", its reason and the low tone. The caller closes the
// port afterwards, whatever happened. 1 when a checked reply arrived, 0 otherwise.
namespace session {

class CommandServices;
constexpr int kCommandAttempts = 3;
constexpr int kCommandPauseMs = 20;

int RunCommand(CommandServices& services, const QByteArray& command);

} // namespace session
