#pragma once

#include "session/tag_exchange.h"
#include "tags/tag_batch.h"

#include <QObject>
#include <QStringList>

namespace session {
class CommandRunner;
}
class TagPagesHost;
class QCheckBox;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QWidget;
namespace ui {
class Panel;
}

// The tag parameter page, built three times: TAG (names without suffix, the short interval
// table), TM (suffix "2") and HT (suffix "3"), both with the interval table.
class TagPage : public QObject {
    Q_OBJECT
public:
    enum class Variant { Tag, Tm, Ht };

    TagPage(QWidget* page, session::CommandRunner& exec, TagPagesHost& pages, Variant variant);

    // The three PA bars always stand at the same position.
    static void linkPaBars(TagPage* a, TagPage* b, TagPage* c);
    // The power on/off mode panel: one panel, moved onto the page being shown.
    static QWidget* createOnOffModePanel(QWidget* page, TagPage* owner);
    void takeOnOffModePanel(QWidget* panel);

    // Handlers (the TM and HT pages run the same ones with their own controls); a tag command's
    // returns its outcome (a batch lists it per tag).
    void sbTimeChange();
    void sbRangeChange();
    void sbTagRecvChange();
    void sbTagBeepSecondChange();
    void sbTagLEDChange();
    void sbTagPAChange(QScrollBar* changed);
    session::TagOutcome btnSetTagTimeClick();
    session::TagOutcome btnGetTagTimeClick();
    session::TagOutcome btnSetTagRecvClick();
    session::TagOutcome btnGetTagRecvClick();
    session::TagOutcome btnSendOnClick();
    session::TagOutcome btnSendOffClick();
    session::TagOutcome btnSetTagPAClick();
    session::TagOutcome btnGetTagPAClick();
    session::TagOutcome btnTagLEDModeClick();
    void btnTagBeepClick();
    void btnTagLEDClick();
    session::TagOutcome btnTAGVersionClick();
    void btnONOFFModeClick();

    QWidget* page = nullptr;
    QWidget* settingsPanel = nullptr; // pnlTagSet, pnlTMASet or pnlHTSet
    ui::Panel* pnTime = nullptr;
    ui::Panel* pnRange = nullptr;
    QScrollBar* sbTime = nullptr;
    QScrollBar* sbRange = nullptr;
    QPushButton* btnSetTagTime = nullptr;
    QPushButton* btnGetTagTime = nullptr;
    QPushButton* btnSendOff = nullptr;
    QPushButton* btnSendOn = nullptr;
    ui::Panel* pnTagRecv = nullptr;
    QScrollBar* sbTagRecv = nullptr;
    QPushButton* btnSetTagRecv = nullptr;
    QPushButton* btnGetTagRecv = nullptr;
    ui::Panel* pnTagBeepSec = nullptr;
    QScrollBar* sbTagBeepSecond = nullptr;
    QPushButton* btnTagBeep = nullptr;
    QCheckBox* chkLED1 = nullptr;
    QCheckBox* chkLED2 = nullptr;
    QCheckBox* chkLED3 = nullptr;
    QPushButton* btnTagLEDMode = nullptr;
    ui::Panel* pnTagLED = nullptr;
    QScrollBar* sbTagLED = nullptr;
    QPushButton* btnTagLED = nullptr;
    QPushButton* btnTAGVersion = nullptr;
    ui::Panel* pnTagPA = nullptr;
    QScrollBar* sbTagPA = nullptr;
    QPushButton* btnSetTagPA = nullptr;
    QPushButton* btnGetTagPA = nullptr;

private:
    // Connects a Set or Get button: its exchange for every selected tag (see TagBatch).
    using Handler = session::TagOutcome (TagPage::*)();
    void batched(QPushButton* button, Handler handler);
    QString settingOf(Handler handler) const;
    const QStringList& units() const;

    session::CommandRunner& m_exec;
    TagPagesHost& m_pages;
    session::TagExchange m_exchange;
    TagBatch m_batch;
    Variant m_variant;
    TagPage* m_paPeers[3] = {nullptr, nullptr, nullptr};
    QWidget* m_modePanel = nullptr;
};
