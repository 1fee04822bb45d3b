#pragma once

#include "link/port_discovery.h"

#include <QHash>
#include <QStringList>

#include <functional>

class QGroupBox;
class QLineEdit;
class QObject;
class QString;
class QTimer;
class QWidget;
namespace host {
class SettingsStore;
}
namespace ui {
class ComboBox;
class Panel;
class Shape;
} // namespace ui

namespace app {

// The window's port group (gbPort): the status line (pnMsg) with the busy lamp (shComm, blinking
// with tmrBusy), the port list (cmbCOM, each port with what stands behind it as its tooltip), the
// line setting (cmbBaud), the selected tag (pnTagID) and the texts sent and received (edSend,
// edRecv). The status line, the selected tag and the texts are its own: the window and the read
// panel show through it. It keeps what it discovered of the system's ports: the device behind a
// COM name comes from here.
class PortBar {
public:
    struct Sources {
        // What stands behind each port (device, adapter, simulator).
        std::function<QList<PortEntry>()> entries;
        // Names of the system's serial devices; *readable false when they could not be read.
        std::function<QStringList(bool* readable)> deviceNames;
    };
    // What the window does when the user acts on the port group: a port chosen from the list
    // (cmbCOMCloseUp), the list about to open (cmbCOMDropDown), a blink of the busy lamp due
    // (tmrBusyTimer).
    struct Handlers {
        std::function<void()> portChosen;
        std::function<void()> listOpening;
        std::function<void()> blinkDue;
    };
    PortBar(QWidget* parent, QObject* timerOwner, const host::SettingsStore& settings, Sources sources,
            Handlers handlers);

    // The group, for the window's layout.
    QWidget* widget() const;

    // The port chosen (its COM name and its place in the list) and the line setting chosen.
    QString portChoice() const;
    int portIndex() const;
    QString lineSetting() const;
    // Chooses the port at index (none where it is out of the list), then the one named name where
    // it is listed (the list may have changed since the place was stored).
    void choosePort(int index, const QString& name = QString());
    // The line setting at index of the list (a profile's baud rate applied).
    void chooseLineSetting(int index);
    // The port list closed to choice while a run holds the port.
    void lockPortChoice(bool locked);

    // Fills the port list from the system's ports, with a tooltip per entry.
    void listPorts();
    // The list is about to open: the ports discovered again, the choice kept (marked missing in
    // its place when its device has gone).
    void listAgainKeepingChoice();
    // The device of COMn: a mapping of the settings, else the discovered entry (its stable link
    // where it has one), else the COM rule.
    QString deviceForPort(int n) const;
    // The COM names of the ports last described.
    QStringList describedNames() const;

    // The status line, the one place the window says where it stands: its text, and the reason
    // behind it (its tooltip; empty: none).
    void say(const QString& text);
    void explain(const QString& reason);
    QString said() const;
    // The selected tag's ID, the text last sent to the reader and the reply last received.
    void showTagId(const QString& id);
    void showSent(const QString& text);
    void showReceived(const QString& text);

    // The busy lamp: blinking (on) or still.
    void setBusy(bool on);
    // One step of the blinking: red, then yellow.
    void blink();
    int busyPhase() const { return m_busyPhase; }

private:
    void buildStatus();
    void buildPortChoice();
    void buildTexts();

    QGroupBox* group = nullptr;
    ui::Shape* shComm = nullptr;
    QTimer* tmrBusy = nullptr;
    ui::ComboBox* cmbCOM = nullptr;
    ui::ComboBox* cmbBaud = nullptr;
    ui::Panel* pnMsg = nullptr;
    ui::Panel* pnTagID = nullptr;
    QLineEdit* edSend = nullptr;
    QLineEdit* edRecv = nullptr;
    const host::SettingsStore& m_settings;
    Sources m_sources;
    QHash<int, PortEntry> m_entries;
    int m_busyPhase = 0;
};

} // namespace app
