// Tag insight beyond the table's seven columns: per-tag statistics, quiet tags, the chart of
// one tag's RSSI over the last ten minutes, and the table's export as CSV.
#include "app/frm_module.h"

#include "host/host.h"
#include "host/settings_store.h"
#include "reading/csv.h"
#include "reading/tag_table_model.h"
#include "ui/controls.h"
#include "ui/corner_keeper.h"
#include "ui/panel.h"

#include <QBoxLayout>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QValueAxis>

#include <cerrno>
#include <cstring>
#include <limits>

namespace app {

namespace {
constexpr int kDefaultQuietSeconds = 60;
// The widest value each statistics column holds: a count of reports, RSSI values, a time.
const char* const kStatisticsSamples[reading::TagTableModel::kStatisticsColumns] = {"99999999", "255",      "255.0",
                                                                                    "255",      "00:00:00", "00:00:00"};
} // namespace

void TfrmModule::buildTagInsight(QWidget* parent, QBoxLayout* column) {
    column->addWidget(buildRssiChart(parent));
    column->addWidget(buildTagTools(parent));

    tmrQuiet = new QTimer(this);
    tmrQuiet->setObjectName(QStringLiteral("tmrQuiet"));
    tmrQuiet->setInterval(1000);
    connect(tmrQuiet, &QTimer::timeout, this, &TfrmModule::tmrQuietTimer);
    tmrQuiet->start();
    connect(cbxStats, &QCheckBox::clicked, this, &TfrmModule::cbxStatsClick);
    connect(spnQuiet, &QSpinBox::valueChanged, this, &TfrmModule::spnQuietChange);
    connect(btnExportCsv, &QPushButton::clicked, this, &TfrmModule::btnExportCsvClick);
    connect(btnMonitor, &QPushButton::clicked, this, &TfrmModule::btnMonitorClick);
    connect(edFind, &QLineEdit::textChanged, this, &TfrmModule::edFindChange);
    // The count follows the rows as they come and go.
    connect(m_view, &QAbstractItemModel::rowsInserted, this, [this] {
        if (!edFind->text().isEmpty()) showFindCount(findCountText());
    });
    connect(cmbChartSpan, &QComboBox::currentIndexChanged, this, [this] { updateChart(true); });
}

// The RSSI chart of the clicked tag (hidden until the statistics are shown).
QWidget* TfrmModule::buildRssiChart(QWidget* parent) {
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setTitleFont(ui::pixelFont(ui::kWindowFont, 11, false));
    m_rssiSeries = new QLineSeries(chart);
    m_rssiSeries->setName(QStringLiteral("RSSI"));
    chart->addSeries(m_rssiSeries);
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
    m_rssiSeries->attachAxis(time);
    m_rssiSeries->attachAxis(rssi);
    chartRssi = new QChartView(chart, parent);
    chartRssi->setObjectName(QStringLiteral("chartRssi"));
    chartRssi->setRenderHint(QPainter::Antialiasing);
    chartRssi->setFixedHeight(170);
    // A title that gets shorter leaves nothing of the longer one behind.
    chartRssi->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    chartRssi->hide();
    return chartRssi;
}

// The strip of table tools: statistics, quiet time, follow, the chart's span (in the chart's
// corner), find (its count in the table's corner), Monitor and Export.
QWidget* TfrmModule::buildTagTools(QWidget* parent) {
    pnlTagTools = new QWidget(parent);
    pnlTagTools->setObjectName(QStringLiteral("pnlTagTools"));
    pnlTagTools->setFixedHeight(26);
    auto* tools = new QHBoxLayout(pnlTagTools);
    tools->setContentsMargins(4, 1, 2, 1);
    tools->setSpacing(4);
    const QFont font = ui::pixelFont(ui::kWindowFont, 11, false);
    cbxStats = new QCheckBox(QStringLiteral("Statistics"), pnlTagTools);
    cbxStats->setObjectName(QStringLiteral("cbxStats"));
    cbxStats->setFont(font);
    cbxStats->setToolTip(QStringLiteral("Reports, RSSI minimum, average and maximum, first and last time seen per tag, "
                                        "and the chart of the clicked tag's RSSI over the last ten minutes"));
    tools->addWidget(cbxStats);
    auto* quietLabel = new QLabel(QStringLiteral("Quiet after"), pnlTagTools);
    quietLabel->setObjectName(QStringLiteral("lblQuiet"));
    quietLabel->setFont(font);
    tools->addWidget(quietLabel);
    spnQuiet = new QSpinBox(pnlTagTools);
    spnQuiet->setObjectName(QStringLiteral("spnQuiet"));
    spnQuiet->setFont(font);
    spnQuiet->setRange(0, 86400);
    spnQuiet->setValue(kDefaultQuietSeconds);
    spnQuiet->setSuffix(QStringLiteral(" s"));
    spnQuiet->setSpecialValueText(QStringLiteral("off"));
    spnQuiet->setToolTip(QStringLiteral("A tag not heard for this long is drawn in grey (0: never)"));
    quietLabel->setBuddy(spnQuiet);
    tools->addWidget(spnQuiet);
    cbxFollow = new QCheckBox(QStringLiteral("Follow"), pnlTagTools);
    cbxFollow->setObjectName(QStringLiteral("cbxFollow"));
    cbxFollow->setFont(font);
    cbxFollow->setChecked(true);
    cbxFollow->setToolTip(QStringLiteral("While reading, select and scroll to each tag reported; off, the table stays "
                                         "where you put it"));
    tools->addWidget(cbxFollow);
    // The chart's span sits in the chart's top right corner: the strip keeps the width it needs
    // without the statistics, so the window fits a 1024-pixel screen with them.
    cmbChartSpan = new QComboBox(chartRssi);
    cmbChartSpan->setObjectName(QStringLiteral("cmbChartSpan"));
    cmbChartSpan->setFont(font);
    for (int minutes : {1, 10, 60}) cmbChartSpan->addItem(QStringLiteral("%1 min").arg(minutes), minutes);
    cmbChartSpan->setCurrentIndex(1);
    cmbChartSpan->setToolTip(QStringLiteral("The span of the RSSI chart"));
    cmbChartSpan->adjustSize();
    chartRssi->installEventFilter(new ui::CornerKeeper(cmbChartSpan, Qt::TopRightCorner, chartRssi));
    edFind = new QLineEdit(pnlTagTools);
    edFind->setObjectName(QStringLiteral("edFind"));
    edFind->setFont(font);
    edFind->setPlaceholderText(QStringLiteral("Find ID"));
    edFind->setClearButtonEnabled(true);
    // Narrower when the window is (the strip keeps the window's design width).
    // Wide enough for the seven digits that tell tags apart beside its clear button (the IDs share
    // their leading zeros; a longer text scrolls); the strip then keeps the window's design width.
    edFind->setFixedWidth(QFontMetrics(font).horizontalAdvance(QString(7, u'0')) + 30);
    edFind->setToolTip(QStringLiteral("Only the rows whose ID holds this text (while reading too)"));
    tools->addWidget(edFind);
    // The count stands in the table's bottom right corner, not in the strip, so it never widens
    // the window ("3 of 12 shown").
    lblFindCount = new QLabel(grdUID);
    lblFindCount->setObjectName(QStringLiteral("lblFindCount"));
    lblFindCount->setFont(font);
    lblFindCount->setAutoFillBackground(true);
    lblFindCount->setMargin(2);
    lblFindCount->hide();
    grdUID->installEventFilter(new ui::CornerKeeper(lblFindCount, Qt::BottomRightCorner, grdUID));
    tools->addStretch(1);
    btnMonitor = new QPushButton(QStringLiteral("Monitor\u2026"), pnlTagTools);
    btnMonitor->setObjectName(QStringLiteral("btnMonitor"));
    btnMonitor->setFont(font);
    btnMonitor->setToolTip(
        QStringLiteral("Every frame sent and received, and the events that wait to be acknowledged"));
    tools->addWidget(btnMonitor);
    btnExportCsv = new QPushButton(QStringLiteral("Export\u2026"), pnlTagTools);
    btnExportCsv->setObjectName(QStringLiteral("btnExportCsv"));
    btnExportCsv->setFont(font);
    btnExportCsv->setToolTip(QStringLiteral("Save the table as it stands as CSV"));
    tools->addWidget(btnExportCsv);
    return pnlTagTools;
}

void TfrmModule::readInsightSettings() {
    int value = 0;
    if (m_settings.readInt(host::SettingsStore::kStatistics, &value) == host::SettingsStore::Read::Ok)
        cbxStats->setChecked(value == 1);
    if (m_settings.readInt(host::SettingsStore::kQuietSeconds, &value) == host::SettingsStore::Read::Ok && value >= 0 &&
        value <= spnQuiet->maximum()) {
        const QSignalBlocker quiet(spnQuiet);
        spnQuiet->setValue(value);
    }
    QString hidden;
    if (m_settings.readString(host::SettingsStore::kHiddenColumns, &hidden) == host::SettingsStore::Read::Ok &&
        !hidden.isEmpty())
        m_hiddenColumns = hidden.split(u',');
    applyStatisticsShown();
}

int TfrmModule::tagRow(const QModelIndex& viewIndex) const {
    if (!viewIndex.isValid()) return -1;
    return viewIndex.model() == m_tags ? viewIndex.row() : m_view->mapToSource(viewIndex).row();
}

void TfrmModule::showFindCount(const QString& text) {
    lblFindCount->setText(text);
    lblFindCount->adjustSize();
    lblFindCount->setVisible(!text.isEmpty());
}

QString TfrmModule::findCountText() const {
    const QLocale c(QLocale::English); // "2,500", as every caption of the window is English
    return QStringLiteral("%1 of %2 shown").arg(c.toString(m_view->rowCount()), c.toString(m_tags->rowCount()));
}

void TfrmModule::edFindChange() {
    m_view->setFind(edFind->text());
    showFindCount(edFind->text().trimmed().isEmpty() ? QString() : findCountText());
}

void TfrmModule::applyHiddenColumns() {
    // The row number and the ID are always shown.
    for (int c = 2; c < m_tags->columnCount(); ++c)
        grdUID->setColumnHidden(c, m_hiddenColumns.contains(QLatin1String(reading::TagTableModel::title(c))));
}

void TfrmModule::setColumnShown(const QString& title, bool shown) {
    m_hiddenColumns.removeAll(title);
    if (!shown) m_hiddenColumns << title;
    m_settings.writeString(host::SettingsStore::kHiddenColumns, m_hiddenColumns.join(u','));
    applyHiddenColumns();
}

void TfrmModule::showColumnMenu(const QPoint& at) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("mnuColumns"));
    for (int c = 2; c < m_tags->columnCount(); ++c) {
        const QString title = QLatin1String(reading::TagTableModel::title(c));
        QAction* a = menu.addAction(title);
        a->setCheckable(true);
        a->setChecked(!m_hiddenColumns.contains(title));
        connect(a, &QAction::toggled, this, [this, title](bool on) { setColumnShown(title, on); });
    }
    menu.exec(grdUID->horizontalHeader()->mapToGlobal(at));
}

