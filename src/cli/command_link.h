#pragma once

#include "cli/console_services.h"
#include "host/real_host.h"
#include "link/serial_link.h"
#include "link/termios_serial_port.h"

#include <QString>

#include <memory>

class SettingsStore;

// The port and link of a command or a gateway, on the real port and the real clock.
namespace cli {

// --port COMn (through the settings' mappings and the system's ports, as the window resolves it)
// or --device PATH.
struct PortChoice {
    int number = 0;
    QString device;
    QString name; // "COM3" or the device path, for messages and the default topic
};

// A COM name ("COM5") resolved as the window resolves it; the device is empty when nothing stands
// behind the number.
PortChoice ChoosePortByName(const QString& comName, const SettingsStore& store);
PortChoice ChooseDevice(const QString& device);

// Tones are silent waits.
struct Session {
    RealHost host;
    TermiosSerialPort port;
    std::unique_ptr<SerialLink> link;
    std::unique_ptr<ConsoleServices> services;

    Session(const PortChoice& choice, const QString& line, const QByteArray& tagId = {});
};

// Says why the port did not open ("COM3: COM Port Open Error ! ...") and gives the exit code 3.
int PortError(const PortChoice& choice, const QString& reason);

} // namespace cli
