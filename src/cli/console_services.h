#pragma once

#include "session/command_runner.h"
#include "session/command_services.h"

#include <QString>

namespace session {
class ReaderSession;
}

namespace cli {

// The companion's front end to the shared command logic: the reader session on the port chosen
// on the command line, the tag given with --tag, the outcome texts kept for printing. Nothing is shown while a
// command runs; the last status, sent and received texts are read afterwards.
class ConsoleServices : public session::CommandServices {
public:
    ConsoleServices(host::Host& host, session::ReaderSession& reader, QByteArray tagId = {});

    int ExecuteCommand(const QByteArray& command) override;
    session::ReaderSession& reader() override { return m_reader; }
    host::Host& host() override { return m_host; }
    bool openPort() override;
    void showStatus(const QString& text) override { m_status = text; }
    void showSent(const QByteArray& text) override { m_sent = text; }
    void showReceived(const QByteArray& text) override { m_received = text; }
    // Says on standard error that the port was lost, why each reopen fails (when the reason
    // changes) and that it is back.
    bool reconnect(const std::function<bool()>& running) override;
    // The interrupt, or (during a tag exchange) a port that did not open: waiting for the tag's
    // answer on a port that is not there only delays the failure.
    bool stopRequested() const override { return (m_stop && m_stop()) || !m_runner.openFailure().isEmpty(); }
    void setStop(std::function<bool()> stop) { m_stop = std::move(stop); }
    bool tagSelected() const override { return !m_tagId.isEmpty(); }
    QByteArray selectedTagId() const override { return m_tagId; }

    QString status() const { return m_status; }
    QByteArray received() const { return m_received; }
    // Why the last open failed, or an empty text.
    QString openFailure() const { return m_runner.openFailure(); }

private:
    host::Host& m_host;
    session::ReaderSession& m_reader;
    QByteArray m_tagId;
    QString m_status;
    QByteArray m_sent;
    QByteArray m_received;
    std::function<bool()> m_stop;
    // The port's news on standard error.
    struct News : session::CommandRunner::PortNews {
        void lost() override;
        void notReopened(const QString& reason) override;
        void waitEnded(bool back) override;
    } m_news;
    session::CommandRunner m_runner{m_reader, *this, m_news};
};

} // namespace cli
