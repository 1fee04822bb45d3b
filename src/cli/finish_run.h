#pragma once

#include "mqtt/client.h"

#include <QString>

namespace reading {
class ReadLog;
}

namespace cli {

// The end of a read run that kept a log and handed messages to a broker (mqtt may be null): the
// log closed, the broker given up to timeoutMs for what still waits (a queue file keeps the
// rest), and what was lost said on standard error. False when the log or the broker lost anything.
bool FinishRun(reading::ReadLog& log, bool cycleLogFailed, const QString& logName, mqtt::Client* mqtt, int timeoutMs);

} // namespace cli
