/*
 * Builds the reader's settings page in code and turns its clicks into commands. The button
 * handlers read the controls' present values, make a command and pass it to m_exec, which also
 * gives access to the last reply. The sliders send nothing themselves: they update the captions
 * and the hidden gain fields. Two longer jobs run inside a click handler: the relay loop, steered
 * by m_relayTag and m_loopActive, and the applying of a profile, which shows it on the page, runs
 * its steps one by one and reports each outcome.
 */
#include "reader/reader_page.h"

#include "host/host.h"
#include "link/frame_codec.h"
#include "link/line_setting.h"
#include "session/command_runner.h"
#include "session/reader_commands.h"
#include "session/reader_runs.h"
#include "session/reader_session.h"
#include "session/reader_view.h"
#include "ui/controls.h"
#include "ui/mouse_check_box.h"
#include "ui/panel.h"
#include "ui/shape.h"

#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// A click does not take the focus, so the keyboard stays with the field or list that had it.
QPushButton* button(QWidget* parent, const char* name, const QString& caption, int x, int y, int w = 225, int h = 32) {
    auto* b = ui::place<QPushButton>(parent, name, x, y, w, h, caption);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QComboBox* list(QWidget* parent, const char* name, const QStringList& items, int index, int x, int y) {
    auto* c = ui::place<QComboBox>(parent, name, x, y, 228, 32);
    c->addItems(items);
    c->setCurrentIndex(index);
    return c;
}
} // namespace

