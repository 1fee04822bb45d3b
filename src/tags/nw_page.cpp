/*
 * Builds the bars, captions and buttons for a sensor tag's alarm settings and writes one setting
 * at each button click. Moving a bar changes only the display: its handler rewrites the caption
 * beside it, and sbNW06 also refreshes the four temperature levels that are measured from it. A
 * write button hands its parameter's table entry and the bar's position to the exchange, through
 * TagBatch, which runs it for one tag or for several. Some handlers read other bars, so they are
 * connected only after all the rows exist.
 */
#include "tags/nw_page.h"

#include "host/c_format.h"
#include "session/tag_commands.h"
#include "session/tag_parameters.h"
#include "tags/tag_batch.h"
#include "tags/tag_pages_host.h"
#include "ui/controls.h"
#include "ui/panel.h"

#include <QGroupBox>
#include <QPushButton>
#include <QScrollBar>

namespace {
// U+2103 lies outside Latin-1, so it is joined as a QString after the number has been converted.
const QString kCelsius = QStringLiteral(" \u2103");

QString oneDecimal(double v) { return QString::fromLatin1(host::FormatC("%2.1f", v)); }
} // namespace

// The page widget is the QObject parent and so deletes this object with itself; the batch takes
// the same widget to find a window for its results.
NwPage::NwPage(QWidget* page, session::CommandRunner& exec, TagPagesHost& pages)
    : QObject(page), m_exec(exec), m_exchange(exec, pages), m_batch(exec, pages, page) {
    setObjectName(QStringLiteral("NwPage"));
    GroupBox2 = ui::place<QGroupBox>(page, "GroupBox2", 2, 2, 461, 250, QStringLiteral("Anti-Tamper"));
    GroupBox1 = ui::place<QGroupBox>(page, "GroupBox1", 2, 256, 461, 250, QStringLiteral("Temperature Alarm"));

    using R = tags::Register;
    // The starting captions are literals because no handler has run yet, so each must agree with
    // the position given beside it: position 7 reads 0.7, and position 15 above a standard of 36
    // reads 37.5.
    QWidget* at = GroupBox2;
    addRow(at, 22, "sbNW00", 2, "pnlNW00", QStringLiteral("2"), "btnNW00", R::IrDetectTimes, &sbNW00, &pnlNW00);
    addRow(at, 58, "sbNW01", 9, "pnlNW01", QStringLiteral("1.2 Sec"), "btnNW01", R::IrDetectInterval, &sbNW01,
           &pnlNW01);
    addRow(at, 94, "sbNW02", 7, "pnlNW02", QStringLiteral("0.7") + kCelsius, "btnNW02", R::TempDifference, &sbNW02,
           &pnlNW02);
    addRow(at, 130, "sbNW03", 15, "pnlNW03", QStringLiteral("15"), "btnNW03", R::AlarmCount, &sbNW03, &pnlNW03);
    addOnOff(at, 166, "btnNW04_1", "btnNW04_2", R::AntiTamperDetect);
    addOnOff(at, 202, "btnNWB_1", "btnNWB_2", R::AlarmBeep);
    // These rows run from the hottest level to the coldest, which puts the standard temperature in
    // the middle: 40, 37.5, 36, 34.5 and 32 at the start.
    at = GroupBox1;
    addRow(at, 22, "sbNW07", 40, "pnlNW07", QStringLiteral("40") + kCelsius, "btnNW07", R::TopLevel, &sbNW07, &pnlNW07);
    addRow(at, 58, "sbNW08", 15, "pnlNW08", QStringLiteral("37.5") + kCelsius, "btnNW08", R::HighLevel, &sbNW08,
           &pnlNW08);
    addRow(at, 94, "sbNW06", 36, "pnlNW06", QStringLiteral("36") + kCelsius, "btnNW06", R::StandardTemp, &sbNW06,
           &pnlNW06);
    addRow(at, 130, "sbNW09", 86, "pnlNW09", QStringLiteral("34.5") + kCelsius, "btnNW09", R::LowLevel, &sbNW09,
           &pnlNW09);
    addRow(at, 166, "sbNWA", 61, "pnlNWA", QStringLiteral("32") + kCelsius, "btnNWA", R::BottomLevel, &sbNWA, &pnlNWA);
    addOnOff(at, 202, "btnNW05_1", "BitBtn7", R::TemperatureAlarm);

    // Connecting comes last because sbNW07Change and sbNW08Change read sbNW06, which is made after
    // their own bars; a change signalled during building would meet a null pointer.
    connect(sbNW00, &QScrollBar::valueChanged, this, &NwPage::sbNW00Change);
    connect(sbNW01, &QScrollBar::valueChanged, this, &NwPage::sbNW01Change);
    connect(sbNW02, &QScrollBar::valueChanged, this, &NwPage::sbNW02Change);
    connect(sbNW03, &QScrollBar::valueChanged, this, &NwPage::sbNW03Change);
    connect(sbNW06, &QScrollBar::valueChanged, this, &NwPage::sbNW06Change);
    connect(sbNW07, &QScrollBar::valueChanged, this, &NwPage::sbNW07Change);
    connect(sbNW08, &QScrollBar::valueChanged, this, &NwPage::sbNW08Change);
    connect(sbNW09, &QScrollBar::valueChanged, this, &NwPage::sbNW09Change);
    connect(sbNWA, &QScrollBar::valueChanged, this, &NwPage::sbNWAChange);
}

