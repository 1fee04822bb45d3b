#pragma once

#include "session/read_cycle.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>

#include <functional>

class QCheckBox;
class QEvent;
class QLineEdit;
class QModelIndex;
class QPainter;
class QStyleOptionViewItem;
class QTableView;
class QTimer;
class QWidget;
namespace host {
class Host;
}
namespace reading {
class TagTableModel;
class TagTableView;
} // namespace reading
namespace ui {
class Panel;
}

namespace app {

class PortBar;
class RssiChart;

// What a read run shows in the window: through the port bar the poll and the reply, the status
// line's "DI Change", "Tag Command" and "Tag ID" and the selected tag; its own the tamper strip
// (pnlTamperAlarm, its caption blinking in pnlTamper), each report entered in the tag table
// (grdUID, drawn in its column colours, grey when quiet), the RSSI chart's samples and the count
// (pnCount). It keeps the frame rule: while reading, the window paints at most once a frame, and a
// cycle's changes (row, selection, scroll, counter, selected tag, status) reach the screen
// together.
class ReadPanel : public session::ReadDisplay {
public:
    struct Controls {
        QWidget* window = nullptr;
        PortBar* port = nullptr; // the status line, the selected tag, the texts sent and received
        ui::Panel* pnCount = nullptr;
        QWidget* pnlTamperAlarm = nullptr;
        ui::Panel* pnlTamper = nullptr;
        QTableView* grdUID = nullptr;
        std::function<bool()> following; // while reading, the selection and the view follow the reports
    };
    struct Hooks {
        std::function<bool()> reading; // a read run is on
        std::function<void(const QString& kind, const QString& text)> recordEvent;
        std::function<QDateTime()> now;
    };
    // While reading, the window paints at most once per this many milliseconds.
    static constexpr int kReadFrameMs = 100;
    // A frame that brings new rows makes the table lay out and repaint its whole view; while new
    // tags keep arriving (the first minutes of a survey) the frames are this long.
    static constexpr int kReadFrameNewRowsMs = 200;

    ReadPanel(reading::TagTableModel& tags, reading::TagTableView& view, RssiChart& chart, host::Host& host,
              Controls controls, Hooks hooks);

    // session::ReadDisplay
    void polling(const QByteArray& poll) override;
    void decoded(const reading::TReplyInfo& info) override;
    bool enter(const reading::TTagReport& report, bool statusRead, std::uint64_t number,
               const QDateTime& when) override;
    QDateTime now() const override { return m_hooks.now(); }

    // A run begins or ends: the tamper strip hidden and its count reset; the table's new rows
    // announced once a frame while it runs.
    void runStarts();
    void runEnds();
    void hideTamper();
    int tamperCounter() const { return m_tamperCounter; }

    // The window's repaint request while reading: true holds it back until the frame is due (a
    // timer sends it then); otherwise the frame's changes are made now, just before the paint.
    bool holdPaint(QEvent* request);
    // A state that must reach the screen even when it lasts less than a frame (the tamper strip
    // and each colour step of its caption, "DI Change", "Tag Command", a step of the busy lamp):
    // the paint that follows the cycle is not held back.
    void paintSoon();
    // What the reports entered since the last frame change in the window (see above).
    void showFrame();

    // The selected tag: the last report entered or the row clicked since, set at once; pnTagID
    // shows a report's with the next frame, a chosen one (click, batch) at once.
    QByteArray selectedTagId() const { return m_selectedTagId; }
    void select(const QByteArray& id);
    // A tag was read (the tag pages' guard).
    bool tagRead() const { return m_tagRead; }
    void setTagRead(bool read) { m_tagRead = read; }
    // The read loop is moving the selection (not the technician).
    bool following() const { return m_following; }
    // Clear: the table and the chart emptied, the selected tag kept and shown.
    void clear();
    // Paints a data cell in its column colour and returns true; false leaves the usual painting.
    bool drawCell(QPainter* canvas, const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    void showSelectedTag();
    void toggleTamperColour();
    void showTamper(const reading::TReplyInfo& info);

    reading::TagTableModel& m_tags;
    reading::TagTableView& m_view;
    RssiChart& m_chart;
    host::Host& m_host;
    Controls m_c;
    Hooks m_hooks;
    int m_tamperCounter = 0;
    QColor m_tamperColour;
    bool m_tamperColourSet = false;
    QByteArray m_lastDiNotice; // the reader's last DI change notice, for the next one's event
    bool m_tagRead = false;
    QByteArray m_selectedTagId = QByteArrayLiteral("0000000000000000");
    int m_selectedRow = -1; // the row of the last report, not yet selected in the view
    bool m_tagIdToShow = false;
    int m_countToShow = -1; // the row count as the last report entered left it, not yet shown
    bool m_following = false;
    QElapsedTimer m_lastPaint; // when the window last painted while reading
    bool m_paintSoon = false;  // the next paint is due at once (see paintSoon)
    QTimer* m_frameTimer = nullptr;
};

} // namespace app
