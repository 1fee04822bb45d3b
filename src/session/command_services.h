#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace host {
class Host;
}

namespace session {

class ReaderSession;

// What a front end shows of the session's work: the status line, the texts sent and received,
// the busy lamp, why a port did not open, the tag selection, the locks of a tag command, the
// events that stay in view. (Batches over many tags are the tag pages' own: tags/.) No widget in here: the window shows
// them in its controls, the command-line companion keeps the texts for printing and shows no lamp and locks nothing
// (the defaults).
class ReaderView {
public:
    virtual ~ReaderView() = default;

    virtual void showStatus(const QString& text) = 0;      // pnMsg
    virtual void showSent(const QByteArray& text) = 0;     // edSend
    virtual void showReceived(const QByteArray& text) = 0; // edRecv
    // 1 starts the busy lamp blinking, any other value stops it.
    virtual void SetBusy(int on) { (void)on; }
    // Tells why the last open of the port failed (the session's openFailure()), where the front
    // end shows it.
    virtual void reportOpenFailure() {}

    virtual bool tagSelected() const = 0;         // TagSelected
    virtual QByteArray selectedTagId() const = 0; // caption of pnTagID
    // Disables (true) or enables the function pages and the tag table side during a tag command.
    virtual void lockForTagCommand(bool locked) { (void)locked; }

    // Something that happened and should stay in view until acknowledged (the window's event
    // list): kind ("Tag command", "Batch", ...) and the text in full.
    virtual void recordEvent(const QString& kind, const QString& text) {
        (void)kind;
        (void)text;
    }
};

// What a page or a command of the companion gets from its front end: the view above, the reader
// session and the host, and the few steps whose frame the front end sets (one command end to
// end, the port choice, the wait for a lost port, a stop). The logic on top (the command
// executor, the tag exchange, the read run, the relay loop) is the same for both front ends.
class CommandServices : public ReaderView {
public:
    // The reader at the other end of the line: the port choice, the link, the run.
    virtual session::ReaderSession& reader() = 0;
    virtual host::Host& host() = 0;

    // Opens the port, sends with up to three attempts, shows command and reply, reports in the
    // status line with a tone, closes the port (session::RunCommand, inside what the front end
    // does around a command: the window is disabled meanwhile). 1 when a checked reply arrived.
    virtual int ExecuteCommand(const QByteArray& command) = 0;

    // Opens the reader's port (the window first makes its controls' port and line setting the
    // session's choice).
    virtual bool openPort() = 0;

    // After the open port was lost during a loop: shows "Port lost, reconnecting…" (or says so)
    // while the session reopens the run's port (ReaderSession::reconnect) and tells why each
    // reopen fails. True when the port is open again (the status line shows what it showed
    // before).
    virtual bool reconnect(const std::function<bool()>& running) = 0;

    // True when what runs should end as soon as it can: the companion's interrupt (SIGINT,
    // SIGTERM) or a port that did not open during a tag exchange. The window keeps every
    // exchange of its pages to its end and never asks.
    virtual bool stopRequested() const { return false; }
};

} // namespace session