// A row: scroll bar, its panel, the button that writes the parameter. The parameter's caption,
// range and direction are the alarm parameter table's.
void NwPage::addRow(QWidget* box, int y, const char* sb, int pos, const char* panel, const QString& caption,
                    const char* btn, tags::Register reg, QScrollBar** sbOut, ui::Panel** pnOut) {
    // The click handler below keeps a reference to this entry, so the entry must outlive the
    // page's buttons.
    const session::AlarmParameter& parameter = session::AlarmParameterOf(reg);
    const QString name = QString::fromLatin1(parameter.caption);
    QScrollBar* s = ui::makeScrollBar(box, sb, parameter.min, parameter.max, pos, 10);
    s->setGeometry(6, y + 3, 200, 26);
    // Said by what it sets (the button beside it carries the parameter's caption alone).
    s->setAccessibleName(name + QStringLiteral(" value"));
    ui::Panel* p = ui::makeValuePanel(box, panel, caption, 18);
    p->setGeometry(210, y, 96, 32);
    auto* b = ui::place<QPushButton>(box, btn, 310, y, 146, 32, name);
    b->setFocusPolicy(Qt::NoFocus);
    // The panel's text goes along as the setting, so a batch confirms and records what the user
    // saw, such as 37.5 with its unit, while the exchange gets the bar's position.
    connect(b, &QPushButton::clicked, this, [this, s, p, name, &parameter] {
        m_batch.run(
            name,
            [this, s, &parameter] {
                return m_exchange.outcome(session::SetAlarmParameter(m_exchange, parameter, s->value()));
            },
            p->caption());
    });
    *sbOut = s;
    *pnOut = p;
}

// An ON/OFF row: both buttons run one handler that takes the value from the button's Tag.
// Its label is the parameter's caption and a colon.
void NwPage::addOnOff(QWidget* box, int y, const char* on, const char* off, tags::Register reg) {
    const session::AlarmParameter& parameter = session::AlarmParameterOf(reg);
    const QString name = QString::fromLatin1(parameter.caption);
    auto* l = ui::place<QLabel>(box, (QByteArray("lbl") + on).constData(), 6, y, 200, 32, name + QStringLiteral(":"));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The value also picks the place: 1 puts ON at x 210, 0 puts OFF at x 334.
    for (const auto& [btnName, caption, tag] :
         {std::tuple{on, QStringLiteral("ON"), 1}, std::tuple{off, QStringLiteral("OFF"), 0}}) {
        auto* b = ui::place<QPushButton>(box, btnName, tag ? 210 : 334, y, 120, 32, caption);
        // The handler reads the value back from this property, so one lambda serves both buttons.
        b->setProperty("Tag", tag);
        // Said with the parameter it switches: the page has three ON and three OFF.
        b->setAccessibleName(name + u' ' + caption);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [this, b, name, &parameter] {
            m_batch.run(
                name,
                [this, b, &parameter] {
                    return m_exchange.outcome(
                        session::SetAlarmParameter(m_exchange, parameter, b->property("Tag").toInt()));
                },
                b->text());
        });
    }
}

QString NwPage::level(double celsius) const { return oneDecimal(celsius) + kCelsius; }

void NwPage::sbNW00Change() { pnlNW00->setCaption(QString::number(sbNW00->value())); }
void NwPage::sbNW01Change() { pnlNW01->setCaption(tags::intervalTable().value(sbNW01->value())); }
void NwPage::sbNW02Change() { pnlNW02->setCaption(level(tags::tenths(sbNW02->value()))); }
void NwPage::sbNW03Change() { pnlNW03->setCaption(QString::number(sbNW03->value())); }

// The other four levels are offsets from this one, so their captions go stale when it moves and
// are rewritten here. The bar counts whole degrees, hence no decimal.
void NwPage::sbNW06Change() {
    pnlNW06->setCaption(QString::number(sbNW06->value()) + kCelsius);
    sbNW06->setToolTip(QString::number(sbNW06->value()));
    sbNW07Change();
    sbNW08Change();
    sbNW09Change();
    sbNWAChange();
}

// The position is an offset above the standard: with sbNW06 at 36, position 40 reads 40.0. Moving
// this bar can also pull sbNW08 down.
void NwPage::sbNW07Change() {
    pnlNW07->setCaption(level(tags::aboveStandardLevel(sbNW06->value(), sbNW07->value())));
    sbNW07->setToolTip(QString::number(sbNW07->value()));
    keepHighBelowTop();
}

void NwPage::sbNW08Change() {
    pnlNW08->setCaption(level(tags::aboveStandardLevel(sbNW06->value(), sbNW08->value())));
    sbNW08->setToolTip(QString::number(sbNW08->value()));
    keepHighBelowTop();
}

void NwPage::sbNW09Change() {
    pnlNW09->setCaption(level(tags::belowStandardLevel(sbNW06->value(), sbNW09->value())));
    sbNW09->setToolTip(QString::number(tags::belowStandard(sbNW09->value())));
}

void NwPage::sbNWAChange() {
    pnlNWA->setCaption(level(tags::belowStandardLevel(sbNW06->value(), sbNWA->value())));
    sbNWA->setToolTip(QString::number(tags::belowStandard(sbNWA->value())));
}

// With sbNW07 at 10 and sbNW08 at 15, the maximum becomes 9 and sbNW08 moves to 9. Its handler
// calls back here, but setting the same maximum again changes nothing, so the calls end. Raising
// sbNW07 later widens the range and leaves sbNW08 where it is.
void NwPage::keepHighBelowTop() {
    // Lowering the maximum below the position moves the position, which runs sbNW08Change.
    if (sbNW07->value() >= 2) sbNW08->setMaximum(sbNW07->value() - 1);
}
