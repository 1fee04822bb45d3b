#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace session {

class CommandServices;
class ReaderSession;

// The one implementation of a front end's part in the shared command logic (the window's and the
// companion's alike): the port opened as chosen, with why it did not open kept; one command end
// to end (RunCommand), the port closed after it whatever happened (an exception included); the
// wait for a lost port, each reason it does not come back told once (again when it changes). A
// front end adds only what it shows: what it does around a command (the window is disabled
// meanwhile) and the port's news.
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

    CommandRunner(ReaderSession& reader, CommandServices& services, PortNews& news)
        : m_reader(reader), m_services(services), m_news(news) {}

    // Opens the chosen port; false with openFailure() telling why.
    bool open();
    // One command: around(the command) when given, the port closed afterwards. 1 when a checked
    // reply arrived.
    int execute(const QByteArray& command, const Around& around = {});
    // After the open port was lost during a loop: reopens the run's port while running() holds.
    bool reconnect(const std::function<bool()>& running);
    // Why the last open or reopen failed, or empty.
    QString openFailure() const { return m_openFailure; }

private:
    ReaderSession& m_reader;
    CommandServices& m_services;
    PortNews& m_news;
    QString m_openFailure;
};

} // namespace session
