/*
 * Ties a chosen port to a working reader link, with an optional record of its frames and the error
 * text for a port that does not open. The choice is resolved to a device once; a Session then
 * builds the reader and the services on its own host and port, and traceTo hooks a TraceFile in as
 * the reader's observer. It must be called before the first exchange if the file is to hold every
 * frame. A trace that fails sets its own flag and a process-wide one, which outlives the Session.
 */
#include "cli/command_link.h"

#include "cli/run_control.h"
#include "host/com_name.h"
#include "host/console_log.h"
#include "host/settings_store.h"
#include "link/port_discovery.h"
#include "session/frame_log.h"
#include "session/texts.h"

#include <QDateTime>

#include <atomic>

namespace cli {
using host::SayError;

PortChoice ChoosePortByName(const QString& comName, const host::SettingsStore& store) {
    PortChoice c;
    c.name = comName;
    c.number = host::ComPortNumber(comName);
    c.device = DeviceForPort(c.number, store, SystemPorts(store));
    c.problem = store.problem();
    return c;
}

PortChoice ChooseDevice(const QString& device) { return PortChoice{0, device, device, {}}; }

Session::Session(const PortChoice& choice, const QString& line, const QByteArray& tagId) {
    // The lambda keeps its own copy of the device, as choice is only a reference. It ignores the
    // number, so a device path with number 0 goes the same way as a COM name.
    const QString device = choice.device;
    reader = std::make_unique<session::ReaderSession>(host, port, [device](int) { return device; });
    reader->setNoDeviceReason([why = choice.problem](int) { return why; });
    reader->choose(choice.number, line);
    services = std::make_unique<ConsoleServices>(host, *reader, tagId);
    services->setStop([] { return g_stopRequested.load(); });
}

bool TraceFile::open(const QString& path, QString* error) {
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = QStringLiteral("--trace: cannot open %1: %2").arg(path, m_file.errorString());
        return false;
    }
    return true;
}

namespace {
std::atomic<bool> g_traceFailed{false};
}

bool anyTraceFailed() { return g_traceFailed.load(); }

void TraceFile::rotate() {
    const QString path = m_file.fileName();
    m_file.close();
    const QString old = path + QStringLiteral(".1");
    // QFile::rename does not replace an existing file, so the older .1 has to go first.
    QFile::remove(old);
    if (!QFile::rename(path, old))
        SayError(QStringLiteral("--trace: cannot rename %1 to %2; it starts again").arg(path, old));
    m_file.setFileName(path);
    // Truncated when the rename failed: the bound holds either way.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_failed = true;
        g_traceFailed = true;
        SayError(QStringLiteral("--trace: cannot open %1: %2").arg(path, m_file.errorString()));
    }
}

void TraceFile::frame(const FrameEvent& event) {
    if (m_failed) return;
    const session::FrameRow row{QDateTime::currentDateTime(), event.kind, event.bytes, session::FrameMeaning(event),
                                false};
    const QByteArray line = session::FrameLine(row);
    // With a bound of 100 bytes, 90 in the file and a line of 20, the file is rotated first. An
    // empty file is left alone, so a line longer than the bound is still written.
    if (m_file.size() + line.size() > m_maxBytes && m_file.size() > 0) {
        rotate();
        if (m_failed) return;
    }
    if (m_file.write(line) != line.size() || !m_file.flush()) {
        m_failed = true;
        g_traceFailed = true;
        SayError(QStringLiteral("--trace: cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
    }
}

bool Session::traceTo(const QString& path, QString* error) {
    if (path.isEmpty()) return true;
    trace = std::make_unique<TraceFile>();
    if (!trace->open(path, error)) return false;
    // Set only after the file opened; a failed open leaves the reader without this observer.
    reader->setObserver(trace.get());
    return true;
}

int PortError(const PortChoice& c, const QString& reason) {
    const QString why =
        !reason.isEmpty() ? reason
        : c.device.isEmpty()
            ? QStringLiteral("no device stands behind %1 (map one in the settings' [Ports] section)").arg(c.name)
            : QStringLiteral("cannot open %1").arg(c.device);
    SayError(QStringLiteral("%1: %2 %3").arg(c.name, session::texts::PortOpenError(), why));
    return kPortError;
}

} // namespace cli
