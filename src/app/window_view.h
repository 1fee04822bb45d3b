#pragma once

#include "session/event_log.h"
#include "session/reader_view.h"
#include "tags/tag_pages_host.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace app {

class PortBar;
class ReadPanel;

// The window's event list: what happened and waits to be acknowledged (a tamper alarm, a port
// lost, a tag command that failed). Each new event shows as the count on the monitor's button and
// in the monitor when it is open.
class EventList {
public:
    struct Shown {
        std::function<QDateTime()> now;
        std::function<void(int waiting)> waiting; // the count on the monitor's button
        std::function<void()> changed;            // the monitor, when it is open
    };
    explicit EventList(Shown shown) : m_shown(std::move(shown)) {}

    void record(const QString& kind, const QString& text);
    // The count shown again (after the monitor acknowledged events).
    void showCount();
    session::EventLog& log() { return m_log; }
    const session::EventLog& log() const { return m_log; }

private:
    Shown m_shown;
    session::EventLog m_log;
};

// Gives the keyboard focus back to widget after a lock, unless another control has taken it.
void RestoreFocus(QWidget* widget);

// What stops another command from starting while a tag command runs: the pages, the table's side
// and Exit disabled; the keyboard's focus back where it was after.
class WindowLock {
public:
    explicit WindowLock(QList<QWidget*> locked) : m_locked(std::move(locked)) {}
    void lock(bool locked);

private:
    QList<QWidget*> m_locked;
    QPointer<QWidget> m_focusBefore;
};

// What the session and the tag pages see of the window. Each call goes to the part that shows it:
// the status line, the texts and the lamp to the port bar, the selected tag to the read panel, the
// events to the event list, the lock to the window lock.
class WindowView : public session::ReaderView, public TagPagesHost {
public:
    struct Parts {
        PortBar* port = nullptr;
        ReadPanel* panel = nullptr;
        EventList* events = nullptr;
        WindowLock* lock = nullptr;
        // The selected rows' tags when several rows are selected, in table order.
        std::function<QList<QByteArray>()> batchTagIds;
        std::function<bool(const QString& question)> confirm;
        // The port of the last command or run (COM1 before any), for what is said of a failure.
        std::function<QString()> portName;
    };
    // The parts are attached once they are built (the session is made before them).
    void attach(Parts parts) { m_parts = std::move(parts); }

    // session::ReaderView
    void showStatus(const QString& text) override;
    void showSent(const QByteArray& text) override;
    void showReceived(const QByteArray& text) override;
    void SetBusy(int on) override;
    // "COM Port Open Error !" stays the status text; its tooltip, the event list and one line on
    // standard error say why.
    void reportOpenFailure(const QString& reason) override;
    void recordEvent(const QString& kind, const QString& text) override;
    // session::TagTarget: the tag selected, held as a value from the moment it is chosen.
    bool tagSelected() const override;
    QByteArray selectedTagId() const override;
    void lockForTagCommand(bool locked) override;
    // TagPagesHost
    QList<QByteArray> batchTagIds() const override;
    bool confirm(const QString& question) override;
    void selectTag(const QByteArray& id) override;

private:
    Parts m_parts;
};

} // namespace app
