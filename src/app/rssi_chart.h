#pragma once

#include "reading/rssi_history.h"

#include <QByteArray>
#include <QDateTime>
#include <QFont>

#include <functional>

class QChartView;
class QComboBox;
class QLineSeries;
class QWidget;
namespace host {
class Host;
}
namespace reading {
class TagTableModel;
}

namespace app {

// The chart of one tag's RSSI (chartRssi) over the last 1, 10 or 60 minutes (cmbChartSpan, in
// the chart's top right corner), with the samples it draws from: the tag the technician clicked
// in the table, none until then. Hidden until the statistics are shown. It redraws only when its
// tag or the tag's samples changed, its oldest sample left the span, or the time axis has not
// moved for ten seconds.
class RssiChart {
public:
    RssiChart(QWidget* parent, const reading::TagTableModel& tags, host::Host& host, std::function<QDateTime()> now);

    // The chart, for the window's layout.
    QWidget* widget() const;
    // The span's list, made where the window's tab order wants it (the tag tools strip's turn).
    void addSpanBox(const QFont& font);

    // A report entered in a row of the table.
    void add(int row, qint64 wallMs, int rssi) { m_history.add(row, wallMs, rssi); }
    // The tag clicked in the table: the chart follows it.
    void follow(const QByteArray& tag);
    // The table was cleared.
    void clear();
    void setShown(bool shown);
    // Once a second: old samples pruned, the chart redrawn where due.
    void tick();
    // The tag the chart follows, or empty.
    QByteArray tag() const;
    const reading::RssiHistory& history() const { return m_history; }
    // Redraws; without force only when due (see above).
    void update(bool force = false);

private:
    bool visible() const;
    void drawAxes(const QList<QPointF>& points, qint64 now, qint64 spanMs, int minutes);

    const reading::TagTableModel& m_tags;
    host::Host& m_host;
    std::function<QDateTime()> m_now;
    reading::RssiHistory m_history;
    QByteArray m_clickedTag;
    QChartView* m_view = nullptr;
    QLineSeries* m_series = nullptr;
    QComboBox* m_span = nullptr;
    // What the chart shows now.
    QByteArray m_shownTag;
    int m_shownSeen = -2;
    std::uint64_t m_shownDropped = 0;
    std::uint32_t m_shownTick = 0;
    qint64 m_shownUntil = 0; // when the oldest sample shown leaves the span
};

} // namespace app
