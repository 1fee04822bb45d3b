#pragma once

#include "cli/companion.h"

#include <QString>

namespace host {
class SettingsStore;
}

namespace gateway {

// `quavi-cli gateway --config FILE`: the companion's read loop (same link, pauses, reconnect and
// log) as a site's MQTT gateway: typed, retained tag state, availability, events, Home Assistant
// discovery, optional tag commands; systemd's readiness and watchdog when run as a service.
// Exit codes as the companion's: 2 for a configuration that cannot be used.
int RunGateway(const QString& configFile, const host::SettingsStore& store, const QString& traceFile = {});

// The gateway as a command of the companion: `gateway --config FILE [--trace FILE]`, and its
// --help with every key of the configuration.
cli::MoreCommand Command();

} // namespace gateway
