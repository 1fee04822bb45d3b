/*
 * Shows a frame log and an event log on the two tabs of one window and keeps both lists current.
 * Frames are pulled: a timer lets the frames model catch up with its log, however fast frames
 * arrive. Events are pushed: eventsChanged() has to be called after the event log changes, and it
 * also renews the counts and the tab's caption. The logs are held by reference, so both must
 * outlive the window. m_paused stops the timer's work, and m_follow decides whether the frame list
 * moves to its end after each catch-up.
 */
#include "app/frm_monitor.h"

#include "ui/controls.h"
#include "ui/keyboard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

// The two page builders create the widgets that the connections below use, so both run before any
// connect.
TfrmMonitor::TfrmMonitor(session::FrameLog& frames, session::EventLog& events, SaveDialog saveDialog,
                         std::function<void()> acknowledged, QWidget* parent)
    : QWidget(parent, Qt::Window), m_frames(frames), m_events(events), m_saveDialog(std::move(saveDialog)),
      m_acknowledged(std::move(acknowledged)) {
    setObjectName(QStringLiteral("frmMonitor"));
    setWindowTitle(QStringLiteral("Monitor"));
    resize(900, 520);
    const QFont font = ui::pixelFont(ui::kWindowFont, 11, false);
    setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    pcMonitor = new QTabWidget(this);
    pcMonitor->setObjectName(QStringLiteral("pcMonitor"));
    layout->addWidget(pcMonitor);

    pcMonitor->addTab(buildFramesPage(), QStringLiteral("Frames"));
    // Events must stay the second tab, because eventsChanged() writes its count to tab index 1.
    pcMonitor->addTab(buildEventsPage(font), QStringLiteral("Events"));

    tmrMonitor = new QTimer(this);
    tmrMonitor->setObjectName(QStringLiteral("tmrMonitor"));
    tmrMonitor->setInterval(kRefreshMs);
    connect(tmrMonitor, &QTimer::timeout, this, &TfrmMonitor::tmrMonitorTimer);
    // The timer is not stopped when the window is hidden or paused; tmrMonitorTimer() returns
    // early instead.
    tmrMonitor->start();
    connect(btnMonitorPause, &QPushButton::clicked, this, &TfrmMonitor::btnMonitorPauseClick);
    connect(btnMonitorClear, &QPushButton::clicked, this, &TfrmMonitor::btnMonitorClearClick);
    connect(btnMonitorSave, &QPushButton::clicked, this, &TfrmMonitor::btnMonitorSaveClick);
    connect(btnAckEvents, &QPushButton::clicked, this, &TfrmMonitor::btnAckEventsClick);
    // Connected only after the kinds are filled in: the first item added changes the current
    // index, which would otherwise run the handler during construction.
    connect(cmbEventKind, &QComboBox::currentIndexChanged, this, &TfrmMonitor::cmbEventKindChange);
    // clicked comes from the user only; a setChecked() in code does not reach the handler, so such
    // a caller has to update the model itself.
    connect(cbxMonitorPolls, &QCheckBox::clicked, this, &TfrmMonitor::cbxMonitorPollsClick);
    connect(edMonitorFilter, &QLineEdit::textChanged, this, &TfrmMonitor::edMonitorFilterChange);
    // The list follows new frames while it is scrolled to its end; scrolled up, it stays.
    connect(grdFrames->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        // actionTriggered is emitted before the bar takes its new value, so the position is read
        // one turn of the event loop later. Rows being added do not emit it, so a growing list
        // cannot switch m_follow off by itself.
        QTimer::singleShot(0, this, [this] {
            const QScrollBar* bar = grdFrames->verticalScrollBar();
            // With a maximum of 40, value 40 keeps following and 39 stops it. A list too short to
            // scroll has 0 for both and follows.
            m_follow = bar->value() >= bar->maximum();
        });
    });
    m_framesModel->rebuild();
    // The events model already counts the log's rows when it is built; this call is needed for the
    // captions.
    eventsChanged();
    ui::MakeKeyboardReachable(this);
    ui::NameForScreenReaders(this);
}

