// The tag table alone: entering one report with N rows present, the model alone and with the
// view that shows it (offscreen), as the read loop does (enter, select, scroll, DI).
#include "reading/tag_table_model.h"

#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>

namespace {
// Sixteen digits, padded with zeros on the left: uid(0) is 0000000010000001.
QByteArray uid(int i) { return QByteArray::number(10000001 + i).rightJustified(16, '0'); }

// Enters a different UID each time; the measured loops then reuse these same UIDs, so they enter
// tags already present.
void fill(reading::TagTableModel& m, int rows) {
    for (int i = 0; i < rows; ++i) m.enter(uid(i), 1, 2, "-", "-");
}

void BM_EnterModel(benchmark::State& state) {
    const int rows = int(state.range(0));
    reading::TagTableModel m;
    fill(m, rows);
    int i = 0;
    for (auto _ : state) {
        const int r = m.enter(uid(i), 90, 60, "25.28", "-5.00");
        m.setDi(r, "[BAT=07][SW]");
        benchmark::DoNotOptimize(r);
        // 7919 shares no factor with the row counts used, so the loop jumps about the table and
        // reaches every row before it repeats one: with 10 rows it goes 0, 9, 8, 7 and so on.
        i = (i + 7919) % rows;
    }
}

void BM_EnterWithView(benchmark::State& state) {
    const int rows = int(state.range(0));
    reading::TagTableModel m;
    fill(m, rows);
    QTableView view;
    view.setModel(&m);
    view.resize(513, 550);
    view.show();
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        const int r = m.enter(uid(i), 90, 60, "25.28", "-5.00");
        view.selectRow(r);
        view.scrollTo(m.index(r, 0));
        m.setDi(r, "[BAT=07][SW]");
        // Inside the timed loop, so that the work the view has put off to the event loop is
        // measured too.
        QCoreApplication::processEvents();
        i = (i + 7919) % rows;
    }
}
} // namespace

BENCHMARK(BM_EnterModel)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnterWithView)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform when constructed; a platform set by
    // the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
