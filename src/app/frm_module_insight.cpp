// Tag insight beyond the table's seven columns: per-tag statistics, quiet tags, the chart of
// one tag's RSSI over the last ten minutes, and the table's export as CSV.
#include "app/frm_module.h"
#include "app/rssi_chart.h"
#include "app/table_tools.h"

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
// The widest value each statistics column holds: a count of reports, RSSI values, a time.
const char* const kStatisticsSamples[reading::TagTableModel::kStatisticsColumns] = {"99999999", "255",      "255.0",
                                                                                    "255",      "00:00:00", "00:00:00"};
} // namespace

void TfrmModule::buildTagInsight(QWidget* parent, QBoxLayout* column) {
    // The RSSI chart of the clicked tag (hidden until the statistics are shown).
    m_chart = std::make_unique<RssiChart>(parent, *m_tags, *m_host, m_env.now);
    column->addWidget(m_chart->widget());
    m_tools = new TableTools(*m_tags, *m_view, *grdUID, m_settings, *m_host, m_env);
    column->addWidget(m_tools->build(parent, *m_chart,
                                     TableTools::Handlers{[this] { applyStatisticsShown(); },
                                                          [this] { tmrQuietTimer(); }, [this] { btnMonitorClick(); }}));

    tmrQuiet = new QTimer(this);
    tmrQuiet->setObjectName(QStringLiteral("tmrQuiet"));
    tmrQuiet->setInterval(1000);
    connect(tmrQuiet, &QTimer::timeout, this, &TfrmModule::tmrQuietTimer);
    tmrQuiet->start();
}

void TfrmModule::readInsightSettings() {
    m_tools->readSettings();
    applyStatisticsShown();
}

void TfrmModule::applyStatisticsShown() {
    const bool on = m_tools->statisticsShown();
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
    m_tools->applyHiddenColumns();
    if (m_shown) FormResize();
    m_chart->setShown(on);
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

void TfrmModule::tmrQuietTimer() {
    m_tags->judgeQuiet(m_host->tickCount(), m_tools->quietMs());
    m_chart->tick();
}

QByteArray TfrmModule::chartTag() const { return m_chart->tag(); }

const reading::RssiHistory& TfrmModule::rssiHistory() const { return m_chart->history(); }

} // namespace app
