#include "app/rssi_chart.h"

#include "host/host.h"
#include "reading/tag_table_model.h"
#include "ui/controls.h"
#include "ui/corner_keeper.h"

#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>
#include <limits>

namespace app {

RssiChart::RssiChart(QWidget* parent, const reading::TagTableModel& tags, host::Host& host,
                     std::function<QDateTime()> now)
    : m_tags(tags), m_host(host), m_now(std::move(now)) {
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setTitleFont(ui::pixelFont(ui::kWindowFont, 11, false));
    m_series = new QLineSeries(chart);
    m_series->setName(QStringLiteral("RSSI"));
    chart->addSeries(m_series);
    auto* time = new QDateTimeAxis(chart);
    time->setFormat(QStringLiteral("hh:mm"));
    time->setTickCount(6);
    time->setLabelsFont(ui::pixelFont(ui::kWindowFont, 10, false));
    auto* rssi = new QValueAxis(chart);
    rssi->setRange(0, 255);
    rssi->setLabelFormat(QStringLiteral("%d"));
    rssi->setLabelsFont(ui::pixelFont(ui::kWindowFont, 10, false));
    time->setTitleText(QStringLiteral("Time"));
    time->setTitleFont(ui::pixelFont(ui::kWindowFont, 10, false));
    rssi->setTitleText(QStringLiteral("RSSI"));
    rssi->setTitleFont(ui::pixelFont(ui::kWindowFont, 10, false));
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(rssi, Qt::AlignLeft);
    m_series->attachAxis(time);
    m_series->attachAxis(rssi);
    m_view = new QChartView(chart, parent);
    m_view->setObjectName(QStringLiteral("chartRssi"));
    // Nothing in it is worked by keys: Tab passes it by, and a screen reader reads its title.
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->viewport()->setFocusPolicy(Qt::NoFocus);
    m_view->setAccessibleName(QStringLiteral("RSSI chart"));
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setFixedHeight(170);
    // A title that gets shorter leaves nothing of the longer one behind.
    m_view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    m_view->hide();
}

void RssiChart::addSpanBox(const QFont& font) {
    // In the chart's top right corner: the tools' strip keeps the width it needs without the
    // statistics, so the window fits a 1024-pixel screen with them.
    m_span = new QComboBox(m_view->parentWidget());
    m_span->setObjectName(QStringLiteral("cmbChartSpan"));
    m_span->setFont(font);
    for (int minutes : {1, 10, 60}) m_span->addItem(QStringLiteral("%1 min").arg(minutes), minutes);
    m_span->setCurrentIndex(1);
    m_span->setToolTip(QStringLiteral("The span of the RSSI chart"));
    m_span->setAccessibleName(QStringLiteral("Chart span"));
    m_span->adjustSize();
    m_span->setVisible(m_view->isVisibleTo(m_view->parentWidget()));
    ui::CornerKeeper::keep(m_span, Qt::TopRightCorner, m_view);
    QObject::connect(m_span, &QComboBox::currentIndexChanged, m_view, [this] { update(true); });
}

QWidget* RssiChart::widget() const { return m_view; }

bool RssiChart::visible() const { return m_view->isVisible(); }

void RssiChart::follow(const QByteArray& tag) {
    m_clickedTag = tag;
    if (visible()) update(true);
}

void RssiChart::clear() {
    m_history.clear();
    m_clickedTag.clear();
    if (visible()) update(true);
}

void RssiChart::setShown(bool shown) {
    m_view->setVisible(shown);
    m_span->setVisible(shown);
    if (shown) update(true);
}

void RssiChart::tick() {
    m_history.prune(m_now().toMSecsSinceEpoch());
    if (visible()) update();
}

QByteArray RssiChart::tag() const {
    // The tag the technician picked; until then none, rather than one that changes with every
    // report.
    if (!m_clickedTag.isEmpty() && m_tags.findRow(m_clickedTag) >= 0) return m_clickedTag;
    return {};
}

void RssiChart::update(bool force) {
    const QByteArray shown = tag();
    const int row = m_tags.findRow(shown);
    // Redrawn when the tag or its samples changed, and every ten seconds for the sliding time axis.
    const int seen = row >= 0 ? m_tags.statistics(row).seen : -1;
    const std::uint32_t tick = m_host.tickCount();
    const std::uint64_t dropped = m_history.dropped();
    const qint64 now = m_now().toMSecsSinceEpoch();
    // ... and when its oldest sample leaves the span.
    if (!force && shown == m_shownTag && seen == m_shownSeen && dropped == m_shownDropped &&
        tick - m_shownTick < 10000 && now < m_shownUntil)
        return;
    m_shownTag = shown;
    m_shownSeen = seen;
    m_shownDropped = dropped;
    m_shownTick = tick;
    const int minutes = m_span->currentData().toInt();
    const qint64 spanMs = qint64(minutes) * 60 * 1000;
    const QList<QPointF> points = row >= 0 ? m_history.series(row, now - spanMs) : QList<QPointF>();
    m_shownUntil = points.isEmpty() ? std::numeric_limits<qint64>::max() : qint64(points.first().x()) + spanMs;
    m_series->replace(points);
    // A lone sample is a point; a line needs two.
    m_series->setPointsVisible(points.size() == 1);
    drawAxes(points, now, spanMs, minutes);
    const QString span = minutes == 1 ? QStringLiteral("minute") : QStringLiteral("%1 minutes").arg(minutes);
    QString title = QStringLiteral("RSSI: click a tag in the table");
    if (row >= 0 && !points.isEmpty())
        title = QStringLiteral("RSSI of %1, last %2").arg(QString::fromLatin1(shown), span);
    else if (row >= 0)
        title = QStringLiteral("RSSI of %1: not heard in the last %2 (last heard %3)")
                    .arg(QString::fromLatin1(shown), span,
                         QString::fromLatin1(m_tags.cell(row, reading::TagTableModel::kColumns + 5)));
    m_view->chart()->setTitle(title);
    m_view->setAccessibleName(title);
}

void RssiChart::drawAxes(const QList<QPointF>& points, qint64 now, qint64 spanMs, int minutes) {
    const auto axes = m_view->chart()->axes();
    for (QAbstractAxis* axis : axes) {
        if (auto* time = qobject_cast<QDateTimeAxis*>(axis)) {
            time->setRange(QDateTime::fromMSecsSinceEpoch(now - spanMs), QDateTime::fromMSecsSinceEpoch(now));
            // Over one minute the ticks are 12 s apart: with the seconds, each label differs.
            time->setFormat(minutes == 1 ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm"));
        }
        if (auto* value = qobject_cast<QValueAxis*>(axis)) {
            int low = 255;
            int high = 0;
            for (const QPointF& p : points) {
                low = std::min(low, int(p.y()));
                high = std::max(high, int(p.y()));
            }
            if (points.isEmpty()) {
                low = 0;
                high = 255;
            }
            value->setRange(std::max(0, low - 10), std::min(255, high + 10));
        }
    }
}

} // namespace app
