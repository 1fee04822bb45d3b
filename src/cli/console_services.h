#pragma once

#include "session/command_runner.h"
#include "session/reader_view.h"

#include <QString>

namespace session {
class ReaderSession;
}

namespace cli {

// The companion's front end to the shared command logic: the reader session on the port chosen
// on the command line, the tag given with --tag, the outcome texts kept for printing, the port's
// news on standard error. Nothing is shown while a command runs; the last status, sent and
// received texts are read afterwards. The commands run through runner().
class ConsoleServices : public session::ReaderView, public session::TagTarget {
public:
    ConsoleServices(host::Host& host, session::ReaderSession& reader, QByteArray tagId = {});

    session::CommandRunner& runner() { return m_runner; }
    bool openPort() { return m_runner.open(); }
    int ExecuteCommand(const QByteArray& command) { return m_runner.ExecuteCommand(command); }
    // The interrupt. A port that did not open stops a tag exchange too: waiting for the tag's
    // answer on a port that is not there only delays the failure.
    void setStop(std::function<bool()> stop);

    void showStatus(const QString& text) override { m_status = text; }
    void showSent(const QByteArray& text) override { m_sent = text; }
    void showReceived(const QByteArray& text) override { m_received = text; }
    bool tagSelected() const override { return !m_tagId.isEmpty(); }
    QByteArray selectedTagId() const override { return m_tagId; }

    QString status() const { return m_status; }
    QByteArray received() const { return m_received; }
    // Why the last open failed, or an empty text.
    QString openFailure() const { return m_runner.openFailure(); }

private:
    QByteArray m_tagId;
    QString m_status;
    QByteArray m_sent;
    QByteArray m_received;
    // The port's news on standard error: lost, why each reopen fails (when the reason changes),
    // back.
    struct News : session::CommandRunner::PortNews {
        void lost() override;
        void notReopened(const QString& reason) override;
        void waitEnded(bool back) override;
    } m_news;
    session::CommandRunner m_runner;
};

} // namespace cli
