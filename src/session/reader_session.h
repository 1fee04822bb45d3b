#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class FrameObserver;
namespace host {
class Host;
}
class SerialLink;
class SerialPort;

namespace session {

// What one transaction brought back, as a value.
struct Reply {
    bool checked = false; // a reply to the command arrived and passed its check
    QByteArray frame;     // the reply candidate of this transaction, STX through CR; empty when none
    int received = 0;     // the length of that frame, or the bytes of one still being assembled
    // The reply's payload: what follows the command letter, before the check digits.
    QByteArray payload() const;
};

// The reader at the other end of the line, for one front end: the port choice (a COM number and
// a line setting), the link on it while a command or a run needs it, and what a run holds on to.
// A run (the read loop, the relay loop) captures its port, line setting and device when it starts
// (startRun); a reconnect opens that again, on that device only, whatever the choice is by then.
class ReaderSession {
public:
    // resolveDevice maps a COM number to the device path to open (asked at every open).
    ReaderSession(host::Host& host, SerialPort& port, std::function<QString(int)> resolveDevice);
    ~ReaderSession();
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;

    host::Host& host() { return m_host; }

    // The port the next open uses.
    void choose(int portNumber, const QString& lineSetting);

    // Opens the chosen port. False with openFailure() telling why.
    bool open();
    void close();

    // While a hold lasts, the port stays open, with its locks, between the commands of one
    // exchange (a tag command with its polls and release, a reader profile): close() leaves it
    // open and open() keeps the open port of the same choice, so no other program gets onto the
    // line in between. When the last hold ends, a port opened under it is closed; one that was
    // open before (a read run's) stays open.
    class Hold {
    public:
        explicit Hold(ReaderSession& session);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        ReaderSession& m_session;
    };
    bool held() const { return m_holds > 0; }
    bool isOpen() const;
    // Why the last open (or reopen) failed, in a technician's words; empty after one that worked.
    QString openFailure() const;

    // One command frame out, its reply back (no attempts; see RunCommand for those).
    Reply transact(const QByteArray& command);
    // The reply of the last transaction.
    const Reply& lastReply() const { return m_last; }

    // Runs. startRun() after a successful open: the run keeps this port, line setting and device.
    void startRun();
    // The open port's device went away: the run must reconnect.
    bool portLost() const;
    // After the port was lost: closes it and opens the run's port again once a second while
    // running() holds, waiting in 50 ms steps with the front end's messages processed (so Stop
    // stays prompt); only the device the run started on is opened. failed() is told of each
    // open that fails (openFailure() says why). True when the port is open again.
    bool reconnect(const std::function<bool()>& running, const std::function<void()>& failed = {});

    // Why a COM number leads to no device, where the front end knows (SerialLink::setNoDeviceReason).
    void setNoDeviceReason(std::function<QString(int)> why);

    // Every frame of every transaction goes to the observer (none: nothing is kept or copied).
    void setObserver(FrameObserver* observer);
    FrameObserver* observer() const;

private:
    host::Host& m_host;
    std::unique_ptr<SerialLink> m_link;
    int m_holds = 0;
    bool m_closeWhenReleased = false;
    int m_portNumber = 1;
    QString m_lineSetting;
    Reply m_last;
};

} // namespace session
