#pragma once

#include "session/tag_commands.h"

#include <QList>
#include <QString>

// The tag parameters of the TAG, TM, HT and NW/NL pages as exchanges with their outcome texts.
// A page's button and the companion's "tag get/set" run the same function, so the frames, the
// pauses, the polls, the release and the texts are one.
namespace session {

class TagExchange;

// The ranges of the TAG, TM and HT pages' values: the pages' bars and the companion's checks
// read these.
struct ValueRange {
    int min;
    int max;
};
inline constexpr ValueRange kActiveMultiplier{1, 255};
inline constexpr ValueRange kActiveUnitTagPage{0, 15}; // the TAG page offers the first 16 intervals
inline constexpr ValueRange kActiveUnit{0, 20};        // the TM and HT pages: the whole interval table
inline constexpr ValueRange kReceiveCount{0, 255};     // 0: no receive
inline constexpr ValueRange kBeepTenths{1, 255};       // tenths of a second
inline constexpr ValueRange kLedTenths{1, 255};        // tenths of a second
inline constexpr ValueRange kPaPosition{1, 100};       // register 156 to 255
inline constexpr ValueRange kPowerMode{0, 3};

// The active time: an index into the page's interval table and a multiplier 1 to 255.
struct ActiveTime {
    int unit = -1;
    int multiplier = -1;
};

bool SetActiveTime(TagExchange& exchange, int unit, int multiplier);
// Fills what it has read, in the order read (the unit first), also when the exchange fails later.
bool GetActiveTime(TagExchange& exchange, ActiveTime* time);
bool SetReceiveCount(TagExchange& exchange, int count);
bool GetReceiveCount(TagExchange& exchange, int* count);
bool SetOnOff(TagExchange& exchange, bool on);
// PA as the bar's position 1 to 100 (register 156 to 255).
bool SetPa(TagExchange& exchange, int position);
// The position of the register read; beyond 1 to 100 where the register is (the panel shows it).
bool GetPa(TagExchange& exchange, int* position);
bool SetLedMode(TagExchange& exchange, bool led1, bool led2);
// 0 key cannot switch, 1 press 5 s switches off, 2 press switches on, 3 press switches on and off.
bool SetPowerMode(TagExchange& exchange, int mode);
// "TAG Version " + major + "." + minor.
bool GetVersion(TagExchange& exchange, QString* text);
// The alarm page's parameters: the companion's name, the caption the page and its texts use, the
// register, the bar's range, whether the bar runs the other way (the register takes
// 101 - position), and whether it is switched ON/OFF instead (0 or 1).
struct AlarmParameter {
    const char* name;
    const char* caption;
    tags::Register reg;
    int min;
    int max;
    bool inverted;
    bool onOff;
};
const QList<AlarmParameter>& AlarmParameters();
const AlarmParameter& AlarmParameterOf(tags::Register reg);
// Writes a parameter of the alarm page from its bar's position (or 0/1): "<caption> (Setup) OK!"
// or "<caption> (Setup) Error!".
bool SetAlarmParameter(TagExchange& exchange, const AlarmParameter& parameter, int position);

// A tag parameter by a readable name, for the companion.
struct NamedParameter {
    const char* name; // "receive-count"
    QString value;    // what a value is, for --help
    bool get;
    bool set;
};
const QList<NamedParameter>& NamedParameters();

// Runs the get or the set of a named parameter through the exchange (whose front end shows the
// outcome text). A get fills *valueRead. A name or value that does not fit sets *usage to why,
// and nothing is sent. False when the exchange failed or nothing was sent.
bool RunNamedParameter(TagExchange& exchange, const QString& name, bool set, const QString& value, QString* valueRead,
                       QString* usage);

} // namespace session
