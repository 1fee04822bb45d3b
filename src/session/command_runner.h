#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace host {
class Host;
}

namespace session {

class ReaderSession;
class ReaderView;

// What every page, command and loop of the session runs its reader commands through, the same
// for the window, the companion and the gateway: the reader session, the host, the front end's
// view and its stop. It opens the chosen port (why it did not open kept), runs one command end to
// end (open, settling pause, attempts, status, tones; the port closed on every way out) and waits
// for a lost port, each reason it does not come back told once. A front end gives only what it
// shows (the view, the port's news) and, where it has one, what it does around a command (the
// window is disabled meanwhile), how it chooses the port before an open and when to stop.
class CommandRunner {
public:
    // What the runner tells of the port, each at most once per event.
    class PortNews {
    public:
        virtual ~PortNews() = default;
        virtual void lost() {}
        virtual void notReopened(const QString& reason) { (void)reason; }
        // The wait ended: back (true) or stopped with the port away (false).
        virtual void waitEnded(bool back) { (void)back; }
    };
    using Around = std::function<void(const std::function<void()>& command)>;

    CommandRunner(host::Host& host, ReaderSession& reader, ReaderView& view, PortNews& news)
        : m_host(host), m_reader(reader), m_view(view), m_news(news) {}

    host::Host& host() const { return m_host; }
    ReaderSession& reader() const { return m_reader; }
    ReaderView& view() const { return m_view; }

    // Run around each command (the window disables itself and logs what escapes).
    void setAround(Around around) { m_around = std::move(around); }
    // Run before each open (the window makes its controls' port and line setting the session's
    // choice).
    void setBeforeOpen(std::function<void()> beforeOpen) { m_beforeOpen = std::move(beforeOpen); }
    // True when what runs should end as soon as it can (the companion's interrupt, the gateway's
    // shutdown). The window keeps every exchange of its pages to its end and never asks.
    void setStop(std::function<bool()> stop) { m_stop = std::move(stop); }

    // Opens the chosen port; false with openFailure() telling why.
    bool open();
    // One reader command as the technician sends it: the port opened, a short settling pause, the
    // command shown and sent with up to three attempts 20 ms apart, then "Command Ok." with a
    // short high tone and the reply's payload shown, or "Command Error !" with the low tone; a
    // port that does not open gives "COM Port Open Error !", its reason and the low tone. The port
    // is closed afterwards, whatever happened. 1 when a checked reply arrived, 0 otherwise.
    int ExecuteCommand(const QByteArray& command);
    // After the open port was lost during a loop: reopens the run's port while running() holds,
    // telling the port's news. True when it is open again.
    bool reconnect(const std::function<bool()>& running);
    bool stopRequested() const { return m_stop && m_stop(); }
    // Why the last open or reopen failed, or empty.
    QString openFailure() const { return m_openFailure; }

    static constexpr int kCommandAttempts = 3;
    static constexpr int kCommandPauseMs = 20;

private:
    int runCommand(const QByteArray& command);

    host::Host& m_host;
    ReaderSession& m_reader;
    ReaderView& m_view;
    PortNews& m_news;
    Around m_around;
    std::function<void()> m_beforeOpen;
    std::function<bool()> m_stop;
    QString m_openFailure;
};

} // namespace session
