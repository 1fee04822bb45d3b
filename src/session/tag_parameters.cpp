/*
 * Turns each tag parameter into one TagExchange::run call: a register command, a step that judges
 * the acknowledgement, a pause and the two outcome texts. The steps of the getters write through
 * the caller's pointers while run is still working, so those must stay valid until it returns.
 * RunNamedParameter is the way in by text: it looks the name up in NamedParameters, then setNamed
 * parses and checks the value, or getNamed formats what was read, and both end in the same Set and
 * Get functions. The parameter tables are built on first use and shared from then on.
 */
#include "session/tag_parameters.h"

#include "session/tag_exchange.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace session {
namespace {
using Step = TagExchange::Step;
// Milliseconds between the step and the release; the alarm page's writes pass 0 instead.
constexpr int kTagPagePauseMs = 200;

// Makes a fixed text into the callable that run expects. The lambda holds its own copy, so it does
// not depend on the lifetime of t.
std::function<QString()> text(const QString& t) {
    return [t] { return t; };
}

// A register write without a step of its own, so the acknowledgement alone decides. The word in
// what completes both texts: "PA" gives "Set TAG PA Ok." or "Set TAG PA Error!".
bool setRegister(TagExchange& exchange, const tags::Operation& op, const QString& what) {
    return exchange.run(op, {}, kTagPagePauseMs, text(QStringLiteral("Set TAG ") + what + QStringLiteral(" Ok.")),
                        QStringLiteral("Set TAG ") + what + QStringLiteral(" Error!"));
}
} // namespace

// Two registers go out in one exchange: once the unit is acknowledged, the step chains the
// multiplier ahead of the release. The chained write is not waited for, so true means that the
// unit was acknowledged and says nothing about the multiplier.
bool SetActiveTime(TagExchange& exchange, int unit, int multiplier) {
    return exchange.run(
        tags::write(tags::Register::ActiveUnit, unit),
        [&exchange, multiplier](const QByteArray&) {
            exchange.chainedWrite(tags::Register::ActiveMultiplier, multiplier);
            return Step::Release;
        },
        kTagPagePauseMs, text(QStringLiteral("Set TAG Active Time Ok.")), QStringLiteral("Set TAG Active Time Error!"));
}

bool GetActiveTime(TagExchange& exchange, ActiveTime* time) {
    return exchange.run(
        tags::read(tags::Register::ActiveUnit),
        [&exchange, time](const QByteArray& ack) {
            const std::optional<int> unit = tags::acknowledgedValue(ack);
            if (!unit) return Step::ReleaseFailed;
            time->unit = *unit;
            const QByteArray second = exchange.chainedRead(tags::Register::ActiveMultiplier);
            // The chained read used up its own polls. Polling for the first acknowledgement goes
            // on, and if another one comes, this step runs again from the top and overwrites the
            // unit.
            if (second.isEmpty()) return Step::ContinueOuter;
            const std::optional<int> multiplier = tags::acknowledgedValue(second);
            if (!multiplier) return Step::ReleaseFailed;
            time->multiplier = *multiplier;
            return Step::Release;
        },
        kTagPagePauseMs, text(QStringLiteral("Get TAG Active Time Ok.")), QStringLiteral("Get TAG Active Time Error!"));
}

bool SetReceiveCount(TagExchange& exchange, int count) {
    return setRegister(exchange, tags::write(tags::Register::ReceiveCount, count), QStringLiteral("Receive Count"));
}

bool GetReceiveCount(TagExchange& exchange, int* count) {
    return exchange.run(
        tags::read(tags::Register::ReceiveCount),
        [count](const QByteArray& ack) {
            const std::optional<int> value = tags::acknowledgedValue(ack);
            // Without a value the command is still released, but it counts as failed and *count
            // keeps what it held.
            if (!value) return Step::ReleaseFailed;
            *count = *value;
            return Step::Release;
        },
        kTagPagePauseMs, text(QStringLiteral("Get TAG Receive Count Ok.")),
        QStringLiteral("Get TAG Receive Count Error!"));
}

bool SetOnOff(TagExchange& exchange, bool on) {
    return setRegister(exchange, tags::setOnOff(on), on ? QStringLiteral("On") : QStringLiteral("Off"));
}