void TfrmModule::cbxStatsClick() {
    m_settings.writeInt(host::SettingsStore::kStatistics, cbxStats->isChecked() ? 1 : 0);
    applyStatisticsShown();
}

void TfrmModule::applyStatisticsShown() {
    const bool on = cbxStats->isChecked();
    m_tags->setStatisticsShown(on);
    if (on) {
        // Shown beside the ID, RSSI and LQI they describe (the model's order, which the export
        // and the log follow, stays as it is); DI, T1 and T2 follow them.
        QHeaderView* header = grdUID->horizontalHeader();
        for (int i = 0; i < reading::TagTableModel::kStatisticsColumns; ++i)
            header->moveSection(header->visualIndex(reading::TagTableModel::kColumns + i), 4 + i);
    }
    // The widths: the statistics columns' own and what DI, T1 and T2 are left (before the window
    // is shown, FormShow sets them).
    applyHiddenColumns();
    if (m_shown) FormResize();
    chartRssi->setVisible(on);
    cmbChartSpan->setVisible(on);
    if (on) updateChart(true);
}

int TfrmModule::statisticsColumnsWidth() const {
    if (!m_tags->statisticsShown()) return 0;
    int sum = 0;
    for (int i = 0; i < reading::TagTableModel::kStatisticsColumns; ++i)
        sum += grdUID->columnWidth(reading::TagTableModel::kColumns + i);
    return sum;
}

