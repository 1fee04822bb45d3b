#pragma once

#include "link/device_identity.h"
#include "link/frame_observer.h"
#include "link/serial_port.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>

namespace host {
class Host;
}

// The serial link: the only code that touches the port. One port at a time; one command frame
// out, its reply assembled, matched and checked; the last reply kept for the callers.
class SerialLink {
public:
    static constexpr int kBufferSize = 1024;
    static constexpr int kTimeoutMs = 600;
    static constexpr int kPauseAfterSendMs = 10;
    static constexpr int kPollMs = 5;

    // resolveDevice maps a COM number to the device path to open.
    SerialLink(host::Host& host, SerialPort& port, std::function<QString(int)> resolveDevice);

    bool CommOpen(int portNumber, const QString& lineSetting);
    void CommClose();
    void CommPutByte(char byte);
    void CommWrite(const char* bytes, int count);
    // 1 when a reply to the command arrived and passed its check, 0 otherwise.
    int CommTransact(const QByteArray& command);

    bool isOpen() const { return m_open; }
    // The open port's device went away (unplugged, hung up); the link must be closed and opened
    // again.
    bool portLost() const { return m_open && m_port.lost(); }
    // Why the last CommOpen (or reopenRun) failed, in a technician's words; empty after one that
    // succeeded.
    QString openFailure() const { return m_openFailure; }

    // A run (the read loop, the relay loop) holds on to what it opened: startRun(), after a
    // successful CommOpen, records the port number, the line setting and the identity of the
    // device behind it; reopenRun() opens that port again with that setting, and only when the
    // device there is still the one the run started with (see DifferentDevice). Otherwise the
    // port stays closed and openFailure() says why.
    void startRun();
    bool reopenRun();
    // The port number of the last CommOpen (the run's, once started).
    int openedPort() const { return m_lastPort; }
    // Why a COM number leads to no device, when the resolver knows better than "not mapped" (the
    // settings cannot be read); an empty text keeps the usual reason.
    void setNoDeviceReason(std::function<QString(int)> why) { m_whyNoDevice = std::move(why); }
    // How a device path is identified (tests give a sysfs of their own).
    void setIdentify(std::function<DeviceIdentity(const QString&)> identify) { m_identify = std::move(identify); }
    // Every frame of every transaction goes to the observer (none: nothing is kept or copied).
    void setObserver(FrameObserver* observer) { m_observer = observer; }
    FrameObserver* observer() const { return m_observer; }

    // The last reply candidate, STX through CR, and the receive position / its length. Callers
    // may change both: the read loop takes a marker off the front, the relay loop empties it.
    QByteArray LastResponse;
    int LastFrameLength = 0;

private:
    int transact(const QByteArray& command);
    // Tells the observer how a transaction ended: the bytes received (raw) hold the reply frame
    // at their end when there is one (length replyLength).
    void observeEnd(const QByteArray& command, const QByteArray& raw, int replyLength, bool checked, qint64 purged);
    bool open(int portNumber, const QString& lineSetting, const DeviceIdentity* mustBe);
    // True while the port that the transaction of this session opened on is still open.
    bool sessionLasts(unsigned session) const { return m_open && session == m_session; }

    host::Host& m_host;
    SerialPort& m_port;
    std::function<QString(int)> m_resolve;
    std::function<QString(int)> m_whyNoDevice;
    std::function<DeviceIdentity(const QString&)> m_identify;
    QString m_openFailure;
    FrameObserver* m_observer = nullptr;
    int m_lastPort = 0;
    QString m_lastLine;
    QString m_lastDevice;
    bool m_runStarted = false;
    DeviceIdentity m_runDevice;
    // The link's lock, for what it is in a one-thread program: nothing contends for the port, and
    // a transaction started by a handler inside another's wait simply runs to its end (the
    // inner one resets the receive state; the outer one goes on polling). What must be guarded
    // is the port going away under a waiting transaction: each open starts a session, a close
    // ends it, and a transaction ends with 0 when the session it started in has ended.
    bool m_open = false;
    unsigned m_session = 0;
    std::array<char, kBufferSize> m_receive{};
};