// The position is not range-checked here; setNamed checks it against kPaPosition before calling.
bool SetPa(TagExchange& exchange, int position) {
    return setRegister(exchange, tags::write(tags::Register::Pa, tags::paRegister(position)), QStringLiteral("PA"));
}

// Unlike GetReceiveCount, this step does not fail: an acknowledgement without a value counts as
// register 255, which is position 100, and the exchange ends as a success.
bool GetPa(TagExchange& exchange, int* position) {
    return exchange.run(
        tags::read(tags::Register::Pa),
        [position](const QByteArray& ack) {
            *position = tags::paPosition(tags::acknowledgedValue(ack).value_or(255));
            return Step::Release;
        },
        kTagPagePauseMs, text(QStringLiteral("Get TAG PA Ok.")), QStringLiteral("Get TAG PA Error!"));
}

bool SetLedMode(TagExchange& exchange, bool led1, bool led2) {
    return setRegister(exchange, tags::setLedMode(led1, led2), QStringLiteral("LED Mode"));
}

bool SetPowerMode(TagExchange& exchange, int mode) {
    return setRegister(exchange, tags::write(tags::Register::PowerMode, mode), QStringLiteral("Power On/Off Mode"));
}

// The step only stores the acknowledgement. The success text has to be a callable that looks at it
// later, because a string built while the arguments are prepared would come from an empty
// acknowledgement. Both lambdas refer to the local variable, which lives until run has returned.
bool GetVersion(TagExchange& exchange, QString* versionText) {
    QByteArray acknowledgement;
    const bool ok = exchange.run(
        tags::read(tags::Register::Version),
        [&acknowledgement](const QByteArray& ack) {
            acknowledgement = ack;
            return Step::Release;
        },
        kTagPagePauseMs, [&acknowledgement] { return tags::versionText(acknowledgement); },
        QStringLiteral("Get TAG Version Error!"));
    if (ok) *versionText = tags::versionText(acknowledgement);
    return ok;
}

// The list lives until the program ends, so references to its rows, such as the one
// AlarmParameterOf returns, stay valid. The last two columns are inverted and onOff; the on/off
// rows carry the range 0 to 1. NamedParameters appends the rows in this order.
const QList<AlarmParameter>& AlarmParameters() {
    static const QList<AlarmParameter> list = {
        {"ir-detect-times", "IR detect times", tags::Register::IrDetectTimes, 0, 10, false, false},
        {"ir-detect-interval", "IR detect interval", tags::Register::IrDetectInterval, 0, 20, false, false},
        {"temp-difference", "Temp difference", tags::Register::TempDifference, 1, 100, false, false},
        {"alarm-count", "Alarm count", tags::Register::AlarmCount, 0, 255, false, false},
        {"anti-tamper", "Anti-Tamper detect", tags::Register::AntiTamperDetect, 0, 1, false, true},
        {"alarm-beep", "Alarm Beep", tags::Register::AlarmBeep, 0, 1, false, true},
        {"top-level", "Top Level", tags::Register::TopLevel, 1, 100, false, false},
        {"high-level", "High Level", tags::Register::HighLevel, 1, 100, false, false},
        {"standard-temp", "Standard Temp", tags::Register::StandardTemp, 20, 50, false, false},
        {"low-level", "Low Level", tags::Register::LowLevel, 1, 100, true, false},
        {"bottom-level", "Bottom Level", tags::Register::BottomLevel, 1, 100, true, false},
        {"temperature-alarm", "Temperature alarm", tags::Register::TemperatureAlarm, 0, 1, false, true},
    };
    return list;
}

const AlarmParameter& AlarmParameterOf(tags::Register reg) {
    for (const AlarmParameter& p : AlarmParameters())
        if (p.reg == reg) return p;
    // A reference cannot express "not found", so a register without a row throws.
    throw std::invalid_argument("not a register of the alarm page");
}

bool SetAlarmParameter(TagExchange& exchange, const AlarmParameter& parameter, int position) {
    const QString name = QString::fromLatin1(parameter.caption);
    // On an inverted row position 30 is sent as 71, and the ends 1 and 100 change places. The
    // position is not checked against the row's range, so the caller must keep it inside.
    const int value = parameter.inverted ? tags::belowStandard(position) : position;
    return exchange.run(tags::write(parameter.reg, value), {}, 0, text(name + QStringLiteral(" (Setup) OK!")),
                        name + QStringLiteral(" (Setup) Error!"));
}