void TfrmModule::setStatisticsColumnWidths() {
    if (!m_tags->statisticsShown()) return;
    // Each column as wide as its title and its widest value, with the cell's margins: nothing is
    // ever cut, whatever the font.
    const QFontMetrics cells(grdUID->font());
    const QFontMetrics titles(grdUID->horizontalHeader()->font());
    for (int i = 0; i < reading::TagTableModel::kStatisticsColumns; ++i) {
        const int column = reading::TagTableModel::kColumns + i;
        const int width =
            std::max(titles.horizontalAdvance(QString::fromLatin1(reading::TagTableModel::title(column))) + 14,
                     cells.horizontalAdvance(QString::fromLatin1(kStatisticsSamples[i])) + 10);
        grdUID->setColumnWidth(column, width);
    }
}

void TfrmModule::spnQuietChange() {
    m_settings.writeInt(host::SettingsStore::kQuietSeconds, spnQuiet->value());
    tmrQuietTimer();
}

void TfrmModule::tmrQuietTimer() {
    m_tags->judgeQuiet(m_host->tickCount(), spnQuiet->value() * 1000);
    m_history.prune(m_env.now().toMSecsSinceEpoch());
    if (chartRssi->isVisible()) updateChart();
}

QByteArray TfrmModule::chartTag() const {
    // The tag the technician picked; until then none, rather than one that changes with every
    // report.
    if (!m_clickedTag.isEmpty() && m_tags->findRow(m_clickedTag) >= 0) return m_clickedTag;
    return {};
}

