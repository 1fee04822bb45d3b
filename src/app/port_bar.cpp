/*
 * Lays out the box with the port choice, the line settings, the status message and the tag and
 * data texts, and gives its owner calls to read and fill them. User actions and timer ticks go out
 * through the handlers; the owner answers by calling methods such as listAgainKeepingChoice() or
 * blink(). listPorts() is the source of the port data: it fills both the list and m_entries, which
 * the tooltips, deviceForPort() and describedNames() then use until the next listing.
 */
#include "app/port_bar.h"

#include "app/logging.h"
#include "host/com_name.h"
#include "host/logged.h"
#include "link/com_port_map.h"
#include "link/line_setting.h"
#include "session/texts.h"
#include "ui/combo_box.h"
#include "ui/controls.h"
#include "ui/panel.h"
#include "ui/shape.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>

namespace app {

namespace {
// Right alignment makes each caption end beside the field it belongs to.
QLabel* rightLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* l = ui::place<QLabel>(parent, name, x, y, w, h, text);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}
} // namespace

PortBar::PortBar(QWidget* parent, QObject* timerOwner, const host::SettingsStore& settings, Sources sources,
                 Handlers handlers)
    : m_settings(settings), m_sources(std::move(sources)) {
    group = new QGroupBox(parent);
    group->setObjectName(QStringLiteral("gbPort"));
    group->setFixedSize(469, 173);
    // The three builders create the widgets, so they run before the connections below.
    buildStatus();
    buildPortChoice();
    buildTexts();
    // Belongs to timerOwner and not to the box, so it is that object that deletes it.
    tmrBusy = new QTimer(timerOwner);
    tmrBusy->setObjectName(QStringLiteral("tmrBusy"));
    tmrBusy->setInterval(200);
    // The owner is told when the list closes, not when the index changes. The widget is the
    // context object, so the connection ends with it.
    QObject::connect(cmbCOM, &ui::ComboBox::closeUp, cmbCOM, handlers.portChosen);
    QObject::connect(cmbCOM, &ui::ComboBox::dropDown, cmbCOM, handlers.listOpening);
    QObject::connect(tmrBusy, &QTimer::timeout, tmrBusy, handlers.blinkDue);
}

QWidget* PortBar::widget() const { return group; }

QString PortBar::portChoice() const { return cmbCOM->currentText(); }

int PortBar::portIndex() const { return cmbCOM->currentIndex(); }

QString PortBar::lineSetting() const { return cmbBaud->currentText(); }

// The name outranks the index, since a port's position can shift between listings. With index 2
// and a name now found at 4, item 4 is chosen; a name that is not found leaves the index in force.
void PortBar::choosePort(int index, const QString& name) {
    // An index outside the list selects nothing rather than some other port.
    cmbCOM->setCurrentIndex(index >= 0 && index < cmbCOM->count() ? index : -1);
    if (!name.isEmpty())
        if (const int at = cmbCOM->findText(name); at >= 0) cmbCOM->setCurrentIndex(at);
    // Set here as well, because currentIndexChanged is not emitted when the index stays the same.
    cmbCOM->setToolTip(cmbCOM->currentData(Qt::ToolTipRole).toString());
}

void PortBar::chooseLineSetting(int index) { cmbBaud->setCurrentIndex(index); }

// Only the port list is locked; the line settings can still be changed.
void PortBar::lockPortChoice(bool locked) { cmbCOM->setEnabled(!locked); }

void PortBar::buildStatus() {
    pnMsg = new ui::Panel(group, "pnMsg", session::texts::SelectFunction());
    pnMsg->setGeometry(8, 13, 460, 46);
    pnMsg->setFont(ui::pixelFont(ui::kWindowFont, 19));
    pnMsg->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    QPalette msg = pnMsg->palette();
    msg.setColor(QPalette::Window, QColor(10, 36, 106)); // the active caption colour
    msg.setColor(QPalette::WindowText, Qt::white);
    pnMsg->setPalette(msg);
    // A child of the message panel, so its position counts from the panel's corner and not from
    // the box's.
    shComm = new ui::Shape(pnMsg, "shComm", Qt::red);
    shComm->setGeometry(403, 4, 47, 33);
}

