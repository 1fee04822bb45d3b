#pragma once

#include "cli/console_services.h"
#include "host/real_host.h"
#include "link/frame_observer.h"
#include "link/termios_serial_port.h"
#include "session/reader_session.h"

#include <QFile>
#include <QString>

#include <memory>

namespace host {
class SettingsStore;
}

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
PortChoice ChoosePortByName(const QString& comName, const host::SettingsStore& store);
PortChoice ChooseDevice(const QString& device);

// The frames of a command, appended to a file as the monitor's Save… writes them (one line per
// frame, flushed as it goes, so a trace of a run that is killed holds every frame before).
class TraceFile : public FrameObserver {
public:
    // False with a reason when the file cannot be opened for appending.
    bool open(const QString& path, QString* error);
    void frame(const FrameEvent& event) override;
    bool failed() const { return m_failed; }

private:
    QFile m_file;
    bool m_failed = false;
};

// Tones are silent waits.
struct Session {
    host::RealHost host;
    TermiosSerialPort port;
    std::unique_ptr<session::ReaderSession> reader;
    std::unique_ptr<ConsoleServices> services;

    std::unique_ptr<TraceFile> trace;

    Session(const PortChoice& choice, const QString& line, const QByteArray& tagId = {});
    // Every frame of the session also goes to the file (empty path: none).
    bool traceTo(const QString& path, QString* error);
};

// Says why the port did not open ("COM3: COM Port Open Error ! ...") and gives the exit code 3.
int PortError(const PortChoice& choice, const QString& reason);

} // namespace cli
