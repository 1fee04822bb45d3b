// The read loop and the tag table side of the window.
#include "app/frm_module.h"
#include "app/rssi_chart.h"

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
const QColor kSkyBlue(166, 202, 240);
const QColor kMoneyGreen(192, 220, 192);
const QColor kQuietGrey(222, 222, 222);
} // namespace

reading::KindFilter TfrmModule::kindFilter() const {
    return {chk01->isChecked(), chk02->isChecked(), chk03->isChecked(), chk04->isChecked()};
}

void TfrmModule::btnReadClick() {
    btnRead->setEnabled(false);
    if (ReadActive) {
        // The stop request: the running loop ends after its current cycle.
        ReadActive = false;
        return;
    }
    ReadActive = true;

    if (!openReadLog()) {
        ReadActive = false;
        btnRead->setEnabled(true);
        return;
    }

    // The controls are locked before the port opens, so no command can slip in meanwhile.
    btnExit->setEnabled(false);
    cmbCOM->setEnabled(false);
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

    m_tamperCounter = 0;
    pnlTamperAlarm->hide();
    m_tags->setBatching(true);
    SetBusy(1);
    run.started();
    btnRead->setCaption(QStringLiteral("Stop Read"));
    btnRead->setEnabled(true);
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
        recordEvent(QStringLiteral("Log"), text);
        std::fprintf(stderr, "quavi-utility: %s\n", qPrintable(text));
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

void TfrmModule::readOpenFailed() {
    SetBusy(0);
    pnMsg->setCaption(session::texts::SelectFunction());
    btnRead->setCaption(kReadCaption);
    btnRead->setEnabled(true);
    btnExit->setEnabled(true);
    cmbCOM->setEnabled(true);
    pnlSave->setEnabled(true);
    pcMain->show();
    pnlTagFilter->show();
    m_host->processMessages();
    pnMsg->setCaption(session::texts::PortOpenError());
    reportOpenFailure(m_runner->openFailure());
    m_host->sound(host::tones::kFailure);
    readShutdown(true);
}

void TfrmModule::readCycle() {
    ++m_readCycles;
    if (!m_readCycle->run(kindFilter(), sbRSSI->value(), *this)) ReadActive = false;
}

void TfrmModule::polling(const QByteArray& poll) {
    if (edSend->text() != QLatin1String(poll)) edSend->setText(QString::fromLatin1(poll));
}

void TfrmModule::decoded(const reading::TReplyInfo& info) {
    if (info.Marked) {
        if (info.RaiseAlarm) {
            recordEvent(QStringLiteral("Tamper"),
                        info.Kind == reading::ReplyKind::TagReport && !info.UID.isEmpty()
                            ? QStringLiteral("tamper alarm from tag ") + QString::fromLatin1(info.UID)
                            : QStringLiteral("tamper alarm"));
            m_tamperCounter = 0;
            pnlTamper->setCaption(QStringLiteral("Tamper Alarm"));
            pnlTamperAlarm->show();
        }
        toggleTamperColour();
    } else {
        toggleTamperColour();
        if (++m_tamperCounter > 1) {
            m_tamperCounter = 0;
            pnlTamperAlarm->hide();
        }
    }
    // The strip stands for about two cycles and its caption blinks once a cycle: each of its
    // states is painted (the strip is thus never hidden unseen).
    if (pnlTamperAlarm->isVisible()) paintSoon();

    edRecv->setText(QString::fromLatin1(info.ShownText));
    if (info.Kind == reading::ReplyKind::DiNotice) {
        // The event names the inputs that changed since the notice before; a notice that changed
        // nothing is not listed.
        const QString event = session::DiNoticeEvent(info.ShownText, m_lastDiNotice);
        if (!event.isEmpty()) recordEvent(QStringLiteral("DI change"), event);
        m_lastDiNotice = info.ShownText;
        pnMsg->setCaption(QStringLiteral("DI Change"));
        paintSoon();
    } else if (info.Kind == reading::ReplyKind::TagCommandReply) {
        pnMsg->setCaption(QStringLiteral("Tag Command"));
        paintSoon();
    } else if (info.Announced) {
        pnMsg->setCaption(QStringLiteral("Tag ID"));
    }
}

void TfrmModule::paintSoon() {
    if (!ReadActive || m_paintSoon) return;
    m_paintSoon = true;
    // Handled with the cycle's message processing, after the cycle's changes are all made.
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest));
}

bool TfrmModule::enter(const reading::TTagReport& report, bool statusRead, std::uint64_t, const QDateTime& when) {
    TagSelected = true;
    const qint64 wallMs = when.toMSecsSinceEpoch();
    const int row =
        m_tags->enter(report.UID, report.RSSI, report.LQI, report.T1, report.T2, wallMs, m_host->tickCount());
    m_chart->add(row, wallMs, report.RSSI);
    // The selection follows the last report; it moves (and the view scrolls to it) when the
    // window paints, once per frame rather than once per report.
    m_selectedRow = row;
    if (!statusRead) return true;
    m_tags->setDi(row, report.DI);
    // The selected tag is this one from now on; the counter and pnTagID, like the selection,
    // reach the window with its frame.
    m_selectedTagId = report.UID;
    m_tagIdToShow = true;
    m_countToShow = m_tags->rows();
    return true;
}

