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
    QString name;    // "COM3" or the device path, for messages and the default topic
    QString problem; // why no device stands behind the number, when the settings say (see SettingsStore::problem)
};

// A COM name ("COM5") resolved as the window resolves it; the device is empty when nothing stands
// behind the number.
PortChoice ChoosePortByName(const QString& comName, const host::SettingsStore& store);
PortChoice ChooseDevice(const QString& device);

// The frames of a command, appended to a file as the monitor's Save… writes them (one line per
// frame, flushed as it goes, so a trace of a run that is killed holds every frame before).
// The trace file. It is bounded: past kMaxBytes it is renamed FILE.1 (replacing an older one)
// and a new FILE started, so a gateway traced for weeks keeps at most twice the bound. A line that
// cannot be written is said once and makes the command end with 1 (see anyTraceFailed).
class TraceFile : public FrameObserver {
public:
    static constexpr qint64 kMaxBytes = 64LL << 20;

    // False with a reason when the file cannot be opened for appending.
    bool open(const QString& path, QString* error);
    void frame(const FrameEvent& event) override;
    bool failed() const { return m_failed; }
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }

private:
    void rotate();

    QFile m_file;
    qint64 m_maxBytes = kMaxBytes;
    bool m_failed = false;
};

// True once any trace of this process failed to take a line.
bool anyTraceFailed();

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