namespace {

// The text must be one decimal integer apart from outer blanks: " 12 " gives 12, while "1x", "2.5"
// and an empty text give nothing. Both ends of the range are allowed, and a number too large for
// int fails in toInt.
std::optional<int> number(const QString& text, int min, int max) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < min || v > max) return std::nullopt;
    return v;
}

std::optional<int> number(const QString& text, ValueRange r) { return number(text, r.min, r.max); }

// An empty result means that the text was not understood, which is not the same as off.
std::optional<bool> onOff(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QStringLiteral("on") || t == QStringLiteral("1")) return true;
    if (t == QStringLiteral("off") || t == QStringLiteral("0")) return false;
    return std::nullopt;
}

QString range(int min, int max) { return QStringLiteral("%1 to %2").arg(min).arg(max); }
} // namespace

// The get and set flags are not just for show: RunNamedParameter refuses by them before it calls
// getNamed or setNamed. Turning a flag on therefore needs a matching branch there.
const QList<NamedParameter>& NamedParameters() {
    static const QList<NamedParameter> list = [] {
        QList<NamedParameter> l = {
            {"active-time",
             QStringLiteral("MULTIPLIER,UNIT: %1 times the interval of index UNIT\n"
                            "                               (%2 on the TAG page, %3 on the TM and HT pages)")
                 .arg(range(kActiveMultiplier.min, kActiveMultiplier.max),
                      range(kActiveUnitTagPage.min, kActiveUnitTagPage.max), range(kActiveUnit.min, kActiveUnit.max)),
             true, true},
            {"receive-count", range(kReceiveCount.min, kReceiveCount.max), true, true},
            {"pa",
             QStringLiteral("output power as the page's bar, %1 (register 156 to 255)")
                 .arg(range(kPaPosition.min, kPaPosition.max)),
             true, true},
            {"power", QStringLiteral("on | off"), false, true},
            {"led-mode", QStringLiteral("none | led1 | led2 | both"), false, true},
            {"power-mode", QStringLiteral("0 key cannot, 1 press 5 s off, 2 press on, 3 press on/off"), false, true},
            {"version", QString(), true, false},
        };
        // Alarm rows join as write-only entries. setNamed searches the same table, so a new row
        // there can be set by name without further code.
        for (const AlarmParameter& r : AlarmParameters())
            l.append({r.name,
                      r.onOff ? QStringLiteral("on | off")
                              : range(r.min, r.max) + QStringLiteral(" (the alarm page's bar position)"),
                      false, true});
        return l;
    }();
    return list;
}