void PortBar::buildPortChoice() {
    rightLabel(group, "lblSer", QStringLiteral("Serial Port:"), 2, 59, 130, 32);
    cmbCOM = new ui::ComboBox(group, "cmbCOM");
    cmbCOM->setGeometry(136, 59, 114, 32);
    cmbCOM->setFont(ui::pixelFont(ui::kWindowFont, 19));
    cmbCOM->setAccessibleName(QStringLiteral("Serial port"));
    // The lambda captures the widget alone, which is also its context, and so does not depend on
    // this object.
    ui::ComboBox* com = cmbCOM;
    QObject::connect(com, &QComboBox::currentIndexChanged, com,
                     [com] { com->setToolTip(com->currentData(Qt::ToolTipRole).toString()); });

    cmbBaud = new ui::ComboBox(group, "cmbBaud");
    cmbBaud->setGeometry(251, 59, 217, 32);
    cmbBaud->setFont(ui::pixelFont(ui::kWindowFont, 19));
    cmbBaud->setAccessibleName(QStringLiteral("Serial line settings"));
    QPalette baud = cmbBaud->palette();
    // Both the field and the button take the highlight colour, so the box looks the same whichever
    // of the two roles the style paints with.
    baud.setColor(QPalette::Base, baud.color(QPalette::Highlight));
    baud.setColor(QPalette::Button, baud.color(QPalette::Highlight));
    baud.setColor(QPalette::Text, Qt::yellow);
    baud.setColor(QPalette::ButtonText, Qt::yellow);
    cmbBaud->setPalette(baud);
    cmbBaud->addItems(LineSettings());
    // Chosen after the items are added, as an index means nothing in an empty box.
    cmbBaud->setCurrentIndex(kDefaultLineSetting);
}

void PortBar::buildTexts() {
    rightLabel(group, "Label1", QStringLiteral("Select TAG:"), 2, 92, 130, 26);
    pnTagID = ui::makeValuePanel(group, "pnTagID", QStringLiteral("0000000000000000"));
    pnTagID->setFont(ui::pixelFont(ui::kWindowFont, 24));
    pnTagID->setGeometry(136, 92, 332, 26);

    rightLabel(group, "lblSend", QStringLiteral("Send Data:"), 2, 118, 130, 26);
    edSend = ui::place<QLineEdit>(group, "edSend", 136, 118, 332, 24);
    // For display only, though the text can still be selected and copied.
    edSend->setReadOnly(true);
    edSend->setFont(ui::pixelFont(ui::kWindowFont, 13));
    rightLabel(group, "lblRecv", QStringLiteral("Recv Data:"), 2, 144, 130, 26);
    edRecv = ui::place<QLineEdit>(group, "edRecv", 136, 144, 332, 24);
    edRecv->setReadOnly(true);
    edRecv->setFont(ui::pixelFont(ui::kWindowFont, 13));
}