// The frames' page: counts, filter, empty polls, Pause, Clear, Save…, and the list.
QWidget* TfrmMonitor::buildFramesPage() {
    auto* framesPage = new QWidget(pcMonitor);
    framesPage->setObjectName(QStringLiteral("tsFrames"));
    auto* fl = new QVBoxLayout(framesPage);
    auto* bar = new QHBoxLayout;
    lblMonitorCounts = new QLabel(framesPage);
    lblMonitorCounts->setObjectName(QStringLiteral("lblMonitorCounts"));
    // The stretch gives the label all spare width, which keeps the filter and the buttons at the
    // right edge.
    bar->addWidget(lblMonitorCounts, 1);
    edMonitorFilter = new QLineEdit(framesPage);
    edMonitorFilter->setObjectName(QStringLiteral("edMonitorFilter"));
    edMonitorFilter->setPlaceholderText(QStringLiteral("Filter"));
    edMonitorFilter->setClearButtonEnabled(true);
    edMonitorFilter->setToolTip(QStringLiteral("Only frames whose row holds this text"));
    bar->addWidget(edMonitorFilter);
    cbxMonitorPolls = new QCheckBox(QStringLiteral("Show empty polls"), framesPage);
    cbxMonitorPolls->setObjectName(QStringLiteral("cbxMonitorPolls"));
    bar->addWidget(cbxMonitorPolls);
    btnMonitorPause = new QPushButton(QStringLiteral("Pause"), framesPage);
    btnMonitorPause->setObjectName(QStringLiteral("btnMonitorPause"));
    btnMonitorPause->setToolTip(QStringLiteral("Hold the list still (frames are still kept)"));
    bar->addWidget(btnMonitorPause);
    btnMonitorClear = new QPushButton(QStringLiteral("Clear"), framesPage);
    btnMonitorClear->setObjectName(QStringLiteral("btnMonitorClear"));
    bar->addWidget(btnMonitorClear);
    btnMonitorSave = new QPushButton(QStringLiteral("Save\u2026"), framesPage);
    btnMonitorSave->setObjectName(QStringLiteral("btnMonitorSave"));
    btnMonitorSave->setToolTip(QStringLiteral("The listed frames as a text file, one per line, tab-separated"));
    bar->addWidget(btnMonitorSave);
    fl->addLayout(bar);
    m_framesModel = new FramesModel(m_frames, this);
    grdFrames = new QTableView(framesPage);
    grdFrames->setObjectName(QStringLiteral("grdFrames"));
    grdFrames->setModel(m_framesModel);
    grdFrames->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab moves on to the next control instead of walking through the cells.
    grdFrames->setTabKeyNavigation(false);
    grdFrames->verticalHeader()->hide();
    grdFrames->verticalHeader()->setDefaultSectionSize(18);
    grdFrames->setWordWrap(false);
    grdFrames->setFont(QFont(QStringLiteral("Liberation Mono"), 9));
    // The Meaning column takes what width is left, which is why only columns 0 to 3 are given one
    // below.
    grdFrames->horizontalHeader()->setStretchLastSection(true);
    // The widths are measured in the table's own font, so setFont() has to come before this line.
    const QFontMetrics metrics(grdFrames->font());
    const int pad = 12;
    grdFrames->setColumnWidth(0, metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + pad);
    grdFrames->setColumnWidth(1, metrics.horizontalAdvance(QStringLiteral("Dir")) + pad);
    // Room for 48 characters of frame text; a longer frame is cut short in its cell, since word
    // wrap is off.
    grdFrames->setColumnWidth(2, metrics.horizontalAdvance(QString(48, u'0')) + pad);
    grdFrames->setColumnWidth(3, metrics.horizontalAdvance(QStringLiteral("bad check")) + pad);
    fl->addWidget(grdFrames);
    return framesPage;
}

