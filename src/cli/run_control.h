#pragma once

#include <atomic>

// How quavi-cli's commands end: what they exit with (0 done, 1 reports lost: log, standard output
// or broker, 2 usage, 3 the port did not open or was away when a run ended, 4 no answer, 130
// interrupted), and the request to stop that a signal makes.
namespace cli {

enum Exit { kDone = 0, kLogFailed = 1, kUsage = 2, kPortError = 3, kNoAnswer = 4, kInterrupted = 130 };

// Set by SIGINT and SIGTERM (and by a closed standard output): a run ends after its cycle.
extern std::atomic<bool> g_stopRequested;

} // namespace cli
