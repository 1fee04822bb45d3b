#include "tags/nw_page.h"

#include "host/c_format.h"
#include "session/tag_commands.h"
#include "session/tag_parameters.h"
#include "tags/tag_batch.h"
#include "ui/controls.h"
#include "ui/panel.h"

#include <QGroupBox>
#include <QPushButton>
#include <QScrollBar>

namespace {
const QString kCelsius = QStringLiteral(" \u2103");

QString oneDecimal(double v) { return QString::fromLatin1(FormatC("%2.1f", v)); }
} // namespace

NwPage::NwPage(QWidget* page, CommandServices& exec)
    : QObject(page), m_exec(exec), m_exchange(exec), m_batch(exec, page) {
    setObjectName(QStringLiteral("NwPage"));
    GroupBox2 = place<QGroupBox>(page, "GroupBox2", 2, 2, 461, 250, QStringLiteral("Anti-Tamper"));
    GroupBox1 = place<QGroupBox>(page, "GroupBox1", 2, 256, 461, 250, QStringLiteral("Temperature Alarm"));

    // A row: scroll bar, its panel, the button that writes the parameter.
    const auto row = [this](QWidget* box, int y, const char* sb, int min, int max, int pos, const char* panel,
                            const QString& caption, const char* btn, const QString& name, tags::Register reg,
                            bool inverted, QScrollBar** sbOut, Panel** pnOut) {
        QScrollBar* s = makeScrollBar(box, sb, min, max, pos, 10);
        s->setGeometry(6, y + 3, 200, 26);
        Panel* p = makeValuePanel(box, panel, caption, 18);
        p->setGeometry(210, y, 96, 32);
        auto* b = place<QPushButton>(box, btn, 310, y, 146, 32, name);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [this, s, p, name, reg, inverted] {
            m_batch.run(
                name,
                [this, s, name, reg, inverted] {
                    writeParameter(name, reg, inverted ? tags::belowStandard(s->value()) : s->value());
                },
                p->caption());
        });
        *sbOut = s;
        *pnOut = p;
    };
    // An ON/OFF row: both buttons run one handler that takes the value from the button's Tag.
    // Its label is the parameter's name and a colon.
    const auto onOff = [this](QWidget* box, int y, const QString& name, const char* on, const char* off,
                              tags::Register reg) {
        auto* l = place<QLabel>(box, (QByteArray("lbl") + on).constData(), 6, y, 200, 32, name + QStringLiteral(":"));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (const auto& [btnName, caption, tag] :
             {std::tuple{on, QStringLiteral("ON"), 1}, std::tuple{off, QStringLiteral("OFF"), 0}}) {
            auto* b = place<QPushButton>(box, btnName, tag ? 210 : 334, y, 120, 32, caption);
            b->setProperty("Tag", tag);
            b->setFocusPolicy(Qt::NoFocus);
            connect(b, &QPushButton::clicked, this, [this, b, name, reg] {
                m_batch.run(
                    name, [this, b, name, reg] { writeParameter(name, reg, b->property("Tag").toInt()); }, b->text());
            });
        }
    };

    QWidget* at = GroupBox2;
    row(at, 22, "sbNW00", 0, 10, 2, "pnlNW00", QStringLiteral("2"), "btnNW00", QStringLiteral("IR detect times"),
        tags::Register::IrDetectTimes, false, &sbNW00, &pnlNW00);
    row(at, 58, "sbNW01", 0, 20, 9, "pnlNW01", QStringLiteral("1.2 Sec"), "btnNW01",
        QStringLiteral("IR detect interval"), tags::Register::IrDetectInterval, false, &sbNW01, &pnlNW01);
    row(at, 94, "sbNW02", 1, 100, 7, "pnlNW02", QStringLiteral("0.7") + kCelsius, "btnNW02",
        QStringLiteral("Temp difference"), tags::Register::TempDifference, false, &sbNW02, &pnlNW02);
    row(at, 130, "sbNW03", 0, 255, 15, "pnlNW03", QStringLiteral("15"), "btnNW03", QStringLiteral("Alarm count"),
        tags::Register::AlarmCount, false, &sbNW03, &pnlNW03);
    onOff(at, 166, QStringLiteral("Anti-Tamper detect"), "btnNW04_1", "btnNW04_2", tags::Register::AntiTamperDetect);
    onOff(at, 202, QStringLiteral("Alarm Beep"), "btnNWB_1", "btnNWB_2", tags::Register::AlarmBeep);
    at = GroupBox1;
    row(at, 22, "sbNW07", 1, 100, 40, "pnlNW07", QStringLiteral("40") + kCelsius, "btnNW07",
        QStringLiteral("Top Level"), tags::Register::TopLevel, false, &sbNW07, &pnlNW07);
    row(at, 58, "sbNW08", 1, 100, 15, "pnlNW08", QStringLiteral("37.5") + kCelsius, "btnNW08",
        QStringLiteral("High Level"), tags::Register::HighLevel, false, &sbNW08, &pnlNW08);
    row(at, 94, "sbNW06", 20, 50, 36, "pnlNW06", QStringLiteral("36") + kCelsius, "btnNW06",
        QStringLiteral("Standard Temp"), tags::Register::StandardTemp, false, &sbNW06, &pnlNW06);
    row(at, 130, "sbNW09", 1, 100, 86, "pnlNW09", QStringLiteral("34.5") + kCelsius, "btnNW09",
        QStringLiteral("Low Level"), tags::Register::LowLevel, true, &sbNW09, &pnlNW09);
    row(at, 166, "sbNWA", 1, 100, 61, "pnlNWA", QStringLiteral("32") + kCelsius, "btnNWA",
        QStringLiteral("Bottom Level"), tags::Register::BottomLevel, true, &sbNWA, &pnlNWA);
    onOff(at, 202, QStringLiteral("Temperature alarm"), "btnNW05_1", "BitBtn7", tags::Register::TemperatureAlarm);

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

QString NwPage::level(double celsius) const { return oneDecimal(celsius) + kCelsius; }

void NwPage::sbNW00Change() { pnlNW00->setCaption(QString::number(sbNW00->value())); }
void NwPage::sbNW01Change() { pnlNW01->setCaption(tags::intervalTable().value(sbNW01->value())); }
void NwPage::sbNW02Change() { pnlNW02->setCaption(level(tags::tenths(sbNW02->value()))); }
void NwPage::sbNW03Change() { pnlNW03->setCaption(QString::number(sbNW03->value())); }

void NwPage::sbNW06Change() {
    pnlNW06->setCaption(QString::number(sbNW06->value()) + kCelsius);
    sbNW06->setToolTip(QString::number(sbNW06->value()));
    sbNW07Change();
    sbNW08Change();
    sbNW09Change();
    sbNWAChange();
}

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

void NwPage::keepHighBelowTop() {
    // Lowering the maximum below the position moves the position, which runs sbNW08Change.
    if (sbNW07->value() >= 2) sbNW08->setMaximum(sbNW07->value() - 1);
}

void NwPage::writeParameter(const QString& name, tags::Register reg, int value) {
    session::SetupParameter(m_exchange, name, reg, value);
}