// The events' page: counts, the kind shown, the list, Acknowledge all.
QWidget* TfrmMonitor::buildEventsPage(const QFont& font) {
    auto* eventsPage = new QWidget(pcMonitor);
    eventsPage->setObjectName(QStringLiteral("tsEvents"));
    auto* el = new QVBoxLayout(eventsPage);
    auto* kindBar = new QHBoxLayout;
    lblEventCounts = new QLabel(eventsPage);
    lblEventCounts->setObjectName(QStringLiteral("lblEventCounts"));
    kindBar->addWidget(lblEventCounts, 1);
    cmbEventKind = new QComboBox(eventsPage);
    cmbEventKind->setObjectName(QStringLiteral("cmbEventKind"));
    cmbEventKind->setAccessibleName(QStringLiteral("Events of kind"));
    cmbEventKind->addItem(QStringLiteral("All events"));
    // These texts are compared whole and case-sensitively with the kind column, so each must be
    // spelled exactly as the events in the log spell it.
    for (const char* kind : {"Tamper", "DI change", "Tag command", "Port", "Open failed", "Log", "Batch", "Settings"})
        cmbEventKind->addItem(QString::fromLatin1(kind));
    kindBar->addWidget(cmbEventKind);
    el->addLayout(kindBar);
    m_eventsModel = new EventsModel(m_events, this);
    // The view reads through this proxy while the model behind it keeps every event. The proxy's
    // row count is therefore the number shown, and the log's size the number listed.
    m_eventsShown = new QSortFilterProxyModel(this);
    m_eventsShown->setSourceModel(m_eventsModel);
    // Column 1 holds the event's kind, the only column the kind filter looks at.
    m_eventsShown->setFilterKeyColumn(1);
    grdEvents = new QTableView(eventsPage);
    grdEvents->setObjectName(QStringLiteral("grdEvents"));
    grdEvents->setModel(m_eventsShown);
    grdEvents->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdEvents->setTabKeyNavigation(false); // Tab leaves the list; the arrows move in it
    grdEvents->verticalHeader()->hide();
    // One line a row, of a fixed height: an event added sizes nothing else (the details in full
    // are in the row's tooltip).
    grdEvents->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grdEvents->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 6);
    grdEvents->setWordWrap(false);
    grdEvents->horizontalHeader()->setStretchLastSection(true);
    grdEvents->setColumnWidth(0, QFontMetrics(font).horizontalAdvance(QStringLiteral("0000-00-00 00:00:00.000")) + 12);
    grdEvents->setColumnWidth(1, 100);
    el->addWidget(grdEvents);
    auto* ackBar = new QHBoxLayout;
    ackBar->addStretch(1);
    btnAckEvents = new QPushButton(QStringLiteral("Acknowledge all"), eventsPage);
    btnAckEvents->setObjectName(QStringLiteral("btnAckEvents"));
    ackBar->addWidget(btnAckEvents);
    el->addLayout(ackBar);
    return eventsPage;
}

// Builds the whole caption anew from the model, the log and the pause state, for example "1,200
// frames listed, 300 empty polls not listed (paused)". It must run after the model has changed,
// because the first number is the model's row count.
void TfrmMonitor::updateCounts() {
    const QLocale c(QLocale::English); // "2,500", as every caption of the window is English
    QString text = QStringLiteral("%1 frames listed").arg(c.toString(m_framesModel->rowCount()));
    // With the box checked, empty polls are among the rows the model may list, so this part would
    // be untrue.
    if (!cbxMonitorPolls->isChecked())
        text += QStringLiteral(", %1 empty polls not listed").arg(c.toString(qulonglong(m_frames.emptyPolls())));
    if (m_frames.dropped() > 0)
        text += QStringLiteral(", %1 older frames dropped").arg(c.toString(qulonglong(m_frames.dropped())));
    if (m_paused) text += QStringLiteral(" (paused)");
    lblMonitorCounts->setText(text);
}

void TfrmMonitor::tmrMonitorTimer() {
    // Minimized, frames are still kept; the list catches up when it is back.
    if (m_paused || !isVisible() || isMinimized()) return;
    // The order matters: the rows are added first, so that the scroll reaches the newest and the
    // caption counts them.
    m_framesModel->catchUp();
    if (m_follow) grdFrames->scrollToBottom();
    updateCounts();
}

