/*
 * Forwards the calls of the session and the tag pages to the attached parts, so attach must supply
 * those parts before the first call. An event is logged first and then announced through optional
 * callbacks, while a lock remembers the focused control and returns to it on release.
 */
#include "app/window_view.h"

#include "app/port_bar.h"
#include "app/read_panel.h"
#include "host/console_log.h"

#include <QApplication>

namespace app {

void EventList::record(const QString& kind, const QString& text) {
    // Added before the callbacks run, so the count and the monitor already include this event.
    m_log.add(m_shown.now(), kind, text);
    showCount();
    if (m_shown.changed) m_shown.changed();
}

void EventList::showCount() {
    if (m_shown.waiting) m_shown.waiting(m_log.unacknowledged());
}

void WindowLock::lock(bool locked) {
    // Read before the loop, since disabling a focused control takes its focus away. A second lock
    // without a release would overwrite the remembered control.
    if (locked) m_focusBefore = QApplication::focusWidget();
    for (QWidget* w : m_locked) w->setEnabled(!locked);
    if (!locked) RestoreFocus(m_focusBefore);
}

void RestoreFocus(QWidget* widget) {
    if (widget && widget->isEnabled() && widget->isVisible() && !QApplication::focusWidget()) widget->setFocus();
}

void WindowView::showStatus(const QString& text) { m_parts.port->say(text); }

void WindowView::showSent(const QByteArray& text) { m_parts.port->showSent(QString::fromLatin1(text)); }

void WindowView::showReceived(const QByteArray& text) { m_parts.port->showReceived(QString::fromLatin1(text)); }

// Only 1 means busy; any other value clears it.
void WindowView::SetBusy(int on) { m_parts.port->setBusy(on == 1); }

void WindowView::reportOpenFailure(const QString& reason) {
    // Fetched once, so the event and the console line name the same port.
    const QString port = m_parts.portName();
    m_parts.port->explain(reason);
    recordEvent(QStringLiteral("Open failed"), port + QStringLiteral(": ") + reason);
    host::Say(host::Priority::Warning, port + QStringLiteral(": ") + reason);
}

void WindowView::recordEvent(const QString& kind, const QString& text) { m_parts.events->record(kind, text); }

bool WindowView::tagSelected() const { return m_parts.panel->tagRead(); }

QByteArray WindowView::selectedTagId() const { return m_parts.panel->selectedTagId(); }

void WindowView::lockForTagCommand(bool locked) { m_parts.lock->lock(locked); }

QList<QByteArray> WindowView::batchTagIds() const { return m_parts.batchTagIds(); }

bool WindowView::confirm(const QString& question) { return m_parts.confirm(question); }

void WindowView::selectTag(const QByteArray& id) { m_parts.panel->select(id); }

} // namespace app
