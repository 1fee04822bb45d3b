// The read loop and the tag table side of the window.
#include "app/frm_module.h"
#include "app/port_bar.h"
#include "app/read_panel.h"
#include "app/rssi_chart.h"
#include "host/console_log.h"

#include "app/logging.h"
#include "host/host.h"
#include "host/logged.h"
#include "host/settings_store.h"
#include "reading/tag_table_model.h"
#include "session/command_runner.h"
#include "session/event_log.h"
#include "session/reader_commands.h"
#include "session/reader_runs.h"
#include "session/reader_session.h"
#include "session/texts.h"
#include "ui/click_panel.h"
#include "ui/mouse_check_box.h"
#include "ui/page_control.h"
#include "ui/panel.h"

#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <cstdio>
#include <cstring>
#include <utility>

namespace app {

namespace {
const QString kReadCaption = QStringLiteral("Read T&AG");
} // namespace

reading::KindFilter TfrmModule::kindFilter() const {
    return {chk01->isChecked(), chk02->isChecked(), chk03->isChecked(), chk04->isChecked()};
}

void TfrmModule::btnReadClick() {
    // Disabled for a moment, the button would hand the focus on for good: a keyboard user's next
    // Space must reach it again (to stop what it started).
    m_readHadFocus = btnRead->hasFocus();
    btnRead->setEnabled(false);
    if (ReadActive) {
        // The stop request: the running loop ends after its current cycle.
        ReadActive = false;
        return;
    }
    ReadActive = true;

    if (!openReadLog()) {
        ReadActive = false;
        readButtonBack();
        return;
    }

    // The controls are locked before the port opens, so no command can slip in meanwhile.
    btnExit->setEnabled(false);
    m_portBar->lockPortChoice(true);
    pnlSave->setEnabled(false);
    pcMain->hide();
    pnlTagFilter->hide();

    if (!m_runner->open()) {
        readOpenFailed();
        return;
    }

    // The run keeps this port, line setting and device until it stops, whatever the lists show.
    session::ReadRun run(*m_runner, *m_readCycle);
    run.begin(&m_log);

    m_panel->runStarts();
    m_windowView.SetBusy(1);
    run.started();
    btnRead->setCaption(QStringLiteral("Stop Read"));
    readButtonBack();
    // A close request that came while the run was starting stops it now, not at a later Stop.
    if (m_closeAfterStop) ReadActive = false;

    // A cycle's error ends that cycle only.
    session::ReadRun::Loop loop;
    loop.running = [this] { return ReadActive; };
    loop.cycle = [this] {
        host::RunLogged(lcApp, "read cycle", [this] { readCycle(); });
        return true; // a log that stopped taking lines ends the run through ReadActive
    };
    run.run(loop);
    run.end();
    readShutdown(false);
}

bool TfrmModule::openReadLog() {
    const QString logFailure = session::texts::CannotOpenLog(edFile->text());
    const reading::ReadLog::OpenResult log = m_log.OpenReadLog(cbxAutoSave->isChecked(), edFile->text());
    if (log == reading::ReadLog::OpenResult::Error || log == reading::ReadLog::OpenResult::OpenFailed) {
        // The message keeps its words; why is in the event list and on standard error.
        const QString text =
            QStringLiteral("the log file %1 cannot be opened: %2").arg(edFile->text(), m_log.openFailureReason());
        m_eventList.record(QStringLiteral("Log"), text);
        host::Say(host::Priority::Warning, text);
    }
    if (log == reading::ReadLog::OpenResult::Error) {
        m_env.messageBox(logFailure);
        return false;
    }
    if (cbxAutoSave->isChecked() && !m_log.isOpen()) {
        // The log was asked for and cannot be written: say so rather than pretend to read.
        m_host->sound(host::tones::kFailure);
        m_env.messageBox(logFailure);
        return false;
    }
    return true;
}

void TfrmModule::readButtonBack() {
    btnRead->setEnabled(true);
    if (m_readHadFocus && isActiveWindow()) btnRead->setFocus();
}

void TfrmModule::readOpenFailed() {
    m_windowView.SetBusy(0);
    m_portBar->say(session::texts::SelectFunction());
    btnRead->setCaption(kReadCaption);
    readButtonBack();
    btnExit->setEnabled(true);
    m_portBar->lockPortChoice(false);
    pnlSave->setEnabled(true);
    pcMain->show();
    pnlTagFilter->show();
    m_host->processMessages();
    m_portBar->say(session::texts::PortOpenError());
    m_windowView.reportOpenFailure(m_runner->openFailure());
    m_host->sound(host::tones::kFailure);
    readShutdown(true);
}

void TfrmModule::readCycle() {
    ++m_readCycles;
    if (!m_readCycle->run(kindFilter(), sbRSSI->value(), *m_panel)) ReadActive = false;
}

void TfrmModule::readShutdown(bool openFailed) {
    m_panel->runEnds();
    const bool logFailed = !m_log.CloseReadLog() || (!openFailed && m_readCycle->logFailed());
    m_settings.writeInt(host::SettingsStore::kComPortItemIndex, m_portBar->portIndex());
    m_settings.writeString(host::SettingsStore::kComPortName, m_portBar->portChoice());
    btnExit->setEnabled(true);
    m_portBar->lockPortChoice(false);
    pnlSave->setEnabled(true);
    readButtonBack();
    pcMain->show();
    pnlTagFilter->show();
    m_host->processMessages();
    m_windowView.SetBusy(0);
    btnRead->setCaption(kReadCaption);
    if (!openFailed) {
        m_portBar->say(session::texts::SelectFunction());
        if (!logFailed) m_host->sound(host::tones::kDone);
    }
    m_panel->hideTamper();
    ReadActive = false;
    m_host->processMessages();
    if (logFailed) {
        m_eventList.record(QStringLiteral("Log"),
                           QStringLiteral("the log file %1 stopped taking lines; the run ended").arg(edFile->text()));
        m_host->sound(host::tones::kFailure);
        m_env.messageBox(session::texts::CannotWriteLog(edFile->text()));
    }
    if (m_closeAfterStop) {
        m_closeAfterStop = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TfrmModule::btnTemperResetClick() {
    session::SendTamperReset(*m_runner);
    m_panel->hideTamper();
    m_host->processMessages();
}

void TfrmModule::grdUIDClick() {
    const QModelIndexList rows = grdUID->selectionModel()->selectedRows(1);
    if (rows.isEmpty()) return;
    QModelIndex first = rows.first();
    for (const QModelIndex& i : rows)
        if (i.row() < first.row()) first = i;
    const int top = m_view->tagRow(first);
    // The click wins over a report entered earlier whose frame has not come yet.
    m_windowView.selectTag(m_tags->cell(top, 1));
    // The chart follows the tag clicked, also while reports move the selection.
    m_chart->follow(m_tags->cell(top, 1));
}

bool TfrmModule::grdUIDDrawCell(QPainter* canvas, const QStyleOptionViewItem& option, const QModelIndex& index) {
    return m_panel->drawCell(canvas, option, index);
}

void TfrmModule::sbRSSIChange() { pnRSSI->setCaption(QString::number(sbRSSI->value())); }

void TfrmModule::btnFileClick() {
    if (ReadActive) return;
    SaveDialogFileName = edFile->text();
    QString chosen = m_env.saveDialog(SaveDialogFileName, SaveDialogInitialDir);
    if (chosen.isEmpty()) return;
    if (!chosen.toUpper().contains(QStringLiteral("TXT"))) chosen += QStringLiteral(".txt");
    SaveDialogFileName = chosen;
    edFile->setText(chosen);
    m_settings.writeString(host::SettingsStore::kSaveFileName, chosen);
}

void TfrmModule::cbxAutoSaveMouseUp() {
    m_settings.writeInt(host::SettingsStore::kAutoSave, cbxAutoSave->isChecked() ? 1 : 0);
}

} // namespace app