void TfrmModule::toggleTamperColour() {
    // The panel starts in the system's text colour, which counts as "not black".
    const bool black = m_tamperColourSet && m_tamperColour == QColor(0, 0, 0);
    m_tamperColour = black ? QColor(255, 255, 255) : QColor(0, 0, 0);
    m_tamperColourSet = true;
    QPalette p = pnlTamper->palette();
    p.setColor(QPalette::WindowText, m_tamperColour);
    pnlTamper->setPalette(p);
}

void TfrmModule::showFrame() {
    m_tags->announce();
    showSelectedTag();
    if (m_selectedRow < 0) return;
    const int row = std::exchange(m_selectedRow, -1);
    if (row >= m_tags->rowCount() || !cbxFollow->isChecked()) return;
    // Following the reports scrolls up and down only: a view scrolled sideways by the user stays.
    QScrollBar* sideways = grdUID->horizontalScrollBar();
    const int across = sideways->value();
    // The row where the table shows it (sorted), unless looking for another ID hides it.
    const QModelIndex shown = m_view->mapFromSource(m_tags->index(row, 0));
    if (!shown.isValid()) return;
    m_following = true;
    grdUID->selectRow(shown.row());
    m_following = false;
    grdUID->scrollTo(shown);
    sideways->setValue(across);
}

void TfrmModule::showSelectedTag() {
    if (m_countToShow >= 0) pnCount->setCaption(QString::number(std::exchange(m_countToShow, -1)));
    if (std::exchange(m_tagIdToShow, false)) pnTagID->setCaption(QString::fromLatin1(m_selectedTagId));
}

void TfrmModule::readShutdown(bool openFailed) {
    m_tags->setBatching(false);
    showFrame();
    const bool logFailed = !m_log.CloseReadLog() || (!openFailed && m_readCycle->logFailed());
    m_settings.writeInt(host::SettingsStore::kComPortItemIndex, cmbCOM->currentIndex());
    m_settings.writeString(host::SettingsStore::kComPortName, cmbCOM->currentText());
    btnExit->setEnabled(true);
    cmbCOM->setEnabled(true);
    pnlSave->setEnabled(true);
    btnRead->setEnabled(true);
    pcMain->show();
    pnlTagFilter->show();
    m_host->processMessages();
    SetBusy(0);
    btnRead->setCaption(kReadCaption);
    if (!openFailed) {
        pnMsg->setCaption(session::texts::SelectFunction());
        if (!logFailed) m_host->sound(host::tones::kDone);
    }
    m_tamperCounter = 0;
    pnlTamperAlarm->hide();
    ReadActive = false;
    m_host->processMessages();
    if (logFailed) {
        recordEvent(QStringLiteral("Log"),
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
    pnlTamperAlarm->hide();
    m_host->processMessages();
}

void TfrmModule::grdUIDClick() {
    const QModelIndexList rows = grdUID->selectionModel()->selectedRows(1);
    if (rows.isEmpty()) return;
    QModelIndex first = rows.first();
    for (const QModelIndex& i : rows)
        if (i.row() < first.row()) first = i;
    const int top = tagRow(first);
    // The click wins over a report entered earlier whose frame has not come yet.
    selectTag(m_tags->cell(top, 1));
    // The chart follows the tag clicked, also while reports move the selection.
    m_chart->follow(m_tags->cell(top, 1));
}

bool TfrmModule::grdUIDDrawCell(QPainter* canvas, const QStyleOptionViewItem& option, const QModelIndex& index) {
    const int c = index.column();
    if (c < 1 || !index.isValid()) return false;
    const int row = tagRow(index);
    if (row < 0 || m_tags->cell(row, 0).isEmpty()) return false;
    if (option.state & QStyle::State_Selected) return false;
    // A tag not heard for the quiet time is drawn in grey until its next report.
    const bool quiet = m_tags->isQuiet(row);
    canvas->save();
    canvas->fillRect(option.rect, quiet ? kQuietGrey : c % 2 == 0 ? kSkyBlue : kMoneyGreen);
    canvas->setFont(grdUID->font());
    canvas->setPen(quiet ? QColor(110, 110, 110) : QColor(Qt::black));
    canvas->setClipRect(option.rect);
    // The plain text path: no layout engine for a one-line cell.
    const QFontMetrics fm(grdUID->font());
    canvas->drawText(QPoint(option.rect.left() + 2, option.rect.top() + 2 + fm.ascent()),
                     QString::fromLatin1(m_tags->cell(row, c)));
    canvas->restore();
    return true;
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