void TfrmModule::updateChart(bool force) {
    const QByteArray tag = chartTag();
    const int row = m_tags->findRow(tag);
    // Redrawn when the tag or its samples changed, and every ten seconds for the sliding time axis.
    const int seen = row >= 0 ? m_tags->statistics(row).seen : -1;
    const std::uint32_t tick = m_host->tickCount();
    const std::uint64_t dropped = m_history.dropped();
    const qint64 wallNow = m_env.now().toMSecsSinceEpoch();
    // ... and when its oldest sample leaves the span.
    if (!force && tag == m_chartShownTag && seen == m_chartShownSeen && dropped == m_chartShownDropped &&
        tick - m_chartShownTick < 10000 && wallNow < m_chartShownUntil)
        return;
    m_chartShownTag = tag;
    m_chartShownSeen = seen;
    m_chartShownDropped = dropped;
    m_chartShownTick = tick;
    const int minutes = cmbChartSpan->currentData().toInt();
    const qint64 spanMs = qint64(minutes) * 60 * 1000;
    const qint64 now = wallNow;
    const QList<QPointF> points = row >= 0 ? m_history.series(row, now - spanMs) : QList<QPointF>();
    m_chartShownUntil = points.isEmpty() ? std::numeric_limits<qint64>::max() : qint64(points.first().x()) + spanMs;
    m_rssiSeries->replace(points);
    // A lone sample is a point; a line needs two.
    m_rssiSeries->setPointsVisible(points.size() == 1);
    QChart* chart = chartRssi->chart();
    const auto axes = chart->axes();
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
    const QString span = minutes == 1 ? QStringLiteral("minute") : QStringLiteral("%1 minutes").arg(minutes);
    QString title = QStringLiteral("RSSI: click a tag in the table");
    if (row >= 0 && !points.isEmpty())
        title = QStringLiteral("RSSI of %1, last %2").arg(QString::fromLatin1(tag), span);
    else if (row >= 0)
        title = QStringLiteral("RSSI of %1: not heard in the last %2 (last heard %3)")
                    .arg(QString::fromLatin1(tag), span,
                         QString::fromLatin1(m_tags->cell(row, reading::TagTableModel::kColumns + 5)));
    chart->setTitle(title);
}

QString TfrmModule::selectedRowsText() const {
    QModelIndexList rows = grdUID->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString out;
    for (const QModelIndex& i : rows) {
        QStringList cells;
        for (int c = 0; c < m_tags->columnCount(); ++c) cells << QString::fromLatin1(m_tags->cell(tagRow(i), c));
        out += cells.join(u'\t') + u'\n';
    }
    return out;
}

QByteArray TfrmModule::tableCsv() const {
    // The columns shown (those hidden from the titles' menu stay out), in the model's order.
    QList<int> columns;
    for (int c = 0; c < m_tags->columnCount(); ++c)
        if (!grdUID->isColumnHidden(c)) columns << c;
    QList<QByteArray> titles;
    for (int c : columns) titles << reading::TagTableModel::title(c);
    QByteArray out = reading::CsvRecord(titles);
    for (int r = 0; r < m_tags->rows(); ++r) {
        QList<QByteArray> cells;
        for (int c : columns) cells << m_tags->exportCell(r, c);
        out += reading::CsvRecord(cells);
    }
    return out;
}

void TfrmModule::btnExportCsvClick() {
    const QString suggested =
        QDir(m_env.homeDir)
            .filePath(QStringLiteral("QuaviTags-%1.csv").arg(m_env.now().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    // One dialog at a time; the table is written as it stands when a name has been chosen.
    btnExportCsv->setEnabled(false);
    m_env.saveLater({QStringLiteral("Export the tag table"), suggested, QStringLiteral("CSV (*.csv)"),
                     QStringLiteral("csv"), QStringLiteral("dlgExport")},
                    [this](const QString& path) {
                        btnExportCsv->setEnabled(true);
                        if (!path.isEmpty()) exportCsvTo(path);
                    });
}

void TfrmModule::exportCsvTo(const QString& path) {
    QSaveFile file(path);
    const QByteArray csv = tableCsv();
    errno = 0;
    const bool written = file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size() && file.commit();
    if (!written) {
        // The system's word for it (a full disk says "No space left on device").
        const int error = errno;
        QString why = file.errorString();
        if ((why.isEmpty() || why == QStringLiteral("Unknown error")) && error != 0)
            why = QString::fromLocal8Bit(std::strerror(error));
        m_host->sound(host::tones::kFailure);
        m_env.notice(QStringLiteral("Can not write %1: %2").arg(path, why));
    }
}

} // namespace app