ReaderPage::ReaderPage(QWidget* page, session::CommandRunner& exec) : QObject(page), m_exec(exec) {
    setObjectName(QStringLiteral("ReaderPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Creates pnlSetReader, which the next line passes on, so it must come first.
    buildCommands(page);
    buildLevels(pnlSetReader);
    column->addWidget(pnlSetReader, 1);
    buildRelay(page);
    column->addWidget(Panel3);
    // Comes last because it connects the widgets made above, and so that no handler runs for
    // values set while building. The hidden gain fields therefore stand at 0 until
    // sbGainLevelChange() first runs.
    connectHandlers();
}

// The reader's commands: reset, initial, version, serial number, ID, baud rate, auto send, net.
void ReaderPage::buildCommands(QWidget* page) {
    pnlSetReader = new QWidget(page);
    pnlSetReader->setObjectName(QStringLiteral("pnlSetReader"));
    QWidget* p = pnlSetReader;
    btnReset = button(p, "btnReset", QStringLiteral("Reader &Reset"), 4, 4, 114);
    btnInitial = button(p, "btnInitial", QStringLiteral("Reader &Initial"), 118, 4, 114);
    btnGetVersion = button(p, "btnGetVersion", QStringLiteral("Get Version"), 236, 4);
    btnGetSN = button(p, "btnGetSN", QStringLiteral("Get Reader S/N"), 4, 38, 228);
    btnGetID = button(p, "btnGetID", QStringLiteral("Get Reader ID"), 236, 38);
    edID = ui::place<QLineEdit>(p, "edID", 4, 72, 228, 32, QStringLiteral("0001"));
    edID->setMaxLength(4);
    // A command frame carries printable ASCII only.
    edID->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\x20-\\x7E]{0,4}")), edID));
    edID->setAlignment(Qt::AlignCenter);
    btnSetID = button(p, "btnSetID", QStringLiteral("Set Reader ID"), 236, 72);
    // The position in the list is what setBaudrate() sends, in hex, so position 3 goes out as
    // "Y3". Only the first kReaderLineSettings entries are offered, and sorting or filtering them
    // here would change what each one sends.
    cmbBaudRate = list(p, "cmbBaudRate", LineSettings().mid(0, kReaderLineSettings), kDefaultLineSetting, 4, 106);
    btnSetBaudrate = button(p, "btnSetBaudrate", QStringLiteral("Set Baudrate"), 236, 106);
    cmbAutoSend = list(p, "cmbAutoSend",
                       {QStringLiteral("Mode #0 NONE"), QStringLiteral("Mode #1 BCC"), QStringLiteral("Mode #2 ID"),
                        QStringLiteral("Mode #3 ASCII"), QStringLiteral("Mode #4 OFF")},
                       3, 4, 140);
    btnAutoSend = button(p, "btnAutoSend", QStringLiteral("Set Auto Send"), 236, 140);
    // The position is the code sent here too: RS232 at position 2 goes out as "M2", so an entry
    // added in the middle would shift the codes of those after it.
    cmbNet = list(p, "cmbNet",
                  {QStringLiteral("ALL"), QStringLiteral("NET"), QStringLiteral("RS232"), QStringLiteral("RS485")}, 0,
                  4, 174);
    btnSetNet = button(p, "btnSetNet", QStringLiteral("Set Net Port"), 236, 174);
    // Each list said by what it sets, not by the choice it shows.
    cmbBaudRate->setAccessibleName(QStringLiteral("Reader baud rate"));
    cmbAutoSend->setAccessibleName(QStringLiteral("Auto Send mode"));
    cmbNet->setAccessibleName(QStringLiteral("Net port"));
}

// The levels (RSSI, gain, relay ON time) and the profiles; the gain fields, never shown.
void ReaderPage::buildLevels(QWidget* p) {
    pnSetRSSI = ui::makeValuePanel(p, "pnSetRSSI", QStringLiteral("0"));
    pnSetRSSI->setGeometry(4, 208, 56, 32);
    // The upper end, 250, fits the two hex digits of the command: it is sent as "NFA".
    sbSetRSSI = ui::makeScrollBar(p, "sbSetRSSI", 0, 250, 0, 10);
    sbSetRSSI->setGeometry(62, 211, 170, 26);
    sbSetRSSI->setAccessibleName(QStringLiteral("RSSI level"));
    btnSetRSSI = button(p, "btnSetRSSI", QStringLiteral("Set RSSI Level"), 236, 208);
    pnlGainLevel = ui::makeValuePanel(p, "pnlGainLevel", QStringLiteral("7"));
    pnlGainLevel->setGeometry(4, 242, 56, 32);
    sbGainLevel = ui::makeScrollBar(p, "sbGainLevel", 1, 7, 7, 1);
    sbGainLevel->setGeometry(62, 245, 170, 26);
    butSetGainLevel = button(p, "butSetGainLevel", QStringLiteral("Set Gain Level"), 236, 242);
    cbxRelayOnTime = new ui::MouseCheckBox(p, "cbxRelayOnTime",
                                           QStringLiteral("Relay ON Mode (Receive Tag Auto ON)(For 1N)(V0209)"));
    cbxRelayOnTime->setGeometry(4, 278, 457, 28);
    cbxRelayOnTime->setFocusPolicy(Qt::NoFocus);
    pnlRelayOnTime = ui::makeValuePanel(p, "pnlRelayOnTime", QStringLiteral("1"));
    pnlRelayOnTime->setGeometry(4, 310, 56, 32);
    // 999 s becomes 9990 tenths, 2706 in hex, which fits the command's four digits.
    sbRelayOnTime = ui::makeScrollBar(p, "sbRelayOnTime", 0, 999, 1, 10);
    sbRelayOnTime->setGeometry(62, 313, 170, 26);
    btnRelayOnTime = button(p, "btnRelayOnTime", QStringLiteral("Set Relay ON Time (sec)"), 236, 310);
    btnSaveProfile = button(p, "btnSaveProfile", QStringLiteral("Save profile\u2026"), 4, 350, 228);
    btnSaveProfile->setToolTip(QStringLiteral("The settings this page holds (not the reader ID) to a profile file"));
    btnApplyProfile = button(p, "btnApplyProfile", QStringLiteral("Apply profile\u2026"), 236, 350);
    btnApplyProfile->setToolTip(QStringLiteral("A profile's settings to the reader, the baud rate last"));

    // The gain fields between the level step and the gain command; never shown.
    btnSetGain = button(p, "btnSetGain", QStringLiteral("Set GAIN"), 236, 350);
    btnGetGAIN = button(p, "btnGetGAIN", QStringLiteral("Get GAIN"), 236, 384);
    // These three hold the state behind the level: sbGainLevelChange() writes them and
    // btnSetGainClick() reads them. Their ranges must cover each row of the gain table, as
    // setValue() would cut a larger number without a word.
    sbSetGain1 = ui::makeScrollBar(p, "sbSetGain1", 0, 3, 0, 1);
    sbSetGain2 = ui::makeScrollBar(p, "sbSetGain2", 0, 7, 0, 1);
    sbSetGain3 = ui::makeScrollBar(p, "sbSetGain3", 0, 7, 0, 1);
    for (QWidget* hidden : std::initializer_list<QWidget*>{btnSetGain, btnGetGAIN, sbSetGain1, sbSetGain2, sbSetGain3})
        hidden->hide();
}

// Relay ON/OFF with the two outputs, and the four inputs' lamps.
void ReaderPage::buildRelay(QWidget* page) {
    Panel3 = new QWidget(page);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFixedHeight(80);
    btnRelay = button(Panel3, "btnRelay", QStringLiteral("Set Relay ON/OFF"), 4, 6, 200);
    cbxDO01 = new ui::MouseCheckBox(Panel3, "cbxDO01", QStringLiteral("DO1"));
    cbxDO01->setGeometry(10, 44, 80, 28);
    cbxDO02 = new ui::MouseCheckBox(Panel3, "cbxDO02", QStringLiteral("DO2"));
    cbxDO02->setGeometry(100, 44, 80, 28);
    for (int i = 0; i < 4; ++i) {
        const QByteArray shape = "ShapeDI" + QByteArray::number(i + 1);
        const QByteArray label = "lblDI0" + QByteArray::number(i + 1);
        // Array positions count from 0, names and captions from 1: ShapeDI[0] is the lamp
        // "ShapeDI1" above the label "DI1".
        ShapeDI[static_cast<std::size_t>(i)] = new ui::Shape(Panel3, shape.constData(), Qt::white);
        ShapeDI[static_cast<std::size_t>(i)]->setGeometry(230 + i * 58, 6, 34, 34);
        auto* l =
            ui::place<QLabel>(Panel3, label.constData(), 222 + i * 58, 44, 50, 26, QStringLiteral("DI%1").arg(i + 1));
        l->setAlignment(Qt::AlignCenter);
    }
}

void ReaderPage::connectHandlers() {
    connect(btnReset, &QPushButton::clicked, this, &ReaderPage::btnResetClick);
    connect(btnInitial, &QPushButton::clicked, this, &ReaderPage::btnInitialClick);
    connect(btnGetVersion, &QPushButton::clicked, this, &ReaderPage::btnGetVersionClick);
    connect(btnGetSN, &QPushButton::clicked, this, &ReaderPage::btnGetSNClick);
    connect(btnGetID, &QPushButton::clicked, this, &ReaderPage::btnGetIDClick);
    connect(btnSetID, &QPushButton::clicked, this, &ReaderPage::btnSetIDClick);
    connect(btnSetBaudrate, &QPushButton::clicked, this, &ReaderPage::btnSetBaudrateClick);
    connect(btnAutoSend, &QPushButton::clicked, this, &ReaderPage::btnAutoSendClick);
    connect(btnSetNet, &QPushButton::clicked, this, &ReaderPage::btnSetNetClick);
    connect(btnSetRSSI, &QPushButton::clicked, this, &ReaderPage::btnSetRSSIClick);
    connect(btnRelayOnTime, &QPushButton::clicked, this, &ReaderPage::btnRelayOnTimeClick);
    // The boxes are tied to mouseUp and not to toggled, which setChecked() in showProfile() would
    // fire as well. This one sends the same command as the button, with the time and the mode
    // together.
    connect(cbxRelayOnTime, &ui::MouseCheckBox::mouseUp, this, &ReaderPage::btnRelayOnTimeClick);
    connect(butSetGainLevel, &QPushButton::clicked, this, &ReaderPage::butSetGainLevelClick);
    connect(btnSetGain, &QPushButton::clicked, this, &ReaderPage::btnSetGainClick);
    // valueChanged comes for changes made in code as well, so showProfile() need not set the
    // captions itself. Setting a slider to the value it already has gives no signal.
    connect(sbSetRSSI, &QScrollBar::valueChanged, this, &ReaderPage::sbSetRSSIChange);
    connect(sbRelayOnTime, &QScrollBar::valueChanged, this, &ReaderPage::sbRelayOnTimeChange);
    connect(sbGainLevel, &QScrollBar::valueChanged, this, &ReaderPage::sbGainLevelChange);
    connect(btnRelay, &QPushButton::clicked, this, &ReaderPage::btnRelayClick);
    connect(btnSaveProfile, &QPushButton::clicked, this, &ReaderPage::btnSaveProfileClick);
    connect(btnApplyProfile, &QPushButton::clicked, this, &ReaderPage::btnApplyProfileClick);
    connect(cbxDO01, &ui::MouseCheckBox::mouseUp, this, &ReaderPage::cbxDO01MouseUp);
    connect(cbxDO02, &ui::MouseCheckBox::mouseUp, this, &ReaderPage::cbxDO02MouseUp);
}

// Replaces the list and takes no ownership; the widgets must outlive a running relay loop. A
// change while the loop runs would leave the former widgets disabled, since restoreAfterRelay()
// goes through the new list.
void ReaderPage::setLockedWhileRelay(std::initializer_list<QWidget*> widgets) { m_lockedWhileRelay = widgets; }

void ReaderPage::btnResetClick() { m_exec.ExecuteCommand(reader::kReset); }
void ReaderPage::btnInitialClick() { m_exec.ExecuteCommand(reader::kInitial); }
void ReaderPage::btnGetVersionClick() { m_exec.ExecuteCommand(reader::kVersion); }
void ReaderPage::btnGetSNClick() { m_exec.ExecuteCommand(reader::kSerialNumber); }

void ReaderPage::btnGetIDClick() {
    m_exec.ExecuteCommand(reader::kReaderId);
    // The frame length alone decides: STX, "T", four ID characters, two check digits, CR.
    const session::Reply& reply = m_exec.reader().lastReply();
    // Counted from 1, STX is character 1, "T" is 2 and the ID is 3 to 6, hence the start at 3 and
    // the need for at least 6 characters. A reply of another length leaves the field as it was.
    if (reply.received == 9 && reply.frame.size() >= 6)
        edID->setText(QString::fromLatin1(FramePart(reply.frame, 3, 4)));
}

void ReaderPage::btnSetIDClick() { m_exec.ExecuteCommand(reader::setReaderId(edID->text().toLatin1())); }
void ReaderPage::btnSetBaudrateClick() { m_exec.ExecuteCommand(reader::setBaudrate(cmbBaudRate->currentIndex())); }
void ReaderPage::btnAutoSendClick() { m_exec.ExecuteCommand(reader::autoSend(cmbAutoSend->currentIndex())); }
void ReaderPage::btnSetNetClick() { m_exec.ExecuteCommand(reader::netPort(cmbNet->currentIndex())); }
void ReaderPage::btnSetRSSIClick() { m_exec.ExecuteCommand(reader::rssiLevel(sbSetRSSI->value())); }

void ReaderPage::btnRelayOnTimeClick() {
    session::SetRelayOnTime(m_exec, sbRelayOnTime->value(), cbxRelayOnTime->isChecked());
}

void ReaderPage::sbSetRSSIChange() { pnSetRSSI->setCaption(QString::number(sbSetRSSI->value())); }
void ReaderPage::sbRelayOnTimeChange() { pnlRelayOnTime->setCaption(QString::number(sbRelayOnTime->value())); }

void ReaderPage::sbGainLevelChange() {
    pnlGainLevel->setCaption(QString::number(sbGainLevel->value()));
    // Level 4, for example, looks up the row {0, 3, 7}. The fields are only filled here; nothing
    // is sent yet.
    const reader::GainFields g = reader::gainForLevel(sbGainLevel->value());
    sbSetGain1->setValue(g.gain1);
    sbSetGain2->setValue(g.gain2);
    sbSetGain3->setValue(g.gain3);
}

void ReaderPage::butSetGainLevelClick() {
    // Called directly because the slider may not have moved yet: the fields would then still hold
    // 0 and not the values of the level shown, which is 7 at the start.
    sbGainLevelChange();
    btnSetGainClick();
}

void ReaderPage::btnSetGainClick() {
    session::SetGain(m_exec, {sbSetGain1->value(), sbSetGain2->value(), sbSetGain3->value()});
}

// ---------------------------------------------------------------------------------------------
// Outputs, inputs and the relay loop

void ReaderPage::showInputs(const std::array<bool, 4>& on) {
    for (std::size_t i = 0; i < 4; ++i) ShapeDI[i]->setBrushColor(on[i] ? Qt::yellow : Qt::white);
}

// Common to both output boxes, number being 1 or 2. Without a reply the lamps keep their colours,
// and the box is not set back.
void ReaderPage::outputMouseUp(QCheckBox* box, int number) {
    // While the relay loop runs (until it has closed the port), it sends the box's state itself.
    if (m_relayTag != 0 || m_loopActive) return;
    // Lamps change only with a reply to read them from.
    if (m_exec.ExecuteCommand(reader::output(number, box->isChecked())) == 1)
        showInputs(reader::inputStates(m_exec.reader().lastReply().frame));
}

void ReaderPage::cbxDO01MouseUp() { outputMouseUp(cbxDO01, 1); }
void ReaderPage::cbxDO02MouseUp() { outputMouseUp(cbxDO02, 2); }

// m_relayTag is 1 only while runRelayLoop() is still at work further down the call stack. One
// button therefore has three answers: stop the running loop, ignore the click while that loop
// finishes, or start a new one.
void ReaderPage::btnRelayClick() {
    if (m_relayTag == 1) {
        // The stop request; the loop ends at its next test and restores the controls then.
        m_relayTag = 0;
        btnRelay->setText(QStringLiteral("Set Relay ON/OFF"));
        return;
    }
    if (m_loopActive) return; // a stopped loop is still finishing its pass
    runRelayLoop();
}

// Returns only when the loop has ended. The two flags fall at different times: a stop click sets
// m_relayTag to 0 at once, while m_loopActive stays true until the controls are given back, which
// keeps a second loop from starting inside the first.
void ReaderPage::runRelayLoop() {
    m_relayTag = 1;
    m_loopActive = true;
    btnRelay->setText(QStringLiteral("Stop"));
    // Keeps the settings on this panel from being sent while the loop runs. Panel3 stays enabled,
    // since it holds the Stop button and the two output boxes whose state the loop reads.
    pnlSetReader->setEnabled(false);
    for (QWidget* w : m_lockedWhileRelay) w->setEnabled(false);

    // A failed open shows no message and sounds no tone; its reason goes to the status tooltip and
    // standard error.
    session::RunRelayLoop(
        m_exec, [this] { return m_relayTag == 1; },
        [this](int number) { return (number == 1 ? cbxDO01 : cbxDO02)->isChecked(); },
        [this](const session::InputStates& on) { showInputs(on); });
    // Needed also when the loop ends without a stop click, as after a failed open: the tag is then
    // still 1 and the button still says Stop.
    restoreAfterRelay();
}

// Enables each listed widget whatever its state was before the loop, so one that must stay
// disabled does not belong in the list.
void ReaderPage::restoreAfterRelay() {
    m_relayTag = 0;
    m_loopActive = false;
    btnRelay->setText(QStringLiteral("Set Relay ON/OFF"));
    pnlSetReader->setEnabled(true);
    for (QWidget* w : m_lockedWhileRelay) w->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Reader profiles

session::ReaderProfile ReaderPage::profile() const {
    // Lists are held as positions, not texts. The values come from the controls and not from the
    // reader, so a setting that was chosen but not sent is included as well.
    session::ReaderProfile p;
    p.autoSend = cmbAutoSend->currentIndex();
    p.hostPort = cmbNet->currentIndex();
    p.rssiLevel = sbSetRSSI->value();
    p.gainLevel = sbGainLevel->value();
    p.relayOnMode = cbxRelayOnTime->isChecked();
    p.relayOnTime = sbRelayOnTime->value();
    p.output1 = cbxDO01->isChecked();
    p.output2 = cbxDO02->isChecked();
    p.baudRate = cmbBaudRate->currentIndex();
    return p;
}

// Only the page changes here; no command is sent. Setting the level slider to a new value also
// fills the hidden gain fields, through sbGainLevelChange().
void ReaderPage::showProfile(const session::ReaderProfile& p) {
    cmbAutoSend->setCurrentIndex(p.autoSend);
    cmbNet->setCurrentIndex(p.hostPort);
    sbSetRSSI->setValue(p.rssiLevel);
    sbGainLevel->setValue(p.gainLevel);
    cbxRelayOnTime->setChecked(p.relayOnMode);
    sbRelayOnTime->setValue(p.relayOnTime);
    cbxDO01->setChecked(p.output1);
    cbxDO02->setChecked(p.output2);
    cmbBaudRate->setCurrentIndex(p.baudRate);
}

void ReaderPage::btnSaveProfileClick() {
    // The dialog is a function set from outside. When none is set the path is empty and the click
    // does nothing, just as after a dialog that gave no path.
    const QString path = saveProfileDialog ? saveProfileDialog(QStringLiteral("reader-profile.ini")) : QString();
    if (path.isEmpty()) return;
    QString error;
    if (session::SaveReaderProfile(path, profile(), &error))
        m_exec.view().showStatus(QStringLiteral("Profile saved"));
    else
        QMessageBox::warning(pnlSetReader->window(), QStringLiteral("Save profile"), error);
}

// Returns one pair for each step that ran, in order, so after a cancel the result is the first
// part of the steps and shorter than the whole.
QList<std::pair<session::ProfileStep, bool>> ReaderPage::applyProfile(const session::ReaderProfile& p) {
    // Taken before showProfile() overwrites the list, for going back at the end.
    const int baudBefore = cmbBaudRate->currentIndex();
    showProfile(p);
    const QList<session::ProfileStep> steps = session::ProfileSteps(p);
    // Cancel stops before the next step (a silent reader takes about 25 s for all of them). Without
    // a parent: the window is disabled during each command, and Cancel must stay live throughout
    // (a click during a step is taken, and said, not dropped).
    QProgressDialog progress(QStringLiteral("Applying the profile\u2026"), QStringLiteral("Cancel"), 0,
                             int(steps.size()));
    progress.setObjectName(QStringLiteral("dlgProfileProgress"));
    progress.setWindowTitle(QStringLiteral("Apply profile"));
    bool cancelled = false;
    // The flag is tested only between steps, so the step under way finishes and its outcome is
    // still added to results.
    ui::CancelAfterCurrentStep(progress, &cancelled, QStringLiteral("Cancelling after the current setting\u2026"));
    QList<std::pair<session::ProfileStep, bool>> results;
    // The steps go out on one open, locked port.
    const session::ReaderSession::Hold hold(m_exec.reader());
    for (int i = 0; i < steps.size() && !cancelled; ++i) {
        progress.setLabelText(QStringLiteral("%1: %2").arg(steps[i].name, steps[i].value));
        progress.setValue(i);
        results.append({steps[i], steps[i].run(m_exec)});
    }
    progress.setValue(int(steps.size()));
    int failed = 0;
    for (const auto& r : results) failed += r.second ? 0 : 1;
    // With 8 steps, a cancel during the fifth and one of those five unanswered, failed is 1 and
    // notRun is 3: the status line says 4 of 8 not applied. A cancel during the last step leaves
    // notRun at 0 and reads like a full run.
    const int notRun = int(steps.size() - results.size());
    // What the status line says is the profile's outcome, not that of its last command.
    m_exec.view().showStatus(
        failed == 0 && notRun == 0 ? QStringLiteral("Profile applied.")
        : notRun > 0 ? QStringLiteral("Profile cancelled: %1 of %2 not applied.").arg(failed + notRun).arg(steps.size())
                     : QStringLiteral("Profile: %1 of %2 settings not answered.").arg(failed).arg(steps.size()));
    // Counts on the baud rate being the last step: all steps must have run, and the last one must
    // have been answered.
    const bool baudTaken = results.size() == steps.size() && results.last().second;
    // The reader answers at the new rate from now on: the window's line setting follows. A rate
    // the reader did not take is not shown as if it had.
    if (baudTaken && lineSettingApplied) lineSettingApplied(p.baudRate);
    // Only the baud rate goes back; the other controls keep the profile's values, even for steps
    // that failed or did not run.
    if (!baudTaken) cmbBaudRate->setCurrentIndex(baudBefore);
    return results;
}

void ReaderPage::btnApplyProfileClick() {
    const QString path = openProfileDialog ? openProfileDialog() : QString();
    if (path.isEmpty()) return;
    QString error;
    // Without a value the reason is in error, and the click ends before anything is shown on the
    // page or sent.
    const std::optional<session::ReaderProfile> p = session::LoadReaderProfile(path, &error);
    QWidget* window = pnlSetReader->window();
    if (!p) {
        QMessageBox::warning(window, QStringLiteral("Apply profile"), error);
        return;
    }
    const QList<std::pair<session::ProfileStep, bool>> results = applyProfile(*p);
    // Made again because results lacks the steps that did not run. Both come from the same
    // profile, so position i must mean the same step in each.
    const QList<session::ProfileStep> steps = session::ProfileSteps(*p);
    auto* dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("dlgProfileResults"));
    // The dialog is shown without waiting and outlives this function, so it deletes itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Apply profile: results"));
    auto* layout = new QVBoxLayout(dialog);
    int failed = 0;
    for (const auto& r : results) failed += r.second ? 0 : 1;
    const int notRun = int(steps.size() - results.size());
    // Unanswered and not run are counted apart here, unlike in the status line: 5 of 8 steps run
    // and all answered gives "0 of 8 settings were not answered. Cancelled: 3 not run."
    QString summary = failed == 0 && notRun == 0
                          ? QStringLiteral("Every setting was applied.")
                          : QStringLiteral("%1 of %2 settings were not answered.").arg(failed).arg(steps.size());
    if (notRun > 0) summary += QStringLiteral(" Cancelled: %1 not run.").arg(notRun);
    layout->addWidget(new QLabel(summary, dialog));
    auto* table = new QTableWidget(int(steps.size()), 3, dialog);
    table->setObjectName(QStringLiteral("grdProfileResults"));
    table->setHorizontalHeaderLabels({QStringLiteral("Setting"), QStringLiteral("Value"), QStringLiteral("Outcome")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < steps.size(); ++i) {
        table->setItem(i, 0, new QTableWidgetItem(steps[i].name));
        table->setItem(i, 1, new QTableWidgetItem(steps[i].value));
        // The length test has to come first, as results has no entry for a step that was not run.
        const QString outcome = i >= results.size() ? QStringLiteral("not run")
                                : results[i].second ? QStringLiteral("ok")
                                                    : QStringLiteral("no answer");
        table->setItem(i, 2, new QTableWidgetItem(outcome));
    }
    table->resizeColumnsToContents();
    layout->addWidget(table);
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    layout->addWidget(close);
    dialog->resize(460, 340);
    dialog->show();
}
