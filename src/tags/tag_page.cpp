/*
 * Builds the controls of one tag parameter page and turns its buttons into exchanges with tags.
 * Moving a bar updates the caption beside it; a Set handler sends the bar's position, and a Get
 * handler moves the bar to what was read. Most buttons go through m_batch, which is handed the
 * handler to run, while beep, LED, and power mode run directly on m_exchange. The PA bars of three
 * pages act as one once linkPaBars has joined them, and a single power mode panel is passed
 * between pages.
 */
#include "tags/tag_page.h"

#include "tags/tag_pages_host.h"

#include "host/host.h"
#include "session/command_runner.h"
#include "session/reader_view.h"
#include "session/tag_commands.h"
#include "session/tag_parameters.h"
#include "tags/tag_batch.h"
#include "ui/controls.h"
#include "ui/panel.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

namespace {
// Names that differ by more than a suffix on the TM and HT pages.
struct OddNames {
    const char* panel;
    const char* times; // Panel2
    const char* recv;  // lblTagRecv
    const char* beep;  // Label3
    const char* led;   // Label2
    const char* pa;    // Label12
    const char* led1;
    const char* led2;
    const char* led3;
};
// The row is picked by the number of the Variant, so the rows must keep the order Tag, Tm, Ht of
// that enum; kSuffix below follows the same order.
constexpr OddNames kOdd[3] = {
    {"pnlTagSet", "Panel2", "lblTagRecv", "Label3", "Label2", "Label12", "chkLED1", "chkLED2", "chkLED3"},
    {"pnlTMASet", "Panel10", "Label8", "Label9", "Label10", "Label13", "chkLED21", "chkLED22", "chkLED23"},
    {"pnlHTSet", "Panel13", "Label5", "Label6", "Label7", "Label14", "chkLED31", "chkLED32", "chkLED33"},
};
constexpr const char* kSuffix[3] = {"", "2", "3"};

// For example, "sbTime" with variant 1 becomes "sbTime2".
QByteArray named(const char* base, int variant) { return QByteArray(base) + kSuffix[variant]; }

QPushButton* button(QWidget* parent, const QByteArray& name, const QString& caption, int x, int y, int w = 225) {
    auto* b = ui::place<QPushButton>(parent, name.constData(), x, y, w, 32, caption);
    // A click leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

ui::Panel* value(QWidget* parent, const QByteArray& name, const QString& caption, int x, int y, int w, int h) {
    ui::Panel* p = ui::makeValuePanel(parent, name.constData(), caption);
    p->setGeometry(x, y, w, h);
    return p;
}

QScrollBar* bar(QWidget* parent, const QByteArray& name, session::ValueRange range, int pos, int step, int x, int y,
                int w, int h) {
    QScrollBar* s = ui::makeScrollBar(parent, name.constData(), range.min, range.max, pos, step);
    s->setGeometry(x, y, w, h);
    return s;
}

QLabel* centred(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* l = ui::place<QLabel>(parent, name, x, y, w, h, text);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QCheckBox* check(QWidget* parent, const char* name, const QString& caption, int x, int y) {
    auto* c = ui::place<QCheckBox>(parent, name, x, y, 72, 30, caption);
    c->setChecked(true);
    c->setFocusPolicy(Qt::NoFocus);
    return c;
}
} // namespace

// The page widget becomes the QObject parent, so it deletes this object along with itself. m_batch
// and m_exchange are given the same runner and host, so a batch and a direct exchange work on the
// same tag target.
TagPage::TagPage(QWidget* pageWidget, session::CommandRunner& exec, TagPagesHost& pages, Variant variant)
    : QObject(pageWidget), page(pageWidget), m_exec(exec), m_pages(pages), m_exchange(exec, pages),
      m_batch(exec, pages, pageWidget), m_variant(variant) {
    const int v = int(variant);
    const OddNames& odd = kOdd[v];
    setObjectName(QStringLiteral("TagPage%1").arg(kSuffix[v]));
    settingsPanel = ui::place<QWidget>(page, odd.panel, 0, 0, 461, 420);
    QWidget* p = settingsPanel;
    // The TAG page has 16 unit captions and the others have 21, so its unit bar needs a range of
    // its own to keep positions within the table.
    const session::ValueRange unitRange = variant == Variant::Tag ? session::kActiveUnitTagPage : session::kActiveUnit;

    // The value panels start with captions written by hand, because the bars get their first
    // position before any signal is connected. Each caption must therefore agree with the start
    // position given to its bar: position 10 of the unit bar is "2.5 Sec" in both tables.
    pnTime = value(p, named("pnTime", v), QStringLiteral("1"), 0, 0, 75, 32);
    value(p, odd.times, QStringLiteral("X"), 74, 0, 33, 32);
    pnRange = value(p, named("pnRange", v), QStringLiteral("2.5 Sec"), 106, 0, 128, 32);
    sbTime = bar(p, named("sbTime", v), session::kActiveMultiplier, 1, 10, 0, 32, 75, 25);
    sbRange = bar(p, named("sbRange", v), unitRange, 10, 1, 106, 32, 128, 25);
    btnSetTagTime = button(p, named("btnSetTagTime", v), QStringLiteral("Set TAG Active Time"), 236, 28);
    btnGetTagTime = button(p, named("btnGetTagTime", v), QStringLiteral("Get TAG Active Time"), 236, 60);
    btnSendOff = button(p, named("btnSendOff", v), QStringLiteral("TAG &Off"), 0, 60, 118);
    btnSendOn = button(p, named("btnSendOn", v), QStringLiteral("TAG &On"), 118, 60, 118);
    pnTagRecv = value(p, named("pnTagRecv", v), QStringLiteral("10"), 0, 99, 49, 34);
    sbTagRecv = bar(p, named("sbTagRecv", v), session::kReceiveCount, 10, 10, 50, 100, 184, 31);
    btnSetTagRecv = button(p, named("btnSetTagRecv", v), QStringLiteral("Set TAG Receive Count"), 236, 99);
    btnGetTagRecv = button(p, named("btnGetTagRecv", v), QStringLiteral("Get TAG Receive Count"), 236, 131);
    centred(p, odd.recv, QStringLiteral("0-255 (0=No Receive)"), 3, 131, 230, 32);
    pnTagBeepSec = value(p, named("pnTagBeepSec", v), QStringLiteral("1"), 0, 171, 49, 39);
    sbTagBeepSecond = bar(p, named("sbTagBeepSecond", v), session::kBeepTenths, 1, 10, 50, 172, 184, 25);
    centred(p, odd.beep, QStringLiteral("X 0.1 second"), 50, 199, 184, 20);
    btnTagBeep = button(p, named("btnTagBeep", v), QStringLiteral("TAG &Beep"), 236, 170);
    chkLED1 = check(p, odd.led1, QStringLiteral("LED1"), 3, 226);
    chkLED2 = check(p, odd.led2, QStringLiteral("LED2"), 82, 226);
    chkLED3 = check(p, odd.led3, QStringLiteral("Flash"), 162, 226);
    btnTagLEDMode = button(p, named("btnTagLEDMode", v), QStringLiteral("TAG &LED Mode"), 236, 226);
    pnTagLED = value(p, named("pnTagLED", v), QStringLiteral("1"), 0, 258, 49, 39);
    sbTagLED = bar(p, named("sbTagLED", v), session::kLedTenths, 1, 10, 50, 260, 184, 25);
    centred(p, odd.led, QStringLiteral("X 0.1 second"), 52, 287, 180, 20);
    btnTagLED = button(p, named("btnTagLED", v), QStringLiteral("TAG &LED"), 236, 258);
    btnTAGVersion = button(p, named("btnTAGVersion", v), QStringLiteral("TAG Version"), 236, 304);
    pnTagPA = value(p, named("pnTagPA", v), QStringLiteral("100"), 0, 342, 49, 34);
    sbTagPA = bar(p, named("sbTagPA", v), session::kPaPosition, 100, 10, 50, 344, 184, 31);
    centred(p, odd.pa, QString(), 3, 375, 230, 32);
    btnSetTagPA = button(p, named("btnSetTagPA", v), QStringLiteral("Set TAG PA"), 236, 342);
    btnGetTagPA = button(p, named("btnGetTagPA", v), QStringLiteral("Get TAG PA"), 236, 375);

    // Each bar said by what it sets, as the same bar on the other tag pages is.
    const std::pair<QScrollBar*, const char*> spoken[] = {{sbTime, "Active time"},      {sbRange, "Active time unit"},
                                                          {sbTagRecv, "Receive count"}, {sbTagBeepSecond, "Beep time"},
                                                          {sbTagLED, "LED time"},       {sbTagPA, "PA level"}};
    for (const auto& [bar, name] : spoken) bar->setAccessibleName(QString::fromLatin1(name));

    // The PA bar is left out here: linkPaBars connects it, since its handler has to reach the
    // other pages as well.
    connect(sbTime, &QScrollBar::valueChanged, this, &TagPage::sbTimeChange);
    connect(sbRange, &QScrollBar::valueChanged, this, &TagPage::sbRangeChange);
    connect(sbTagRecv, &QScrollBar::valueChanged, this, &TagPage::sbTagRecvChange);
    connect(sbTagBeepSecond, &QScrollBar::valueChanged, this, &TagPage::sbTagBeepSecondChange);
    connect(sbTagLED, &QScrollBar::valueChanged, this, &TagPage::sbTagLEDChange);
    batched(btnSetTagTime, &TagPage::btnSetTagTimeClick);
    batched(btnGetTagTime, &TagPage::btnGetTagTimeClick);
    batched(btnSetTagRecv, &TagPage::btnSetTagRecvClick);
    batched(btnGetTagRecv, &TagPage::btnGetTagRecvClick);
    batched(btnSendOn, &TagPage::btnSendOnClick);
    batched(btnSendOff, &TagPage::btnSendOffClick);
    batched(btnSetTagPA, &TagPage::btnSetTagPAClick);
    batched(btnGetTagPA, &TagPage::btnGetTagPAClick);
    batched(btnTagLEDMode, &TagPage::btnTagLEDModeClick);
    // Beep and LED are sent as one-shot commands whose handlers return no outcome, so they have
    // nothing to put in a batch's result list and are connected directly.
    connect(btnTagBeep, &QPushButton::clicked, this, &TagPage::btnTagBeepClick);
    connect(btnTagLED, &QPushButton::clicked, this, &TagPage::btnTagLEDClick);
    batched(btnTAGVersion, &TagPage::btnTAGVersionClick);
}

// The handler is kept as a member pointer and called on this page. The setting text is taken once,
// at the click, whereas the handler reads the controls again each time the exchange is called. The
// "&" that marks the keyboard shortcut is removed so that it does not show up in the dialogs.
void TagPage::batched(QPushButton* button, Handler handler) {
    connect(button, &QPushButton::clicked, this, [this, button, handler] {
        m_batch.run(
            button->text().remove(u'&'), [this, handler] { return (this->*handler)(); }, settingOf(handler));
    });
}

// The handler itself tells which value belongs to the button, so a new Set handler needs a branch
// here or its question will name no value. With the time bar at 20 and the unit bar at 10 the text
// is "20 x 2.5 Sec". The Get, On, Off and version handlers fall through to the empty string.
QString TagPage::settingOf(Handler handler) const {
    // The value a Set button writes, as the page shows it.
    if (handler == &TagPage::btnSetTagTimeClick)
        return QStringLiteral("%1 x %2").arg(sbTime->value()).arg(units().value(sbRange->value()));
    if (handler == &TagPage::btnSetTagRecvClick) return pnTagRecv->caption();
    if (handler == &TagPage::btnSetTagPAClick) return pnTagPA->caption();
    if (handler == &TagPage::btnTagLEDModeClick)
        return QStringLiteral("LED1 %1, LED2 %2")
            .arg(chkLED1->isChecked() ? QStringLiteral("on") : QStringLiteral("off"),
                 chkLED2->isChecked() ? QStringLiteral("on") : QStringLiteral("off"));
    return {};
}

// Unit positions have a meaning only together with this table: position 11 is "5 Sec" on the TAG
// page but "3 Sec" on the other two.
const QStringList& TagPage::units() const {
    return m_variant == Variant::Tag ? tags::shortIntervalTable() : tags::intervalTable();
}

// Each page receives the same list, itself included, so a handler can treat the three alike. The
// pages must all exist, as they are used without a null test, and one call is enough: a second
// would connect the bars again and run the handler twice per change.
void TagPage::linkPaBars(TagPage* a, TagPage* b, TagPage* c) {
    for (TagPage* page : {a, b, c}) {
        page->m_paPeers[0] = a;
        page->m_paPeers[1] = b;
        page->m_paPeers[2] = c;
        QScrollBar* own = page->sbTagPA;
        connect(own, &QScrollBar::valueChanged, page, [page, own] { page->sbTagPAChange(own); });
    }
}

QWidget* TagPage::createOnOffModePanel(QWidget* page, TagPage* owner) {
    auto* panel = ui::place<QWidget>(page, "pnlONOFFMode", 0, 420, 461, 97);
    const char* names[4] = {"rbtn01", "rbtn02", "rbtn03", "rbtn04"};
    const QString captions[4] = {QStringLiteral("Key CanNot On/Off"), QStringLiteral("Key Press 5 Sec Off TAG"),
                                 QStringLiteral("Key Press On TAG"), QStringLiteral("Key Press On/Off TAG")};
    const int tops[4] = {1, 24, 48, 72};
    for (int i = 0; i < 4; ++i) {
        auto* r = ui::place<QRadioButton>(panel, names[i], 6, tops[i], 260, 20, captions[i]);
        r->setFocusPolicy(Qt::NoFocus);
        // The last button starts out checked, which matches the mode 3 that btnONOFFModeClick
        // falls back to.
        r->setChecked(i == 3);
    }
    // The owner alone remembers the panel and receives its click, so the mode is sent through the
    // owner's exchange even while the panel stands on another page.
    owner->m_modePanel = panel;
    auto* b = button(panel, "btnONOFFMode", QStringLiteral("Power On/Off Mode"), 274, 60, 185);
    connect(b, &QPushButton::clicked, owner, &TagPage::btnONOFFModeClick);
    return panel;
}

// Can be called each time a page is shown; a null panel is ignored.
void TagPage::takeOnOffModePanel(QWidget* panel) {
    if (!panel) return;
    // Qt hides a widget when it gets a new parent, which is why show() has to follow.
    if (panel->parentWidget() != page) panel->setParent(page);
    settingsPanel->setFixedHeight(420);
    // The panel fills what is left below the 420 pixels of settings but never gets lower than 97:
    // a page 600 high gives it 180, one 450 high gives it 97.
    panel->setGeometry(0, 420, 461, std::max(97, page->height() - 420));
    panel->show();
}

// ---------------------------------------------------------------------------------------------
// Display handlers

void TagPage::sbTimeChange() { pnTime->setCaption(QString::number(sbTime->value())); }
// value() gives an empty caption, not a failed access, for a position outside the table.
void TagPage::sbRangeChange() { pnRange->setCaption(units().value(sbRange->value())); }
void TagPage::sbTagRecvChange() { pnTagRecv->setCaption(QString::number(sbTagRecv->value())); }
void TagPage::sbTagBeepSecondChange() { pnTagBeepSec->setCaption(QString::number(sbTagBeepSecond->value())); }
void TagPage::sbTagLEDChange() { pnTagLED->setCaption(QString::number(sbTagLED->value())); }

// Setting a peer's bar emits valueChanged and enters this handler again for that peer. The nesting
// ends because a bar that already stands at the position emits nothing: when one bar moves to 40,
// the second follows and its own call moves the third, after which the remaining setValue calls
// change nothing.
void TagPage::sbTagPAChange(QScrollBar* changed) {
    const int position = changed->value();
    for (TagPage* peer : m_paPeers)
        if (peer) peer->sbTagPA->setValue(position);
    for (TagPage* peer : m_paPeers)
        if (peer) peer->pnTagPA->setCaption(QString::number(position));
}

// ---------------------------------------------------------------------------------------------
// Exchanges

session::TagOutcome TagPage::btnSetTagTimeClick() {
    // The unit goes before the multiplier, the reverse of how the page shows them.
    return m_exchange.outcome(session::SetActiveTime(m_exchange, sbRange->value(), sbTime->value()));
}

session::TagOutcome TagPage::btnGetTagTimeClick() {
    // The two parts are judged separately, and a negative one counts as not read. A partial
    // reading therefore still moves its own bar, while the text for the result list needs both.
    session::ActiveTime time;
    session::TagOutcome o = m_exchange.outcome(session::GetActiveTime(m_exchange, &time));
    // What was read is shown, also when a later step failed.
    if (time.unit >= 0) sbRange->setValue(time.unit);
    if (time.multiplier >= 0) sbTime->setValue(time.multiplier);
    // The text is set whether or not the outcome is a success. Multiplier 10 with unit 7 reads "10
    // x 0.3 Sec"; a unit beyond this page's table shows as "?".
    if (time.unit >= 0 && time.multiplier >= 0)
        o.value = QStringLiteral("%1 x %2").arg(time.multiplier).arg(units().value(time.unit, QStringLiteral("?")));
    return o;
}

session::TagOutcome TagPage::btnSetTagRecvClick() {
    return m_exchange.outcome(session::SetReceiveCount(m_exchange, sbTagRecv->value()));
}

session::TagOutcome TagPage::btnGetTagRecvClick() {
    int count = 0;
    session::TagOutcome o = m_exchange.outcome(session::GetReceiveCount(m_exchange, &count));
    // On failure the count holds nothing that was read, so the bar keeps its position and the
    // outcome goes back without a value.
    if (!o.ok) return o;
    sbTagRecv->setValue(count);
    o.value = QString::number(count);
    return o;
}

session::TagOutcome TagPage::btnSendOnClick() { return m_exchange.outcome(session::SetOnOff(m_exchange, true)); }

session::TagOutcome TagPage::btnSendOffClick() { return m_exchange.outcome(session::SetOnOff(m_exchange, false)); }

session::TagOutcome TagPage::btnSetTagPAClick() {
    // Linked bars stand at the same position, so the first page's bar speaks for the three; a page
    // that was never linked uses its own.
    QScrollBar* pa = m_paPeers[0] ? m_paPeers[0]->sbTagPA : sbTagPA;
    return m_exchange.outcome(session::SetPa(m_exchange, pa->value()));
}

session::TagOutcome TagPage::btnGetTagPAClick() {
    int position = 0;
    session::TagOutcome o = m_exchange.outcome(session::GetPa(m_exchange, &position));
    if (!o.ok) return o;
    // The bars go first, since moving them runs sbTagPAChange, which writes the bar's position
    // into the captions. The second loop then puts in the number as it was read: a reading of 0
    // leaves the bars at 1 and the captions at "0".
    for (TagPage* peer : m_paPeers)
        if (peer) peer->sbTagPA->setValue(std::clamp(position, 1, 100));
    for (TagPage* peer : m_paPeers)
        if (peer) peer->pnTagPA->setCaption(QString::number(position));
    o.value = QString::number(position);
    return o;
}

session::TagOutcome TagPage::btnTagLEDModeClick() {
    // The Flash box plays no part in this command; it is used by btnTagLEDClick.
    return m_exchange.outcome(session::SetLedMode(m_exchange, chkLED1->isChecked(), chkLED2->isChecked()));
}

void TagPage::btnONOFFModeClick() {
    // The mode is the position of the checked button, so "rbtn01" gives 0 and "rbtn04" gives 3.
    // The start value stands when this page has no panel or no button is checked.
    int mode = 3;
    for (int i = 0; i < 4; ++i) {
        const auto* r =
            m_modePanel ? m_modePanel->findChild<QRadioButton*>(QStringLiteral("rbtn0%1").arg(i + 1)) : nullptr;
        if (r && r->isChecked()) mode = i;
    }
    session::SetPowerMode(m_exchange, mode);
}

session::TagOutcome TagPage::btnTAGVersionClick() {
    QString version;
    session::TagOutcome o = m_exchange.outcome(session::GetVersion(m_exchange, &version));
    if (o.ok) o.value = version;
    return o;
}

// With the bar at 10 the operation sent is "B000A", as the tenths go out in hexadecimal.
void TagPage::btnTagBeepClick() { m_exchange.oneShot(tags::beepOp(sbTagBeepSecond->value())); }

// Flash and LED1 checked with the bar at 5 give "L8105".
void TagPage::btnTagLEDClick() {
    m_exchange.oneShot(
        tags::ledOp(chkLED3->isChecked(), chkLED1->isChecked(), chkLED2->isChecked(), sbTagLED->value()));
}
