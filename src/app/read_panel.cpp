#include "app/read_panel.h"

#include "app/port_bar.h"
#include "app/rssi_chart.h"
#include "host/host.h"
#include "reading/tag_table_model.h"
#include "session/event_log.h"
#include "ui/panel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTimer>

#include <utility>

namespace app {

namespace {
const QColor kSkyBlue(166, 202, 240);
const QColor kMoneyGreen(192, 220, 192);
const QColor kQuietGrey(222, 222, 222);
} // namespace

ReadPanel::ReadPanel(reading::TagTableModel& tags, reading::TagTableView& view, RssiChart& chart, host::Host& host,
                     Controls controls, Hooks hooks)
    : m_tags(tags), m_view(view), m_chart(chart), m_host(host), m_c(controls), m_hooks(std::move(hooks)) {
    m_frameTimer = new QTimer(m_c.window);
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_frameTimer, &QTimer::timeout, m_c.window, [window = m_c.window] {
        QEvent paint(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window, &paint);
    });
}

void ReadPanel::polling(const QByteArray& poll) { m_c.port->showSent(QString::fromLatin1(poll)); }

void ReadPanel::showTamper(const reading::TReplyInfo& info) {
    if (info.Marked) {
        if (info.RaiseAlarm) {
            m_hooks.recordEvent(QStringLiteral("Tamper"),
                                info.Kind == reading::ReplyKind::TagReport && !info.UID.isEmpty()
                                    ? QStringLiteral("tamper alarm from tag ") + QString::fromLatin1(info.UID)
                                    : QStringLiteral("tamper alarm"));
            m_tamperCounter = 0;
            m_c.pnlTamper->setCaption(QStringLiteral("Tamper Alarm"));
            m_c.pnlTamperAlarm->show();
        }
        toggleTamperColour();
    } else {
        toggleTamperColour();
        if (++m_tamperCounter > 1) {
            m_tamperCounter = 0;
            m_c.pnlTamperAlarm->hide();
        }
    }
    // The strip stands for about two cycles and its caption blinks once a cycle: each of its
    // states is painted (the strip is thus never hidden unseen).
    if (m_c.pnlTamperAlarm->isVisible()) paintSoon();
}

void ReadPanel::decoded(const reading::TReplyInfo& info) {
    showTamper(info);
    m_c.port->showReceived(QString::fromLatin1(info.ShownText));
    if (info.Kind == reading::ReplyKind::DiNotice) {
        // The event names the inputs that changed since the notice before; a notice that changed
        // nothing is not listed.
        const QString event = session::DiNoticeEvent(info.ShownText, m_lastDiNotice);
        if (!event.isEmpty()) m_hooks.recordEvent(QStringLiteral("DI change"), event);
        m_lastDiNotice = info.ShownText;
        m_c.port->say(QStringLiteral("DI Change"));
        paintSoon();
    } else if (info.Kind == reading::ReplyKind::TagCommandReply) {
        m_c.port->say(QStringLiteral("Tag Command"));
        paintSoon();
    } else if (info.Announced) {
        m_c.port->say(QStringLiteral("Tag ID"));
    }
}

void ReadPanel::paintSoon() {
    if (!m_hooks.reading() || m_paintSoon) return;
    m_paintSoon = true;
    // Handled with the cycle's message processing, after the cycle's changes are all made.
    QCoreApplication::postEvent(m_c.window, new QEvent(QEvent::UpdateRequest));
}

bool ReadPanel::holdPaint(QEvent* request) {
    // Nothing is painted half-done, since a cycle's changes are all made between two message
    // processings.
    if (request->type() != QEvent::UpdateRequest || !m_hooks.reading()) return false;
    const int frame = m_tags.rows() > m_tags.rowCount() ? kReadFrameNewRowsMs : kReadFrameMs;
    if (!m_paintSoon && m_lastPaint.isValid() && m_lastPaint.elapsed() < frame) {
        if (!m_frameTimer->isActive()) m_frameTimer->start(int(frame - m_lastPaint.elapsed()));
        return true;
    }
    m_paintSoon = false;
    m_frameTimer->stop();
    m_lastPaint.start();
    showFrame();
    return false;
}