void TfrmMonitor::btnMonitorPauseClick() {
    m_paused = !m_paused;
    btnMonitorPause->setText(m_paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // Resuming lists what came in meanwhile at once instead of at the next tick.
    if (!m_paused) m_framesModel->catchUp();
    updateCounts();
}

void TfrmMonitor::btnMonitorClearClick() {
    m_frames.clear();
    // The model holds numbers of log rows that are gone after clear(), so it must be rebuilt
    // before anything reads it again.
    m_framesModel->rebuild();
    updateCounts();
}

void TfrmMonitor::btnMonitorSaveClick() {
    // The dialog does not wait in place (a read run goes on meanwhile); one at a time. The rows
    // saved are those listed when a name has been chosen.
    btnMonitorSave->setEnabled(false);
    // The callback may run long after this method has returned and uses the window, so the window
    // must still exist when the dialog answers.
    m_saveDialog([this](const QString& path) {
        // Enabled again before the path is looked at, so a cancelled dialog frees the button too.
        btnMonitorSave->setEnabled(true);
        if (path.isEmpty()) return;
        // QSaveFile writes to a temporary file and puts it in place on commit(). If opening,
        // writing or committing fails, a file already at that path keeps its old content.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_framesModel->text()) < 0 || !file.commit())
            lblMonitorCounts->setText(QStringLiteral("Cannot save %1: %2").arg(path, file.errorString()));
    });
}

void TfrmMonitor::keyPressEvent(QKeyEvent* e) {
    // Escape closes the monitor, as it closes a dialog.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        // Closing only hides the window, as nothing here sets it to be deleted; showEvent() brings
        // the lists up to date when it is opened again.
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

// The timer adds no frames while the window is hidden, so the list is filled here rather than a
// tick later.
void TfrmMonitor::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    m_framesModel->catchUp();
    eventsChanged();
    // eventsChanged() does not scroll while the Events tab is behind the other one, so this makes
    // the event list start at its newest row.
    grdEvents->scrollToBottom();
}

void TfrmMonitor::cbxMonitorPollsClick() {
    m_framesModel->setShowEmptyPolls(cbxMonitorPolls->isChecked());
    updateCounts();
}

// Runs on every edit of the text, and each run tests all the rows the log still holds. Emptying
// the field lifts the text filter but not the one on empty polls.
void TfrmMonitor::edMonitorFilterChange() {
    m_framesModel->setFilter(edMonitorFilter->text());
    updateCounts();
}

// The log is marked first, then the view is told to redraw, then the counts are renewed, and the
// owner hears of it last. The call goes to the log and not to the filtered list, so kinds that are
// not shown are acknowledged too.
void TfrmMonitor::btnAckEventsClick() {
    m_events.acknowledgeAll();
    m_eventsModel->acknowledged();
    eventsChanged();
    if (m_acknowledged) m_acknowledged();
}

void TfrmMonitor::cmbEventKindChange() {
    // Index 0 is "All events" and -1 means no choice; both give an empty kind and so no filter.
    const QString kind = cmbEventKind->currentIndex() <= 0 ? QString() : cmbEventKind->currentText();
    // The anchors make the match a whole one: "Port" becomes "^Port$" and leaves out a kind that
    // merely contains the word. An empty expression matches every row.
    m_eventsShown->setFilterRegularExpression(
        kind.isEmpty() ? QRegularExpression()
                       : QRegularExpression(QStringLiteral("^%1$").arg(QRegularExpression::escape(kind))));
    grdEvents->scrollToBottom();
    eventsChanged(); // the counts say what is shown
}

void TfrmMonitor::eventsChanged() {
    // The newest followed only while the list is at its bottom: a user scrolled back to read an
    // older event stays there while alarms keep coming.
    const QScrollBar* bar = grdEvents->verticalScrollBar();
    // Measured before the model catches up, because new rows raise the maximum. A bar at 100 of
    // 100 would then stand at 100 of 101 and look scrolled back.
    const bool atBottom = bar->value() >= bar->maximum();
    // Must come before the counts: the log's size is already the new one, while the proxy's row
    // count follows only once the model has caught up.
    m_eventsModel->catchUp();
    if (grdEvents->isVisible() && atBottom) grdEvents->scrollToBottom();
    const int waiting = m_events.unacknowledged();
    // The number on the tab can be read from the Frames page as well.
    pcMonitor->setTabText(1, waiting > 0 ? QStringLiteral("Events (%1)").arg(waiting) : QStringLiteral("Events"));
    const QLocale c(QLocale::English);
    const qulonglong listed = m_events.rows().size();
    const qulonglong shown = qulonglong(m_eventsShown->rowCount());
    // The longer wording appears only when the filter hides something, as in "12 shown of 2,500
    // events, 3 to acknowledge".
    QString counts = shown == listed
                         ? QStringLiteral("%1 events, %2 to acknowledge").arg(c.toString(listed), c.toString(waiting))
                         : QStringLiteral("%1 shown of %2 events, %3 to acknowledge")
                               .arg(c.toString(shown), c.toString(listed), c.toString(waiting));
    if (m_events.dropped() > 0)
        counts +=
            QStringLiteral("; %1 older events dropped (the last %2 are kept)")
                .arg(c.toString(qulonglong(m_events.dropped())), c.toString(qulonglong(session::EventLog::kBound)));
    lblEventCounts->setText(counts);
}

} // namespace app
