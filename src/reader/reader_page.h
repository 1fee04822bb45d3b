#pragma once

#include "session/reader_profile.h"

#include <QObject>

#include <functional>
#include <utility>

#include <array>

namespace session {
class CommandRunner;
}
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QWidget;
namespace ui {
class Panel;
}
namespace ui {
class Shape;
}
namespace ui {
class MouseCheckBox;
}

// The Reader page: reader commands in pnlSetReader, the relay loop, outputs and inputs in Panel3.
class ReaderPage : public QObject {
    Q_OBJECT
public:
    // The widgets that the relay loop disables besides pnlSetReader (the tag table side, exit)
    // and the other pages, which stay disabled until the loop has ended.
    ReaderPage(QWidget* page, session::CommandRunner& exec);
    void setLockedWhileRelay(std::initializer_list<QWidget*> widgets);

    // The Tag of btnRelay: 1 while the relay loop is asked to run. Setting 0 stops it.
    int relayTag() const { return m_relayTag; }
    void setRelayTag(int tag) { m_relayTag = tag; }
    // True from the start of the relay loop until it has closed the port.
    bool relayLoopActive() const { return m_loopActive; }

    void btnResetClick();
    void btnInitialClick();
    void btnGetVersionClick();
    void btnGetSNClick();
    void btnGetIDClick();
    void btnSetIDClick();
    void btnSetBaudrateClick();
    void btnAutoSendClick();
    void btnSetNetClick();
    void btnSetRSSIClick();
    void btnRelayOnTimeClick();
    void butSetGainLevelClick();
    void btnSetGainClick();
    void sbSetRSSIChange();
    void sbRelayOnTimeChange();
    void sbGainLevelChange();
    void btnRelayClick();
    void cbxDO01MouseUp();
    void cbxDO02MouseUp();
    // Reader profiles: the page's settings to a file, and a file's settings to the reader with
    // the page's own commands (the baud rate last), with a progress dialog and a result list.
    void btnSaveProfileClick();
    void btnApplyProfileClick();
    session::ReaderProfile profile() const;
    void showProfile(const session::ReaderProfile& profile);
    // Applies a profile already read; the outcome of each step, in order.
    QList<std::pair<session::ProfileStep, bool>> applyProfile(const session::ReaderProfile& profile);
    // The window's file dialogs (a path, or empty when cancelled) and its line setting, which
    // follows the reader's new baud rate after a profile.
    std::function<QString(const QString& suggested)> saveProfileDialog;
    std::function<QString()> openProfileDialog;
    std::function<void(int lineIndex)> lineSettingApplied;
    QPushButton* btnSaveProfile = nullptr;
    QPushButton* btnApplyProfile = nullptr;

    QWidget* pnlSetReader = nullptr;
    QWidget* Panel3 = nullptr;
    QPushButton* btnReset = nullptr;
    QPushButton* btnInitial = nullptr;
    QPushButton* btnGetVersion = nullptr;
    QPushButton* btnGetSN = nullptr;
    QPushButton* btnGetID = nullptr;
    QLineEdit* edID = nullptr;
    QPushButton* btnSetID = nullptr;
    QPushButton* btnSetBaudrate = nullptr;
    QComboBox* cmbBaudRate = nullptr;
    QPushButton* btnAutoSend = nullptr;
    QComboBox* cmbAutoSend = nullptr;
    QPushButton* btnSetNet = nullptr;
    QComboBox* cmbNet = nullptr;
    QPushButton* btnSetRSSI = nullptr;
    QScrollBar* sbSetRSSI = nullptr;
    ui::Panel* pnSetRSSI = nullptr;
    QPushButton* butSetGainLevel = nullptr;
    QScrollBar* sbGainLevel = nullptr;
    ui::Panel* pnlGainLevel = nullptr;
    ui::MouseCheckBox* cbxRelayOnTime = nullptr;
    QPushButton* btnRelayOnTime = nullptr;
    QScrollBar* sbRelayOnTime = nullptr;
    ui::Panel* pnlRelayOnTime = nullptr;
    QPushButton* btnSetGain = nullptr;
    QPushButton* btnGetGAIN = nullptr;
    QScrollBar* sbSetGain1 = nullptr;
    QScrollBar* sbSetGain2 = nullptr;
    QScrollBar* sbSetGain3 = nullptr;
    QPushButton* btnRelay = nullptr;
    ui::MouseCheckBox* cbxDO01 = nullptr;
    ui::MouseCheckBox* cbxDO02 = nullptr;
    std::array<ui::Shape*, 4> ShapeDI{};

private:
    void buildCommands(QWidget* page);
    void buildLevels(QWidget* p);
    void buildRelay(QWidget* page);
    void connectHandlers();
    void outputMouseUp(QCheckBox* box, int number); // output 1 or 2
    void showInputs(const std::array<bool, 4>& on); // the DI lamps
    void runRelayLoop();
    void restoreAfterRelay();

    session::CommandRunner& m_exec;
    QList<QWidget*> m_lockedWhileRelay;
    int m_relayTag = 0;
    bool m_loopActive = false;
};