bool ReadPanel::enter(const reading::TTagReport& report, bool statusRead, std::uint64_t, const QDateTime& when) {
    m_tagRead = true;
    const qint64 wallMs = when.toMSecsSinceEpoch();
    const int row = m_tags.enter(report.UID, report.RSSI, report.LQI, report.T1, report.T2, wallMs, m_host.tickCount());
    m_chart.add(row, wallMs, report.RSSI);
    // The selection follows the last report; it moves (and the view scrolls to it) when the
    // window paints, once per frame rather than once per report.
    m_selectedRow = row;
    if (!statusRead) return true;
    m_tags.setDi(row, report.DI);
    // The selected tag is this one from now on; the counter and pnTagID, like the selection,
    // reach the window with its frame.
    m_selectedTagId = report.UID;
    m_tagIdToShow = true;
    m_countToShow = m_tags.rows();
    return true;
}

void ReadPanel::toggleTamperColour() {
    // The panel starts in the system's text colour, which counts as "not black".
    const bool black = m_tamperColourSet && m_tamperColour == QColor(0, 0, 0);
    m_tamperColour = black ? QColor(255, 255, 255) : QColor(0, 0, 0);
    m_tamperColourSet = true;
    QPalette p = m_c.pnlTamper->palette();
    p.setColor(QPalette::WindowText, m_tamperColour);
    m_c.pnlTamper->setPalette(p);
}

void ReadPanel::runStarts() {
    hideTamper();
    m_tags.setBatching(true);
}

void ReadPanel::runEnds() {
    m_tags.setBatching(false);
    showFrame();
}

void ReadPanel::hideTamper() {
    m_tamperCounter = 0;
    m_c.pnlTamperAlarm->hide();
}

void ReadPanel::showFrame() {
    m_tags.announce();
    showSelectedTag();
    if (m_selectedRow < 0) return;
    const int row = std::exchange(m_selectedRow, -1);
    if (row >= m_tags.rowCount() || !m_c.following()) return;
    // Following the reports scrolls up and down only: a view scrolled sideways by the user stays.
    QScrollBar* sideways = m_c.grdUID->horizontalScrollBar();
    const int across = sideways->value();
    // The row where the table shows it (sorted), unless looking for another ID hides it.
    const QModelIndex shown = m_view.mapFromSource(m_tags.index(row, 0));
    if (!shown.isValid()) return;
    m_following = true;
    m_c.grdUID->selectRow(shown.row());
    m_following = false;
    m_c.grdUID->scrollTo(shown);
    sideways->setValue(across);
}

void ReadPanel::showSelectedTag() {
    if (m_countToShow >= 0) m_c.pnCount->setCaption(QString::number(std::exchange(m_countToShow, -1)));
    if (std::exchange(m_tagIdToShow, false)) m_c.port->showTagId(QString::fromLatin1(m_selectedTagId));
}

void ReadPanel::select(const QByteArray& id) {
    m_selectedTagId = id;
    m_tagIdToShow = false;
    m_c.port->showTagId(QString::fromLatin1(id));
}

void ReadPanel::clear() {
    m_selectedRow = -1;
    // The selected tag stays what it is; shown now, since its row is gone before the frame.
    m_countToShow = -1;
    showSelectedTag();
    m_tags.clear();
    m_chart.clear();
    m_c.pnCount->setCaption(QStringLiteral("0"));
}

bool ReadPanel::drawCell(QPainter* canvas, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int c = index.column();
    if (c < 1 || !index.isValid()) return false;
    const int row = m_view.tagRow(index);
    if (row < 0 || m_tags.cell(row, 0).isEmpty()) return false;
    if (option.state & QStyle::State_Selected) return false;
    // A tag not heard for the quiet time is drawn in grey until its next report.
    const bool quiet = m_tags.isQuiet(row);
    canvas->save();
    canvas->fillRect(option.rect, quiet ? kQuietGrey : c % 2 == 0 ? kSkyBlue : kMoneyGreen);
    canvas->setFont(m_c.grdUID->font());
    canvas->setPen(quiet ? QColor(110, 110, 110) : QColor(Qt::black));
    canvas->setClipRect(option.rect);
    // The plain text path: no layout engine for a one-line cell.
    const QFontMetrics fm(m_c.grdUID->font());
    canvas->drawText(QPoint(option.rect.left() + 2, option.rect.top() + 2 + fm.ascent()),
                     QString::fromLatin1(m_tags.cell(row, c)));
    canvas->restore();
    return true;
}

} // namespace app
