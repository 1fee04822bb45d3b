#include "cli/command_link.h"

#include "cli/companion.h"
#include "cli/console_log.h"
#include "host/settings_store.h"
#include "link/port_discovery.h"

namespace cli {

PortChoice ChoosePortByName(const QString& comName, const SettingsStore& store) {
    PortChoice c;
    c.name = comName;
    c.number = comName.mid(3).toInt();
    c.device = DeviceForPort(c.number, store, SystemPorts(store));
    return c;
}

PortChoice ChooseDevice(const QString& device) { return PortChoice{0, device, device}; }

Session::Session(const PortChoice& choice, const QString& line, const QByteArray& tagId) {
    const QString device = choice.device;
    link = std::make_unique<SerialLink>(host, port, [device](int) { return device; });
    services = std::make_unique<ConsoleServices>(host, *link, choice.number, line, tagId);
    services->setStop([] { return g_stopRequested.load(); });
}

int PortError(const PortChoice& c, const QString& reason) {
    const QString why =
        !reason.isEmpty() ? reason
        : c.device.isEmpty()
            ? QStringLiteral("no device stands behind %1 (map one in the settings' [Ports] section)").arg(c.name)
            : QStringLiteral("cannot open %1").arg(c.device);
    SayError(QStringLiteral("%1: COM Port Open Error ! %2").arg(c.name, why));
    return kPortError;
}

} // namespace cli
