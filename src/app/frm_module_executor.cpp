// The command executor and the window's services to the pages: one command end to end, the busy
// lamp, the shared displays and the locks of a tag command.
#include "app/frm_module.h"
#include "app/port_bar.h"
#include "app/read_panel.h"

#include "app/logging.h"
#include "host/com_name.h"
#include "host/host.h"
#include "host/logged.h"
#include "link/com_port_map.h"
#include "reading/tag_table_model.h"
#include "session/command_runner.h"
#include "session/reader_session.h"
#include "session/texts.h"
#include "ui/page_control.h"
#include "ui/panel.h"
#include "ui/shape.h"

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>
#include <cstdio>

namespace app {

void TfrmModule::takePortSettings() {
    LineSetting = m_portBar->lineSetting();
    PortName = m_portBar->portChoice();
    PortNumber = PortNumberOf(PortName);
}

// The port's news as the window shows it: the status line says the wait (and shows again what it
// showed before), its tooltip why the port does not open, the event list each change.
class TfrmModule::PortNewsOnScreen : public session::CommandRunner::PortNews {
public:
    explicit PortNewsOnScreen(TfrmModule& w) : m_w(w) {}
    void lost() override;
    void notReopened(const QString& reason) override;
    void waitEnded(bool back) override;

private:
    TfrmModule& m_w;
    QString m_before;
};

std::unique_ptr<session::CommandRunner::PortNews> TfrmModule::makePortNews(TfrmModule& w) {
    return std::make_unique<PortNewsOnScreen>(w);
}

void TfrmModule::PortNewsOnScreen::lost() {
    m_before = m_w.m_portBar->said();
    m_w.m_portBar->say(QStringLiteral("Port lost, reconnecting\u2026"));
    qCWarning(lcApp) << m_w.PortName << "was lost; reconnecting";
    m_w.m_eventList.record(QStringLiteral("Port"),
                           m_w.PortName + QStringLiteral(" was lost; reconnecting once a second"));
}

void TfrmModule::PortNewsOnScreen::notReopened(const QString& reason) {
    m_w.m_portBar->explain(reason);
    qCWarning(lcApp) << m_w.PortName << "not reopened:" << reason;
    m_w.m_eventList.record(QStringLiteral("Port"), m_w.PortName + QStringLiteral(" not reopened: ") + reason);
}

void TfrmModule::PortNewsOnScreen::waitEnded(bool back) {
    // Back or stopped, the line shows again what it showed before the loss; the reason for the
    // wait is no longer current.
    m_w.m_portBar->say(m_before);
    m_w.m_portBar->explain(QString());
    if (!back) return;
    qCInfo(lcApp) << m_w.PortName << "is back";
    m_w.m_eventList.record(QStringLiteral("Port"), m_w.PortName + QStringLiteral(" is back"));
}

void TfrmModule::runCommandDisabled(const std::function<void()>& command) {
    ++m_commandDepth;
    // Disabling the window takes the keyboard focus away; it goes back where it was.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    setEnabled(false);
    m_host->processMessages();
    host::RunLogged(lcApp, "command", command);
    setEnabled(true);
    RestoreFocus(focus);
    --m_commandDepth;
    m_host->processMessages();
}

void TfrmModule::tmrBusyTimer() {
    m_portBar->blink();
    m_panel->paintSoon();
}

int TfrmModule::busyPhase() const { return m_portBar->busyPhase(); }

void TfrmModule::attachView() {
    m_lock = std::make_unique<WindowLock>(QList<QWidget*>{pcMain, pnData, btnExit});
    WindowView::Parts parts;
    parts.port = m_portBar.get();
    parts.panel = m_panel.get();
    parts.events = &m_eventList;
    // A tag exchange can take two minutes against a silent reader; Exit is not offered meanwhile
    // rather than ignored.
    parts.lock = m_lock.get();
    parts.batchTagIds = [this] {
        QModelIndexList rows = grdUID->selectionModel()->selectedRows(1);
        if (rows.size() < 2) return QList<QByteArray>{};
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        QList<QByteArray> ids;
        for (const QModelIndex& i : rows) ids << m_tags->cell(m_view->tagRow(i), 1);
        return ids;
    };
    parts.confirm = [this](const QString& question) { return m_env.confirm(question); };
    parts.portName = [this] { return PortName.isEmpty() ? host::ComPortName(1) : PortName; };
    m_windowView.attach(std::move(parts));
}

void TfrmModule::setTagSelected(bool selected) { m_panel->setTagRead(selected); }

int TfrmModule::tamperCounter() const { return m_panel->tamperCounter(); }

} // namespace app
