#pragma once

#include <QByteArray>
#include <QString>

namespace session {

// What a front end shows of the session's work: the status line, the texts sent and received,
// the busy lamp, why a port did not open, the events that stay in view. No widget in here: the
// window shows them in its controls; the command-line companion keeps the texts for printing and
// shows no lamp (the defaults). Each call is the session turning to its front end only to show
// something.
class ReaderView {
public:
    virtual ~ReaderView() = default;

    virtual void showStatus(const QString& text) = 0;      // pnMsg
    virtual void showSent(const QByteArray& text) = 0;     // edSend
    virtual void showReceived(const QByteArray& text) = 0; // edRecv
    // 1 starts the busy lamp blinking, any other value stops it.
    virtual void SetBusy(int on) { (void)on; }
    // Why the port did not open, where the front end shows it (the status line already says
    // "COM Port Open Error !").
    virtual void reportOpenFailure(const QString& reason) { (void)reason; }
    // Something that happened and should stay in view until acknowledged (the window's event
    // list): kind ("Tag command", "Batch", ...) and the text in full.
    virtual void recordEvent(const QString& kind, const QString& text) {
        (void)kind;
        (void)text;
    }
};

// The tag a tag command addresses: the window's selected tag (the last report entered or the row
// clicked, held as a value the moment it is chosen, not read back from what is painted), the
// companion's --tag. A front end may lock its controls while a tag command runs.
class TagTarget {
public:
    virtual ~TagTarget() = default;
    virtual bool tagSelected() const = 0;
    virtual QByteArray selectedTagId() const = 0;
    // Disables (true) or enables what could start another command during a tag command.
    virtual void lockForTagCommand(bool locked) { (void)locked; }
};

} // namespace session
