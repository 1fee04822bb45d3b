#pragma once

#include "session/tag_exchange.h"
#include "tags/tag_batch.h"

#include <QObject>
#include <QString>

namespace session {
class CommandRunner;
}
class TagPagesHost;
class QGroupBox;
class QPushButton;
class QScrollBar;
class QWidget;
namespace ui {
class Panel;
}

// The NW/NL page: the twelve alarm parameters of a sensor tag, registers 0x50 to 0x5B.
class NwPage : public QObject {
    Q_OBJECT
public:
    NwPage(QWidget* page, session::CommandRunner& exec, TagPagesHost& pages);

    // Display handlers.
    void sbNW00Change();
    void sbNW01Change();
    void sbNW02Change();
    void sbNW03Change();
    void sbNW06Change();
    void sbNW07Change();
    void sbNW08Change();
    void sbNW09Change();
    void sbNWAChange();

    // Writes one parameter: "w" + register + value, acknowledged, released at once.

    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QScrollBar *sbNW00 = nullptr, *sbNW01 = nullptr, *sbNW02 = nullptr, *sbNW03 = nullptr, *sbNW06 = nullptr,
               *sbNW07 = nullptr, *sbNW08 = nullptr, *sbNW09 = nullptr, *sbNWA = nullptr;
    ui::Panel *pnlNW00 = nullptr, *pnlNW01 = nullptr, *pnlNW02 = nullptr, *pnlNW03 = nullptr, *pnlNW06 = nullptr,
              *pnlNW07 = nullptr, *pnlNW08 = nullptr, *pnlNW09 = nullptr, *pnlNWA = nullptr;

private:
    // A row: scroll bar, its panel, the button that writes the parameter (its caption, range and
    // direction are the alarm parameter table's).
    void addRow(QWidget* box, int y, const char* sb, int pos, const char* panel, const QString& caption,
                const char* btn, tags::Register reg, QScrollBar** sbOut, ui::Panel** pnOut);
    // An ON/OFF row: both buttons write the value of their Tag.
    void addOnOff(QWidget* box, int y, const char* on, const char* off, tags::Register reg);
    void keepHighBelowTop();
    QString level(double celsius) const;

    session::CommandRunner& m_exec;
    session::TagExchange m_exchange;
    TagBatch m_batch;
};