namespace {
// A get by name: the value read, as the companion prints it.
bool getNamed(TagExchange& exchange, const QString& name, QString* valueRead) {
    if (name == QLatin1String("active-time")) {
        ActiveTime t;
        const bool ok = GetActiveTime(exchange, &t);
        // The multiplier comes first, as in a set: unit 3 and multiplier 10 print as "10,3".
        if (ok) *valueRead = QStringLiteral("%1,%2").arg(t.multiplier).arg(t.unit);
        return ok;
    }
    if (name == QLatin1String("version")) return GetVersion(exchange, valueRead);
    int v = 0;
    // The last case stands for pa without testing the name. That holds because only active-time,
    // receive-count, pa and version have their get flag set; a further readable name needs its own
    // branch above, or it would read the PA register.
    const bool ok = name == QLatin1String("receive-count") ? GetReceiveCount(exchange, &v) : GetPa(exchange, &v);
    if (ok) *valueRead = QString::number(v);
    return ok;
}

// A set by name. A value that does not fit gives what was expected in *expected, and nothing is
// sent.
bool setNamed(TagExchange& exchange, const QString& name, const QString& value, QString* expected) {
    // The false returned here looks like a failed exchange; the filled *expected is what marks the
    // value as refused.
    const auto bad = [expected](const QString& text) {
        *expected = text;
        return false;
    };
    const auto inRange = [&](ValueRange r, const std::function<bool(int)>& write) {
        const std::optional<int> v = number(value, r);
        return v ? write(*v) : bad(range(r.min, r.max));
    };
    const auto onOffValue = [&](const std::function<bool(bool)>& write) {
        const std::optional<bool> on = onOff(value);
        // This tests whether the value was understood, not whether it is on: "off" still reaches
        // write(false).
        return on ? write(*on) : bad(QStringLiteral("on or off"));
    };
    if (name == QLatin1String("active-time")) {
        const QStringList parts = value.split(u',');
        // Exactly two parts are needed, so "10" and "10,3,1" are refused. The unit is held to 0 to
        // 20, not to the TAG page's narrower 0 to 15.
        const std::optional<int> m = parts.size() == 2 ? number(parts[0], kActiveMultiplier) : std::nullopt;
        const std::optional<int> u = parts.size() == 2 ? number(parts[1], kActiveUnit) : std::nullopt;
        if (!m || !u)
            return bad(
                QStringLiteral("MULTIPLIER,UNIT (%1, %2)")
                    .arg(range(kActiveMultiplier.min, kActiveMultiplier.max), range(kActiveUnit.min, kActiveUnit.max)));
        // The order turns round here: the text has the multiplier first, the function takes the
        // unit first. Both are int, so the compiler would not notice a swap.
        return SetActiveTime(exchange, *u, *m);
    }
    if (name == QLatin1String("receive-count"))
        return inRange(kReceiveCount, [&](int v) { return SetReceiveCount(exchange, v); });
    if (name == QLatin1String("pa")) return inRange(kPaPosition, [&](int v) { return SetPa(exchange, v); });
    if (name == QLatin1String("power")) return onOffValue([&](bool on) { return SetOnOff(exchange, on); });
    if (name == QLatin1String("led-mode")) {
        // The order is the encoding: bit 0 of the index is LED 1 and bit 1 is LED 2. "led2" is
        // index 2 and gives false, true; "both" is index 3 and gives true, true.
        const QStringList modes = {QStringLiteral("none"), QStringLiteral("led1"), QStringLiteral("led2"),
                                   QStringLiteral("both")};
        const qsizetype i = modes.indexOf(value.trimmed().toLower());
        if (i < 0) return bad(QStringLiteral("none, led1, led2 or both"));
        return SetLedMode(exchange, (i & 1) != 0, (i & 2) != 0);
    }
    if (name == QLatin1String("power-mode"))
        return inRange(kPowerMode, [&](int v) { return SetPowerMode(exchange, v); });
    for (const AlarmParameter& r : AlarmParameters()) {
        if (name != QLatin1String(r.name)) continue;
        if (r.onOff) return onOffValue([&](bool on) { return SetAlarmParameter(exchange, r, on ? 1 : 0); });
        return inRange({r.min, r.max}, [&](int v) { return SetAlarmParameter(exchange, r, v); });
    }
    // No branch knew the name. *expected stays empty, so the caller gets false without a usage
    // text.
    return false;
}
} // namespace

// *usage is written only on a refusal and otherwise left alone, so a caller who passes it in empty
// can tell a refused request from a failed exchange. A get ignores value.
bool RunNamedParameter(TagExchange& exchange, const QString& name, bool set, const QString& value, QString* valueRead,
                       QString* usage) {
    const NamedParameter* known = nullptr;
    for (const NamedParameter& p : NamedParameters())
        if (name == QLatin1String(p.name)) known = &p;
    QString why;
    if (!known)
        why = QStringLiteral("no tag parameter \"%1\"").arg(name);
    else if (set && !known->set)
        why = QStringLiteral("%1 can only be read").arg(name);
    else if (!set && !known->get)
        why = QStringLiteral("%1 can only be written").arg(name);
    if (!why.isEmpty()) {
        *usage = why;
        return false;
    }
    if (!set) return getNamed(exchange, name, valueRead);
    QString expected;
    const bool ok = setNamed(exchange, name, value, &expected);
    // The three-argument arg fills all places in one pass, so a "%3" typed as part of the value is
    // shown as typed.
    if (!expected.isEmpty()) *usage = QStringLiteral("%1: value \"%2\" is not %3").arg(name, value, expected);
    return ok;
}

} // namespace session
