#pragma once

#include <QStringList>

#include <atomic>

// The command-line companion: ports, read, send and tag, on the window's own link, read cycle,
// log and tag exchange. Exit codes: 0 done, 1 reports lost (log, standard output or broker), 2
// usage, 3 the port did not open (or was away when a run ended), 4 no answer, 130 interrupted.
namespace cli {

enum Exit { kDone = 0, kLogFailed = 1, kUsage = 2, kPortError = 3, kNoAnswer = 4, kInterrupted = 130 };

// Set by SIGINT and SIGTERM (and by a closed standard output): a run ends after its cycle.
extern std::atomic<bool> g_stopRequested;

// args: the arguments after the program name. settingsFile: the settings store to read the COM
// mappings from (empty: the user's).
int RunCompanion(const QStringList& args, const QString& settingsFile = {});

QString UsageText();
} // namespace cli
