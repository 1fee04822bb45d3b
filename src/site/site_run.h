#pragma once

#include <QStringList>

#include <atomic>

// quavi-site: "run --config FILE" (the service), "query --config FILE ..." (the same questions
// from a shell), "keys" (the configuration's keys).
namespace site {

extern std::atomic<bool> g_stop;

int RunSite(const QStringList& args);

} // namespace site
