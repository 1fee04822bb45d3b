/*
 * Saves a set of reader settings to an INI file, loads it back with every value checked, and turns
 * it into steps that send it to the reader. Saving and loading walk the same key tables, so a key
 * added there is handled by both. ProfileSteps relies on the ranges that loading enforces, and
 * sends nothing itself: each step holds a function that is run later with a CommandRunner and
 * returns whether the reader answered. Relay time and gain take several commands with pauses
 * between them, and have functions of their own.
 */
#include "session/reader_profile.h"

#include "host/host.h"
#include "host/small_file.h"
#include "link/line_setting.h"
#include "session/command_runner.h"
#include "session/reader_commands.h"

#include <QFile>
#include <QSettings>
#include <QStringList>

namespace session {

namespace {
constexpr int kSettlePauseMs = 200; // between a setting and the reset that applies it

// Indexed directly by the profile's value, so the limits of auto_send and host_port in kNumbers
// must match the lengths of these arrays.
const char* const kAutoSendNames[] = {"Mode #0 NONE", "Mode #1 BCC", "Mode #2 ID", "Mode #3 ASCII", "Mode #4 OFF"};
const char* const kHostPortNames[] = {"ALL", "NET", "RS232", "RS485"};

struct Key {
    const char* name;
    int min;
    int max;
    // A pointer to member lets one loop read or write whichever field the row names.
    int ReaderProfile::*field;
};
const Key kNumbers[] = {
    {"auto_send", 0, 4, &ReaderProfile::autoSend},          {"host_port", 0, 3, &ReaderProfile::hostPort},
    {"rssi_level", 0, 250, &ReaderProfile::rssiLevel},      {"gain_level", 1, 7, &ReaderProfile::gainLevel},
    {"relay_on_time", 0, 999, &ReaderProfile::relayOnTime},
};
struct Flag {
    const char* name;
    bool ReaderProfile::*field;
};
const Flag kFlags[] = {{"relay_on_mode", &ReaderProfile::relayOnMode},
                       {"output1", &ReaderProfile::output1},
                       {"output2", &ReaderProfile::output2}};

bool answered(int result) { return result == 1; }
} // namespace

// Sends the time, pauses, then sends the mode; only switching the mode off is followed by another
// pause and a reset. Later commands go out even when an earlier one got no answer, and the result
// is true only if all were answered.
bool SetRelayOnTime(CommandRunner& exec, int seconds, bool relayOnMode) {
    host::Host& host = exec.host();
    bool ok = answered(exec.ExecuteCommand(reader::relayOnTime(seconds)));
    host.processMessages();
    host.sleep(kSettlePauseMs);
    host.processMessages();
    if (relayOnMode) {
        // The call stands to the left of "&& ok" on purpose: the other way round, a failed time
        // command would keep this one from being sent.
        ok = answered(exec.ExecuteCommand(reader::relayMode(true))) && ok;
    } else {
        ok = answered(exec.ExecuteCommand(reader::relayMode(false))) && ok;
        host.sleep(kSettlePauseMs);
        ok = answered(exec.ExecuteCommand(reader::kReset)) && ok;
    }
    host.processMessages();
    return ok;
}

bool SetGain(CommandRunner& exec, const reader::GainFields& gain) {
    bool ok = answered(exec.ExecuteCommand(reader::setGain(gain)));
    exec.host().sleep(kSettlePauseMs); // no message processing in this pause
    // The reset is sent even if the gain command went unanswered, but the result is then false.
    return answered(exec.ExecuteCommand(reader::kReset)) && ok;
}

bool SetGainLevel(CommandRunner& exec, int level) { return SetGain(exec, reader::gainForLevel(level)); }

bool SaveReaderProfile(const QString& path, const ReaderProfile& p, QString* error) {
    // QSettings would merge into an existing file and keep keys that are not written here.
    QFile::remove(path);
    QSettings s(path, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("reader"));
    for (const Key& k : kNumbers) s.setValue(QLatin1String(k.name), p.*k.field);
    for (const Flag& f : kFlags) s.setValue(QLatin1String(f.name), p.*f.field);
    // The line setting is stored as its text rather than its index, so the file does not depend on
    // the order of the list.
    s.setValue(QStringLiteral("line"), LineSettings().value(p.baudRate));
    s.endGroup();
    // Forces the write now; otherwise a failure would come up only after the status had been read.
    s.sync();
    if (s.status() != QSettings::NoError) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// Returns a profile only when every key is present and valid; otherwise *error holds the reason
// and nothing partly filled gets out. error is written without a test, so it must not be null.
std::optional<ReaderProfile> LoadReaderProfile(const QString& path, QString* error) {
    if (!QFile::exists(path)) {
        *error = QStringLiteral("%1 does not exist").arg(path);
        return std::nullopt;
    }
    // Not a FIFO or a device: the INI reader would wait on it for ever.
    if (const QString unread = host::CheckSmallFile(path, 1 << 20); !unread.isEmpty()) {
        *error = unread;
        return std::nullopt;
    }
    QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError) {
        *error = QStringLiteral("%1 is not a profile (INI) file").arg(path);
        return std::nullopt;
    }
    s.beginGroup(QStringLiteral("reader"));
    // Every fault of the file is said at once, each with its key.
    QStringList faults;
    ReaderProfile p;
    for (const Key& k : kNumbers) {
        const QString key = QLatin1String(k.name);
        // Asked first so that an absent key gets its own message instead of being reported as a
        // bad number.
        if (!s.contains(key)) {
            faults << QStringLiteral("%1 is missing (a whole number from %2 to %3)").arg(key).arg(k.min).arg(k.max);
            continue;
        }
        bool ok = false;
        // The conversion takes the whole text or fails: "7x" clears ok. A gain_level of 8 converts
        // but fails the range test that follows.
        const int v = s.value(key).toString().toInt(&ok);
        if (!ok || v < k.min || v > k.max) {
            faults << QStringLiteral("%1 takes a whole number from %2 to %3").arg(key).arg(k.min).arg(k.max);
            continue;
        }
        p.*k.field = v;
    }
    for (const Flag& f : kFlags) {
        const QString key = QLatin1String(f.name);
        const QString v = s.value(key).toString();
        // Only the exact lower-case words pass, which is how QSettings writes a bool; "True" or
        // "1" is a fault.
        if (!s.contains(key))
            faults << QStringLiteral("%1 is missing (true or false)").arg(key);
        else if (v != QStringLiteral("true") && v != QStringLiteral("false"))
            faults << QStringLiteral("%1 takes true or false").arg(key);
        else
            p.*f.field = v == QStringLiteral("true");
    }
    // Written by hand without quotes, the line setting reads as a list of its four parts.
    const QVariant lineValue = s.value(QStringLiteral("line"));
    const QString lineText =
        lineValue.typeId() == QMetaType::QStringList ? lineValue.toStringList().join(u',') : lineValue.toString();
    // indexOf gives -1 for an unknown text. The search covers the whole list, so the test below
    // also refuses an entry at or beyond kReaderLineSettings.
    const int line = int(LineSettings().indexOf(lineText.trimmed().toLower()));
    const QString lines = LineSettings().mid(0, kReaderLineSettings).join(QStringLiteral(" "));
    if (!s.contains(QStringLiteral("line")))
        faults << QStringLiteral("line is missing (one of the reader's line settings: %1)").arg(lines);
    else if (line < 0 || line >= kReaderLineSettings)
        faults << QStringLiteral("line takes one of the reader's line settings (%1)").arg(lines);
    if (!faults.isEmpty()) {
        // The path goes in front of each fault, so every line of the joined message can be read
        // alone.
        for (QString& f : faults) f.prepend(path + QStringLiteral(": "));
        *error = faults.join(u'\n');
        return std::nullopt;
    }
    p.baudRate = line;
    return p;
}

// The values must be within the ranges of kNumbers, because autoSend and hostPort index the name
// arrays unchecked.
QList<ProfileStep> ProfileSteps(const ReaderProfile& p) {
    const auto one = [](QByteArray command) {
        // The command is captured by value, since the step runs after this function has returned.
        // The gain and relay steps copy their values for the same reason.
        return [command](CommandRunner& exec) { return answered(exec.ExecuteCommand(command)); };
    };
    const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    // The gain step resets the reader, and so does the relay step when its mode is off; both come
    // before the outputs are set.
    return {
        {QStringLiteral("Auto send"), QLatin1String(kAutoSendNames[p.autoSend]), one(reader::autoSend(p.autoSend))},
        {QStringLiteral("Host port"), QLatin1String(kHostPortNames[p.hostPort]), one(reader::netPort(p.hostPort))},
        {QStringLiteral("RSSI level"), QString::number(p.rssiLevel), one(reader::rssiLevel(p.rssiLevel))},
        {QStringLiteral("Gain level"), QString::number(p.gainLevel),
         [level = p.gainLevel](CommandRunner& exec) { return SetGainLevel(exec, level); }},
        {QStringLiteral("Relay ON time and mode"),
         QStringLiteral("%1 s, relay ON mode %2").arg(p.relayOnTime).arg(onOff(p.relayOnMode)),
         [time = p.relayOnTime, mode = p.relayOnMode](CommandRunner& exec) {
             return SetRelayOnTime(exec, time, mode);
         }},
        {QStringLiteral("DO1"), onOff(p.output1), one(reader::output(1, p.output1))},
        {QStringLiteral("DO2"), onOff(p.output2), one(reader::output(2, p.output2))},
        // Last: from here on the reader speaks the new line setting.
        {QStringLiteral("Baud rate"), LineSettings().value(p.baudRate), one(reader::setBaudrate(p.baudRate))},
    };
}

} // namespace session