// Asks two sources: one describes ports, the other names the devices present. A failure of the
// first costs only descriptions, and the list is still built. It leaves the choice of a port to
// its caller.
void PortBar::listPorts() {
    QList<PortEntry> entries;
    host::RunLogged(lcApp, "describing the serial devices", [&] { entries = m_sources.entries(); });
    m_entries.clear();
    // Keyed by port number, so of two entries with the same number the later one stays.
    for (const PortEntry& e : entries) m_entries.insert(e.number, e);
    bool readable = false;
    QStringList names;
    // The flag tells an empty list from one that could not be read, and a failed call counts as
    // unreadable.
    if (!host::RunLogged(lcApp, "listing the serial devices", [&] { names = m_sources.deviceNames(&readable); }))
        readable = false;

    // Clearing and refilling would otherwise announce index changes that no one chose. The tooltip
    // is not renewed here for the same reason, so the caller has to do it.
    const QSignalBlocker quiet(cmbCOM);
    cmbCOM->clear();
    cmbCOM->addItems(DiscoverPorts(names, readable));
    for (int i = 0; i < cmbCOM->count(); ++i) {
        const int n = PortNumberOf(cmbCOM->itemText(i));
        // A port without a description gets an entry made from its number and the device the rule
        // gives, so its tooltip can be built the same way.
        const PortEntry e = m_entries.value(n, PortEntry{n, comports::ruleDevice(n), {}, {}, {}, false});
        cmbCOM->setItemData(i, PortToolTip(e), Qt::ToolTipRole);
    }
}

void PortBar::listAgainKeepingChoice() {
    // Remembered as text, because listPorts() empties the box and positions may shift.
    const QString chosen = cmbCOM->currentText();
    listPorts();
    int again = cmbCOM->findText(chosen);
    if (again < 0 && !chosen.isEmpty()) {
        // The chosen port has gone (an adapter pulled, a simulator ended): the choice stays,
        // marked as missing in its place, rather than become another port unseen.
        const int n = PortNumberOf(chosen);
        // Finds the place by port number: with ports 3, 5 and 9 listed and 7 missing, it goes in
        // at position 2. In an empty list it becomes the first item.
        again = 0;
        while (again < cmbCOM->count() && PortNumberOf(cmbCOM->itemText(again)) < n) ++again;
        cmbCOM->insertItem(again, chosen);
        cmbCOM->setItemData(again, QStringLiteral("%1 is missing: no device stands behind it now").arg(chosen),
                            Qt::ToolTipRole);
        cmbCOM->setItemData(again, QColor(Qt::gray), Qt::ForegroundRole);
    }
    // With nothing chosen before, the first port is taken.
    cmbCOM->setCurrentIndex(again >= 0 ? again : 0);
    // The index may be the same as before while the item behind it is new, so the tooltip is
    // renewed without waiting for a signal.
    cmbCOM->setToolTip(cmbCOM->currentData(Qt::ToolTipRole).toString());
}

// Works from the entries of the last listPorts(); a device plugged in since then is not among
// them.
QString PortBar::deviceForPort(int n) const { return DeviceForPort(n, m_settings, m_entries.values()); }

QStringList PortBar::describedNames() const {
    QStringList names;
    for (int n : m_entries.keys()) names << host::ComPortName(n);
    return names;
}

// Runs or stops the timer only: the light keeps its last colour when stopped, and a repeated call
// with true starts the interval afresh.
void PortBar::setBusy(bool on) {
    if (on)
        tmrBusy->start();
    else
        tmrBusy->stop();
}

// Each call swaps the two colours, so at the timer's 200 ms a full red and yellow cycle takes 400
// ms.
void PortBar::blink() {
    if (m_busyPhase == 1) {
        m_busyPhase = 0;
        shComm->setBrushColor(Qt::yellow);
    } else {
        m_busyPhase = 1;
        shComm->setBrushColor(Qt::red);
    }
}

void PortBar::say(const QString& text) { pnMsg->setCaption(text); }

// The reason goes into the tooltip and leaves the message itself as it was.
void PortBar::explain(const QString& reason) { pnMsg->setToolTip(reason); }

QString PortBar::said() const { return pnMsg->caption(); }

void PortBar::showTagId(const QString& id) { pnTagID->setCaption(id); }

void PortBar::showSent(const QString& text) {
    // Unchanged, not set again: a read run sends the same poll a hundred times a second.
    if (edSend->text() != text) edSend->setText(text);
}

void PortBar::showReceived(const QString& text) { edRecv->setText(text); }

} // namespace app
