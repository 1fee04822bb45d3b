/*
 * Takes one command line of the companion from its words to an exit code. RunCompanion finds the
 * command's entry, parses the options against the names that entry allows, loads the settings and
 * calls the entry's function. A command that uses a port settles the link, builds a Session, adds
 * the trace, talks to the reader and turns the outcome into an exit code. Results go through out()
 * and errors through err(). A failed write in out() sets g_stopRequested, the same flag the run
 * loops poll, so a closed output ends a run the way an interrupt does.
 */
#include "cli/companion.h"

#include "cli/command_link.h"
#include "cli/config_values.h"
#include "cli/finish_run.h"
#include "cli/report_output.h"
#include "host/com_name.h"
#include "host/console_log.h"
#include "host/real_host.h"
#include "host/settings_store.h"
#include "host/small_file.h"
#include "link/line_setting.h"
#include "link/port_discovery.h"
#include "link/termios_serial_port.h"
#include "mqtt/client.h"
#include "reading/read_log.h"
#include "session/read_cycle.h"
#include "session/reader_commands.h"
#include "session/reader_profile.h"
#include "session/reader_runs.h"
#include "session/tag_exchange.h"
#include "session/tag_parameters.h"
#include "session/texts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <unistd.h>

namespace cli {
using host::Priority;
using host::Say;
using host::SayError;
using mqtt::ParseBrokerUrl;
using mqtt::TopicLevel;

// Read by the deadline test, by the services of each Session and by the commands when they choose
// an exit code. Once set it is not cleared here, so it holds for the rest of the process.
std::atomic<bool> g_stopRequested{false};

namespace {

// Standard output stopped taking lines for another reason than its reader going away (a full
// disk, an I/O error): what was not written is lost, and the exit code says so.
bool g_outputLost = false;

void err(const QString& text) { SayError(text); }

// Writes a whole line to standard output; false when it is closed (the reader of a pipe ended).
bool out(const QByteArray& bytes) {
    // Cleared first so that a failure which leaves errno alone is not explained by an older error;
    // the message below then falls back to EIO. The flush after each write makes a full disk or a
    // closed pipe show at this line and not at exit, and lets a reader of the pipe see each line
    // at once.
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) ||
        std::fflush(stdout) != 0) {
        // A pipe whose reader ended (head, a closed viewer) is the normal end of a run.
        if (errno != EPIPE && !g_outputLost) {
            // Set before the message is written, so a run that keeps failing says it once.
            g_outputLost = true;
            err(QStringLiteral("standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno ? errno : EIO))));
        }
        // Set for a closed pipe as well as for a real error: nobody takes the lines any more, so
        // the loops must end. Only the real error also counts as lost output.
        g_stopRequested = true;
        return false;
    }
    return true;
}

// The options of a command: "--name value" or "--name=value" (every option but --help takes a
// value); the rest are operands.
struct Options {
    QHash<QString, QString> values;
    QStringList operands;
    QString error;
};

// Fills values only with options that were given, so contains() tells an absent option from one
// with an empty value. The caller passes the names its command allows; any other name ends in the
// error text, and values and operands then stay empty.
Options parse(const QStringList& args, const QSet<QString>& known) {
    QCommandLineParser p;
    // Lets "-port COM3" mean the same as "--port COM3" instead of a row of one-letter options.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QString& name : known)
        p.addOption(name == QStringLiteral("help") ? QCommandLineOption(name)
                                                   : QCommandLineOption(name, QString(), QStringLiteral("value")));
    Options o;
    // The parser takes the first word as the program's name and skips it, so one is put in front
    // of the arguments.
    if (!p.parse(QStringList{QStringLiteral("quavi-cli")} + args)) {
        const QStringList unknown = p.unknownOptionNames();
        o.error = unknown.isEmpty() ? p.errorText() : QStringLiteral("unknown option --%1").arg(unknown.first());
        return o;
    }
    // An option given twice keeps its last value, since value() returns the last one: "--count 5
    // --count 9" gives 9.
    for (const QString& name : p.optionNames()) o.values.insert(name, p.value(name));
    o.operands = p.positionalArguments();
    return o;
}

std::optional<PortChoice> choosePort(const Options& o, const host::SettingsStore& store, QString* error) {
    const bool byPort = o.values.contains(QStringLiteral("port"));
    const bool byDevice = o.values.contains(QStringLiteral("device"));
    // Equal means both or neither was given, and each of the two is refused.
    if (byPort == byDevice) {
        *error = QStringLiteral("give exactly one of --port COMn and --device PATH");
        return std::nullopt;
    }
    if (byDevice) {
        const PortChoice c = ChooseDevice(o.values.value(QStringLiteral("device")));
        if (c.device.isEmpty()) {
            *error = QStringLiteral("--device needs a path");
            return std::nullopt;
        }
        return c;
    }
    // Trimmed and upper-cased, so " com5 " becomes "COM5" before its number is looked up. The same
    // form is used later in messages and in the default topic.
    const QString name = o.values.value(QStringLiteral("port")).trimmed().toUpper();
    if (host::ComPortNumber(name) == 0) {
        *error = QStringLiteral("--port takes COM1 to COM100");
        return std::nullopt;
    }
    // A valid name with no device behind it is not refused here. The choice goes on with an empty
    // device and the reason, and PortError words it once opening fails.
    return ChoosePortByName(name, store);
}

// Gives the default setting when --line is absent. A given one is lower-cased and must then equal
// a listed setting, so "115200,N,8,1" is looked up as "115200,n,8,1" and a shortened "115200" has
// to be in the list itself to pass.
std::optional<QString> chooseLine(const Options& o, QString* error) {
    if (!o.values.contains(QStringLiteral("line"))) return LineSettings().value(kDefaultLineSetting);
    const QString line = o.values.value(QStringLiteral("line")).trimmed().toLower();
    if (!LineSettings().contains(line)) {
        *error = QStringLiteral("--line takes one of: ") + LineSettings().join(QStringLiteral(" "));
        return std::nullopt;
    }
    return line;
}

// The port and the line setting of a command; says what does not fit.
struct Link {
    PortChoice port;
    QString line;
};

std::optional<Link> chooseLink(const Options& o, const host::SettingsStore& store) {
    QString error;
    const std::optional<PortChoice> port = choosePort(o, store, &error);
    // The line is looked at only when the port was accepted, so the shared error text holds the
    // first problem and one message is printed.
    const std::optional<QString> line = port ? chooseLine(o, &error) : std::nullopt;
    if (!port || !line) {
        err(error);
        return std::nullopt;
    }
    return Link{*port, *line};
}

// --seconds: 0 (no limit) when absent, none when it is not a positive whole number.
std::optional<long long> secondsOption(const Options& o) {
    // Absent gives 0, while a typed 0 is refused because the lowest accepted value is 1. Callers
    // can therefore read 0 as no limit and an empty optional as a bad value.
    if (!o.values.contains(QStringLiteral("seconds"))) return 0;
    return WholeNumber(o.values.value(QStringLiteral("seconds")), 1, 10LL * 365 * 86400);
}

// A run goes on until an interrupt, or until seconds have passed since started (0: no limit);
// the deadline holds also while the run waits for a lost port.
std::function<bool()> untilDeadline(host::Host& host, std::uint32_t started, long long seconds) {
    // The host is held by reference and must outlive the returned function; the start and the
    // limit are copied. With 0 seconds the clock is not read and only a stop request ends the run.
    return [&host, started, seconds] {
        return !g_stopRequested.load() && (seconds == 0 || host.tickCount() - started < std::uint32_t(seconds * 1000));
    };
}

int commandPorts(const Options& o, const host::SettingsStore& store) {
    if (!o.operands.isEmpty()) {
        err(QStringLiteral("ports takes no operands"));
        return kUsage;
    }
    // One snapshot serves both the list and the device lookup below, so a port plugged in or
    // pulled meanwhile cannot make the two disagree within a row.
    const QList<PortEntry> entries = SystemPorts(store);
    for (const PortEntry& e : ListedPorts(entries)) {
        QString description = e.simulated ? QStringLiteral("simulated reader") : e.description;
        // The comma is added only between two texts, so a port with a manufacturer but no
        // description does not start with ", ".
        if (!e.manufacturer.isEmpty())
            description += (description.isEmpty() ? QString() : QStringLiteral(", ")) + e.manufacturer;
        // Where the window would open it (a stale simulator mapping leads nowhere).
        const QString device = DeviceForPort(e.number, store, entries);
        // A port without a device gets "-", which keeps three tab-separated fields in every row
        // for scripts that split on tabs.
        out(QStringLiteral("COM%1\t%2\t%3\n")
                .arg(e.number)
                .arg(device.isEmpty() ? QStringLiteral("-") : device, description)
                .toUtf8());
    }
    return kDone;
}

// One reader command with the executor's attempts; prints the reply's payload.
int sendOne(const Options& o, const host::SettingsStore& store, const QByteArray& text) {
    const std::optional<Link> link = chooseLink(o, store);
    if (!link) return kUsage;
    const PortChoice& port = link->port;
    // The trace has to be in place before ExecuteCommand, which is the first call here that can
    // put frames on the port. A trace file that cannot be opened ends the command before anything
    // is sent.
    Session s(port, link->line);
    if (QString why; !s.traceTo(o.values.value(QStringLiteral("trace")), &why)) {
        err(why);
        return kUsage;
    }
    const int ok = s.services->ExecuteCommand(text);
    // The order of the tests decides the exit code. A port that did not open comes first, as an
    // unanswered command would otherwise hide it; then an interrupt; then a plain missing answer.
    // A reply that arrived is printed and ends with 0 even when a stop was requested in the
    // meantime.
    if (!s.services->openFailure().isEmpty()) return PortError(port, s.services->openFailure());
    if (ok != 1 && g_stopRequested) {
        err(QStringLiteral("interrupted"));
        return kInterrupted;
    }
    if (ok != 1) {
        err(s.services->status());
        return kNoAnswer;
    }
    out(s.services->received() + '\n');
    return kDone;
}

int commandTag(const Options& o, const host::SettingsStore& store) {
    const std::optional<Link> link = chooseLink(o, store);
    if (!link) return kUsage;
    const PortChoice& port = link->port;
    const QByteArray tag = o.values.value(QStringLiteral("tag")).toLatin1();
    // Sixteen printable characters without spaces. Bytes above 127 fail either way: where char is
    // signed they are negative and so not above the space, and where it is unsigned they are not
    // below 127.
    const bool tagOk =
        tag.size() == 16 && std::all_of(tag.begin(), tag.end(), [](char c) { return c > ' ' && c < 127; });
    if (!tagOk) {
        err(QStringLiteral("--tag takes the tag's 16-character ID, as the table shows it"));
        return kUsage;
    }
    const QStringList& a = o.operands;
    // The counts are exact: "get NAME" with a third word and "set NAME" without a value both fall
    // through to the usage error. The size is tested before a[0] is read, so an empty list is
    // fine.
    const bool get = a.size() == 2 && a[0] == QStringLiteral("get");
    const bool set = a.size() == 3 && a[0] == QStringLiteral("set");
    if (!get && !set) {
        err(QStringLiteral("tag takes: get NAME, or set NAME VALUE"));
        return kUsage;
    }
    Session s(port, link->line, tag);
    if (QString why; !s.traceTo(o.values.value(QStringLiteral("trace")), &why)) {
        err(why);
        return kUsage;
    }
    // The exchange works on this session's runner and services, so it must not outlive s; being
    // declared later, it is destroyed first.
    session::TagExchange exchange(s.services->runner(), *s.services);
    QString valueRead;
    QString usage;
    const bool ok = session::RunNamedParameter(exchange, a[1], set, set ? a[2] : QString(), &valueRead, &usage);
    // A text in usage means the name or the value did not fit, which is the caller's mistake and
    // not the reader's. It is tested before the port's failure and the missing answer, so it ends
    // with the usage code.
    if (!usage.isEmpty()) {
        err(usage);
        return kUsage;
    }
    if (!s.services->openFailure().isEmpty()) return PortError(port, s.services->openFailure());
    if (!ok && g_stopRequested) {
        err(QStringLiteral("interrupted: %1").arg(s.services->status()));
        return kInterrupted;
    }
    if (!ok) {
        err(s.services->status());
        return kNoAnswer;
    }
    // A get prints the value that was read, a set prints the final status text, as it has no value
    // to show.
    out((get ? valueRead : s.services->status()).toUtf8() + '\n');
    return kDone;
}

int commandSend(const Options& o, const host::SettingsStore& store) {
    if (o.operands.size() != 1 || o.operands[0].isEmpty()) {
        err(QStringLiteral("send takes one command text"));
        return kUsage;
    }
    // Sent as Latin-1, one byte for each character, with nothing added here. The text is not
    // checked beyond being non-empty.
    return sendOne(o, store, o.operands[0].toLatin1());
}

// The window's Tamper Reset: the reader clears its tamper alarm.
// The window's Temper Alarm Reset: "BT" twice on one open port, 10 ms before each, no attempts.
// Each reply is printed ("-" for none); it ends 0 when the reader answered either.
int commandTamperReset(const Options& o, const host::SettingsStore& store) {
    if (!o.operands.isEmpty()) {
        err(QStringLiteral("tamper-reset takes no operands"));
        return kUsage;
    }
    const std::optional<Link> link = chooseLink(o, store);
    if (!link) return kUsage;
    const PortChoice& port = link->port;
    Session s(port, link->line);
    if (QString why; !s.traceTo(o.values.value(QStringLiteral("trace")), &why)) {
        err(why);
        return kUsage;
    }
    // The port is opened here by hand, so that a failure is known before the two sends and is not
    // taken for two missing replies.
    if (!s.services->openPort()) return PortError(port, s.services->openFailure());
    const std::array<session::Reply, 2> replies = session::SendTamperReset(s.services->runner());
    // Closed before the replies are printed, so a slow reader of standard output does not keep the
    // port in use.
    s.reader->close();
    bool answered = false;
    for (const session::Reply& r : replies) {
        out((r.checked ? r.payload() : QByteArray("-")) + '\n');
        answered = answered || r.checked;
    }
    if (answered) return kDone;
    // Reached only when neither reply passed its check; a single good reply counts as done even
    // after an interrupt.
    if (g_stopRequested) {
        err(QStringLiteral("interrupted"));
        return kInterrupted;
    }
    err(session::texts::CommandError());
    return kNoAnswer;
}

// The Reader page's relay loop: the digital outputs sent every pass (--out1, --out2: on or off),
// the inputs printed whenever they change, until --seconds or an interrupt.
int commandRelay(const Options& o, const host::SettingsStore& store) {
    if (!o.operands.isEmpty()) {
        err(QStringLiteral("relay takes no operands"));
        return kUsage;
    }
    const std::optional<Link> link = chooseLink(o, store);
    if (!link) return kUsage;
    std::array<bool, 2> outputs{};
    // An output whose option is left out is off, not untouched: "--out1 on" alone gives {true,
    // false}, and the loop then sends off for output 2 as well. Option numbers start at 1, array
    // places at 0.
    for (int n = 1; n <= 2; ++n) {
        const QString key = QStringLiteral("out%1").arg(n);
        const QString v = o.values.value(key, QStringLiteral("off")).trimmed().toLower();
        if (v != QStringLiteral("on") && v != QStringLiteral("off")) {
            err(QStringLiteral("--%1 takes on or off").arg(key));
            return kUsage;
        }
        outputs[std::size_t(n - 1)] = v == QStringLiteral("on");
    }
    const std::optional<long long> seconds = secondsOption(o);
    if (!seconds) {
        err(QStringLiteral("--seconds takes a positive whole number"));
        return kUsage;
    }
    const PortChoice& port = link->port;
    Session s(port, link->line);
    if (QString why; !s.traceTo(o.values.value(QStringLiteral("trace")), &why)) {
        err(why);
        return kUsage;
    }
    // The start is taken before RunRelayLoop is entered, so whatever time the loop needs to get
    // going counts toward --seconds.
    const std::function<bool()> running = untilDeadline(s.host, s.host.tickCount(), *seconds);
    // Empty until the first inputs arrive. An empty optional equals no state, so the first set is
    // printed even when every input is off, and later ones only when they differ. It also tells
    // the end of the command whether the reader ever answered.
    std::optional<session::InputStates> shown;
    const bool opened = session::RunRelayLoop(
        s.services->runner(), running, [&](int number) { return outputs[std::size_t(number - 1)]; },
        [&](const session::InputStates& on) {
            if (shown == on) return;
            shown = on;
            // The time of day comes first, then one field for each input: "14:05:09.120 DI1=0
            // DI2=1" for two inputs with the second one on.
            QByteArray line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
            for (std::size_t i = 0; i < on.size(); ++i)
                line += " DI" + QByteArray::number(int(i) + 1) + (on[i] ? "=1" : "=0");
            out(line + '\n');
        });
    if (!opened || !s.services->openFailure().isEmpty()) return PortError(port, s.services->openFailure());
    // Once any inputs were shown the run ends with 0, whether the time ran out or an interrupt
    // came; stopping is the normal end of this loop.
    if (!shown) {
        err(QStringLiteral("the reader never answered with its inputs"));
        return kNoAnswer;
    }
    return kDone;
}

// reader apply PROFILE: the profile's settings with the Reader page's own commands, the baud
// rate last; one line per setting with its outcome.
int commandReader(const Options& o, const host::SettingsStore& store) {
    const std::optional<Link> link = chooseLink(o, store);
    if (!link) return kUsage;
    if (o.operands.size() != 2 || o.operands[0] != QStringLiteral("apply")) {
        err(QStringLiteral("reader takes: apply PROFILE"));
        return kUsage;
    }
    QString error;
    // The profile is read before the session is built, so a missing or malformed file ends the
    // command without touching the reader.
    const std::optional<session::ReaderProfile> profile = session::LoadReaderProfile(o.operands[1], &error);
    if (!profile) {
        err(error);
        return kUsage;
    }
    const PortChoice& port = link->port;
    Session s(port, link->line);
    if (!s.traceTo(o.values.value(QStringLiteral("trace")), &error)) {
        err(error);
        return kUsage;
    }
    int failed = 0;
    bool baudTaken = false;
    // Declared after the session, so it is released before the session goes, on each way out of
    // this function.
    const session::ReaderSession::Hold hold(*s.reader);
    for (const session::ProfileStep& step : session::ProfileSteps(*profile)) {
        // Tested between steps, so a step that has begun is finished, and the settings already
        // sent stay as they are. Standard output closing has the same effect, because the failed
        // out() of the previous step set this flag.
        if (g_stopRequested) {
            err(QStringLiteral("interrupted before %1").arg(step.name));
            return kInterrupted;
        }
        const bool ok = step.run(s.services->runner());
        if (!s.services->openFailure().isEmpty()) return PortError(port, s.services->openFailure());
        // A setting without an answer is counted and the next one is still tried, while a port
        // that failed to open ends the command at once.
        failed += ok ? 0 : 1;
        // Overwritten by each step, so it holds the outcome of the last one. This works because
        // the baud rate comes last; a step added after it would clear the flag and the notice
        // below would be missing.
        baudTaken = ok && step.name == QStringLiteral("Baud rate");
        out((step.name + u'\t' + step.value + u'\t' + (ok ? QStringLiteral("ok") : QStringLiteral("no answer")) + u'\n')
                .toUtf8());
    }
    // Said only when the reader took a rate other than the one in use: the next command has to be
    // given the new --line to reach it.
    if (baudTaken && LineSettings().value(profile->baudRate) != link->line)
        Say(Priority::Notice, QStringLiteral("%1: the reader now speaks %2 (--line %2)")
                                  .arg(port.name, LineSettings().value(profile->baudRate)));
    if (failed > 0) {
        err(QStringLiteral("%1: %2 settings were not answered").arg(port.name).arg(failed));
        return kNoAnswer;
    }
    return kDone;
}

// The read loop's display: each report entered goes to standard output and the bus (the read
// cycle counts and logs it).
class ReportSink : public session::ReadDisplay {
public:
    Format format = Format::Log;
    mqtt::Client* mqtt = nullptr;
    QByteArray topicPrefix;
    long long limit = 0; // reports; 0 no limit
    long long entered = 0;
    QSet<QByteArray> tags;
    bool tamper = false; // the reply being entered carried the tamper alarm

    // What the window shows beside the reports reaches every output too: the tamper alarm (the
    // window's red strip) and the reader's DI change notice.
    void decoded(const reading::TReplyInfo& info) override {
        tamper = info.Marked && info.RaiseAlarm;
        // The event is sent for each reply that carries the alarm, not only when it begins. The
        // UID goes along only for a tag report, as other kinds of reply get an empty one.
        if (tamper)
            event(Event::Tamper, info.Kind == reading::ReplyKind::TagReport ? info.UID : QByteArray(),
                  QDateTime::currentDateTime());
        if (info.Kind == reading::ReplyKind::DiNotice)
            event(Event::DiChange, info.ShownText, QDateTime::currentDateTime());
    }

    void event(Event kind, const QByteArray& uidOrText, const QDateTime& now) {
        out(EventLine(format, kind, uidOrText, now));
        // The broker gets JSON whatever --format says. The line's last byte, its line end, is cut
        // off, because an MQTT message needs none.
        if (mqtt) mqtt->publish(topicPrefix + "/events", EventLine(Format::Jsonl, kind, uidOrText, now).chopped(1));
    }

    bool enter(const reading::TTagReport& report, bool statusRead, std::uint64_t number,
               const QDateTime& now) override {
        // The window leaves such a report out of its counter and its log; so does the companion.
        if (!statusRead) return true;
        // Taken over from the caller and not counted here, so the progress line and --count follow
        // the read cycle's own number.
        entered = (long long)number;
        tags.insert(report.UID);
        out(ReportLine(format, int(number), report, now, tamper));
        // Tags with the same trimmed UID share one topic below the prefix, apart from the "events"
        // topic that event() uses.
        if (mqtt)
            mqtt->publish(topicPrefix + '/' + TopicLevel(reading::TrimField(report.UID)),
                          JsonLine(report, now, tamper).chopped(1));
        // False ends the reading. With --count 3, reports 1 and 2 give true and report 3 gives
        // false, after it was already printed and published.
        return limit == 0 || entered < limit;
    }
};

// The port's part of the default topic: "COM3", or the device path after /dev/ ("ttyUSB0",
// "pts_4", "serial_by-id_usb-FTDI_...").
QString DeviceLevel(const QString& name) {
    QString level = name.startsWith(QStringLiteral("/dev/")) ? name.mid(5) : name;
    while (level.startsWith(u'/')) level.remove(0, 1);
    return level.replace(u'/', u'_');
}

// What read takes besides the port and the broker.
struct ReadSettings {
    Format format = Format::Log;
    long long count = 0;   // reports; 0: no limit
    long long seconds = 0; // 0: no limit
    long long rssiMin = 0;
    reading::KindFilter filter;
};

std::optional<ReadSettings> readSettings(const Options& o) {
    ReadSettings r;
    const QString format = o.values.value(QStringLiteral("format"), QStringLiteral("log"));
    if (format == QStringLiteral("log"))
        r.format = Format::Log;
    else if (format == QStringLiteral("csv"))
        r.format = Format::Csv;
    else if (format == QStringLiteral("jsonl"))
        r.format = Format::Jsonl;
    else {
        err(QStringLiteral("--format takes log, csv or jsonl"));
        return std::nullopt;
    }
    // Absent options keep the 0 set here and pass the check below, while a bad value leaves its
    // optional empty. A typed --count 0 is refused, but --rssi-min 0 is accepted.
    std::optional<long long> count = 0, rssiMin = 0;
    const std::optional<long long> seconds = secondsOption(o);
    if (o.values.contains(QStringLiteral("count")))
        count = WholeNumber(o.values.value(QStringLiteral("count")), 1, 1LL << 40);
    if (o.values.contains(QStringLiteral("rssi-min")))
        rssiMin = WholeNumber(o.values.value(QStringLiteral("rssi-min")), 0, 255);
    if (!count || !seconds || !rssiMin) {
        err(QStringLiteral("--count and --seconds take a positive whole number, --rssi-min 0 to 255"));
        return std::nullopt;
    }
    r.count = *count;
    r.seconds = *seconds;
    r.rssiMin = *rssiMin;
    // ParseKinds writes into the filter only when --kinds was given; otherwise the filter keeps
    // its default state.
    if (o.values.contains(QStringLiteral("kinds")) && !ParseKinds(o.values.value(QStringLiteral("kinds")), &r.filter)) {
        err(QStringLiteral("--kinds takes standard, one, two and humidity, comma-separated"));
        return std::nullopt;
    }
    return r;
}

// The broker options of read: the publisher (none without --mqtt) and the topic prefix. False,
// with the reason said, when one does not fit.
bool mqttFromOptions(const Options& o, const PortChoice& port, std::unique_ptr<mqtt::Client>* mqtt,
                     QByteArray* topicPrefix) {
    // Both results are written after the last check, so a refusal leaves the caller's values as
    // they were. Without --mqtt the client stays null and the answer is still true, which
    // commandRead takes as running without a broker. Nothing is connected here; commandRead starts
    // the client.
    if (o.values.contains(QStringLiteral("mqtt"))) {
        mqtt::Client::Settings ms;
        // MQTT 3.1.1: a broker caps what an MQTT 5 client has in flight by its receive maximum
        // (mosquitto's default 20, about 20 reports a second over a link with a 1 s round trip);
        // under 3.1.1 the publisher's own window (1,000) holds, with any broker. The gateway speaks 5.
        ms.mqtt5 = false;
        QString why;
        if (!ParseBrokerUrl(o.values.value(QStringLiteral("mqtt")), &ms, &why)) {
            err(QStringLiteral("--mqtt: ") + why);
            return false;
        }
        if (o.values.contains(QStringLiteral("password-file"))) {
            // The user name comes from the broker URL, so this test has to follow ParseBrokerUrl.
            if (ms.username.isEmpty()) {
                err(QStringLiteral("--password-file needs a user in the broker URL (mqtts://USER@HOST)"));
                return false;
            }
            ms.password = ReadPasswordFile(o.values.value(QStringLiteral("password-file")), &why);
            // An empty result is taken as a failure, so a file that holds an empty password is
            // refused too.
            if (ms.password.isEmpty()) {
                err(QStringLiteral("--password-file: ") + why);
                return false;
            }
        }
        if (o.values.contains(QStringLiteral("tls-ca"))) {
            // A CA file turns TLS on by itself, even when the URL was written without it. This
            // must come after ParseBrokerUrl, which fills the same settings.
            ms.tls = true;
            ms.tlsCa = QFileInfo(o.values.value(QStringLiteral("tls-ca"))).absoluteFilePath();
            const QString unread = host::CheckSmallFile(ms.tlsCa, 1 << 20);
            if (!unread.isEmpty()) {
                err(QStringLiteral("--tls-ca: ") + unread);
                return false;
            }
        }
        const std::optional<long long> qos =
            WholeNumber(o.values.value(QStringLiteral("qos"), QStringLiteral("1")), 0, 1);
        if (!qos) {
            err(QStringLiteral("--qos takes 0 or 1"));
            return false;
        }
        ms.qos = int(*qos);
        ms.clientId = o.values.value(QStringLiteral("client-id"));
        QByteArray prefix = o.values.value(QStringLiteral("topic")).toUtf8();
        // A port named "COM3" on a host named "shop" gives a prefix of the form quavi/shop/COM3,
        // so several hosts and ports can share one broker without mixing their reports.
        if (prefix.isEmpty())
            prefix = "quavi/" + TopicLevel(HostName()) + '/' + TopicLevel(DeviceLevel(port.name).toUtf8());
        // MQTT allows these two characters in subscriptions only, and a publish to such a topic is
        // an error. The check covers the default prefix as well as a typed one.
        if (prefix.contains('+') || prefix.contains('#')) {
            err(QStringLiteral("--topic must not hold the wildcards + and #"));
            return false;
        }
        *topicPrefix = prefix;
        *mqtt = std::make_unique<mqtt::Client>(ms);
    } else if (o.values.contains(QStringLiteral("topic")) || o.values.contains(QStringLiteral("qos")) ||
               o.values.contains(QStringLiteral("client-id")) || o.values.contains(QStringLiteral("password-file")) ||
               o.values.contains(QStringLiteral("tls-ca"))) {
        // Refused instead of ignored, so that a forgotten --mqtt does not start a run that
        // publishes nothing.
        err(QStringLiteral("--topic, --qos, --client-id, --password-file and --tls-ca go with --mqtt"));
        return false;
    }
    return true;
}

int commandRead(const Options& o, const host::SettingsStore& store) {
    const std::optional<Link> link = chooseLink(o, store);
    if (!link) return kUsage;
    const PortChoice& port = link->port;
    if (!o.operands.isEmpty()) {
        err(QStringLiteral("read takes no operands"));
        return kUsage;
    }
    const std::optional<ReadSettings> settings = readSettings(o);
    if (!settings) return kUsage;
    const reading::KindFilter filter = settings->filter;
    // Declared before the client it will point to, so the client is destroyed first; the sink does
    // not use the pointer when it is destroyed.
    ReportSink sink;
    sink.format = settings->format;
    sink.limit = settings->count;
    std::unique_ptr<mqtt::Client> mqtt;
    if (!mqttFromOptions(o, port, &mqtt, &sink.topicPrefix)) return kUsage;

    reading::ReadLog log;
    // The log and the broker come before the port: a run that cannot keep its reports ends before
    // the reader is asked for any.
    if (o.values.contains(QStringLiteral("log"))) {
        const QString path = QFileInfo(o.values.value(QStringLiteral("log"))).absoluteFilePath();
        if (log.OpenReadLog(true, path) != reading::ReadLog::OpenResult::Opened) {
            err(session::texts::CannotOpenLog(path) + u' ' + log.openFailureReason());
            return kLogFailed;
        }
    }
    if (mqtt) {
        QString why;
        if (!mqtt->start(&why)) {
            err(why);
            return kLogFailed;
        }
        sink.mqtt = mqtt.get();
    }

    Session s(port, link->line);
    if (QString why; !s.traceTo(o.values.value(QStringLiteral("trace")), &why)) {
        err(why);
        return kUsage;
    }
    if (!s.services->openPort()) {
        log.CloseReadLog();
        return PortError(port, s.services->openFailure());
    }
    // Cycle and run refer to the session's host, reader and runner, so they are declared after it
    // and destroyed before it.
    session::ReadCycle cycle(s.host, *s.reader);
    session::ReadRun run(s.services->runner(), cycle);
    // Written only once the port is open, so a port failure leaves standard output empty and not
    // with a lone header.
    if (sink.format == Format::Csv) out(CsvHeader());
    const std::uint32_t started = s.host.tickCount();
    const std::function<bool()> running = untilDeadline(s.host, started, settings->seconds);
    // The progress line rewrites itself with a carriage return, which would only clutter a file or
    // a pipe, so it is shown on a terminal alone.
    const bool progress = isatty(STDERR_FILENO) == 1;
    std::uint32_t lastProgress = started;
    run.begin(&log);
    run.started();
    // The three functions hold references to locals of this function, which stay valid because
    // run.run returns before any of them goes. The first says whether to go on, the second does
    // one cycle into the sink, the third updates the progress line.
    session::ReadRun::Loop loop;
    loop.running = running;
    loop.cycle = [&] { return cycle.run(filter, int(settings->rssiMin), sink); };
    loop.afterCycle = [&] {
        const std::uint32_t now = s.host.tickCount();
        // At most one update a second. The first comes 1000 ms or more after the start, so the
        // rate is not divided by zero: 50 reports after 2000 ms show as 25.0 reports/s. The spaces
        // at the end cover what a longer line left behind.
        if (progress && now - lastProgress >= 1000) {
            lastProgress = now;
            const double elapsed = (now - started) / 1000.0;
            std::fprintf(stderr, "\r%lld reports, %lld tags, %.1f reports/s  ", sink.entered,
                         static_cast<long long>(sink.tags.size()), sink.entered / elapsed);
        }
    };
    run.run(loop);
    if (progress) std::fprintf(stderr, "\n");
    run.end();
    // The log and the broker are finished after run.end(). A closed standard output also counts as
    // a stop here, since out() sets the same flag, and so takes the smaller of the two limits.
    const bool kept = FinishRun(log, cycle.logFailed(), o.values.value(QStringLiteral("log")), mqtt.get(),
                                g_stopRequested ? 1000 : 5000);
    // A run that lost reports says so in its exit code, whatever else happened.
    if (!kept || g_outputLost) return kLogFailed;
    // Lost reports were tested first, then the lost port, then a silent reader: a run cut off by
    // an unplugged cable is reported as such even if no answer had come before.
    if (run.portAway()) {
        err(QStringLiteral("%1: the run ended with the port away: %2").arg(port.name, s.services->openFailure()));
        return kPortError;
    }
    // An interrupt has no exit code of its own here. A run that got at least one answer ends with
    // 0, and one stopped before any answer ends as unanswered.
    if (cycle.answered() == 0) {
        err(QStringLiteral("%1: the reader did not answer").arg(port.name));
        return kNoAnswer;
    }
    return kDone;
}

} // namespace

namespace {
// The companion's own commands, in the order its usage lists them: each with the options it
// takes (besides help), its lines in the usage, and what runs it. The gateway's come in as
// MoreCommand, the same shape.
struct BuiltIn {
    QString name;
    QSet<QString> options;
    QString usage;
    int (*run)(const Options&, const host::SettingsStore&);
};

// The four options shared by the commands that use a port, plus the command's own. A name missing
// from this set is refused by parse() as unknown, even if the command's function asks for it.
QSet<QString> onAPort(std::initializer_list<const char*> more = {}) {
    QSet<QString> o{QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("line"), QStringLiteral("trace")};
    for (const char* m : more) o << QLatin1String(m);
    return o;
}

// Built on the first call and then kept. It is returned by reference, so begin() and end() from
// separate calls belong to the same list and can be compared, as RunCompanion does.
const QList<BuiltIn>& BuiltIns() {
    static const QList<BuiltIn> commands = {
        {QStringLiteral("ports"),
         {},
         QStringLiteral(
             "  ports                                   the COM list the window shows: COMn, device, description\n"),
         commandPorts},
        {QStringLiteral("read"),
         onAPort({"count", "seconds", "format", "log", "rssi-min", "kinds", "mqtt", "topic", "client-id", "qos",
                  "password-file", "tls-ca"}),
         QStringLiteral("  read (--port COMn | --device PATH)      the read loop; one line per report entered\n"
                        "       [--line 115200,n,8,1] [--count N] [--seconds S] [--format log|csv|jsonl]\n"
                        "       [--log FILE] [--rssi-min N] [--kinds standard,one,two,humidity]\n"
                        "       [--mqtt HOST[:PORT]|mqtt[s]://[USER@]HOST[:PORT] [--topic PREFIX] [--client-id ID]\n"
                        "        [--qos 0|1] [--password-file FILE] [--tls-ca FILE]]\n"),
         commandRead},
        {QStringLiteral("send"), onAPort(),
         QStringLiteral("  send (--port COMn | --device PATH) [--line L] TEXT\n"
                        "                                          one reader command; prints the reply's payload\n"),
         commandSend},
        {QStringLiteral("tag"), onAPort({"tag"}),
         QStringLiteral("  tag (--port COMn | --device PATH) [--line L] --tag ID get NAME | set NAME VALUE\n"
                        "                                          a tag parameter through the reader\n"),
         commandTag},
        {QStringLiteral("tamper-reset"), onAPort(),
         QStringLiteral("  tamper-reset (--port COMn | --device PATH) [--line L]\n"
                        "                                          the reader clears its tamper alarm (the window's "
                        "Tamper Reset)\n"),
         commandTamperReset},
        {QStringLiteral("relay"), onAPort({"out1", "out2", "seconds"}),
         QStringLiteral(
             "  relay (--port COMn | --device PATH) [--line L] [--out1 on|off] [--out2 on|off] [--seconds S]\n"
             "                                          the relay loop: the outputs sent every pass, the inputs\n"
             "                                          printed when they change (DI1=0 DI2=1 ...)\n"),
         commandRelay},
        {QStringLiteral("reader"), onAPort(),
         QStringLiteral(
             "  reader (--port COMn | --device PATH) [--line L] apply PROFILE\n"
             "                                          a reader profile saved by the window (Reader page)\n"),
         commandReader},
    };
    return commands;
}
} // namespace

QString UsageText(const QList<MoreCommand>& more) {
    // Each row has 2 spaces, the name padded to 20 and a 9-character access field, so the value
    // starts after 31 characters. A longer name is not cut and moves its own row to the right.
    QString parameters;
    for (const session::NamedParameter& p : session::NamedParameters())
        parameters += QStringLiteral("  %1%2%3\n")
                          .arg(QString::fromLatin1(p.name).leftJustified(20))
                          .arg(p.get && p.set ? QStringLiteral("get/set  ")
                               : p.get        ? QStringLiteral("get      ")
                                              : QStringLiteral("set      "))
                          .arg(p.value);
    return QStringLiteral(
               "Usage: quavi-cli COMMAND [OPTIONS]\n"
               "The Quavi Utility's companion without a window: the same link, read loop, log and tag exchange.\n"
               "\n"
               "Commands:\n") +
           [&] {
               QString lines;
               for (const BuiltIn& c : BuiltIns()) lines += c.usage;
               return lines;
           }() +
           [&] {
               QString lines;
               for (const MoreCommand& m : more) lines += m.usage;
               return lines;
           }() +
           QStringLiteral("Every command but ports takes --trace FILE: each frame sent and received, appended as the\n"
                          "window's monitor saves them (time, TX/RX, frame, check, meaning; tab-separated).\n"
                          "\n"
                          "Tag parameters:\n") +
           parameters +
           QStringLiteral("\n"
                          "Exit codes: 0 done; 1 reports were lost: the log, standard output or the broker did not\n"
                          "take them all (or could not be used); 2 usage; 3 the port did not open, or a run ended\n"
                          "while its port was lost; 4 no answer; 130 interrupted (SIGINT, SIGTERM) before a send or\n"
                          "tag command ended.\n"
                          "  --help       this text      --version    the version\n"
                          "See quavi-cli(1), quavi-cli-read(1), quavi-cli-send(1), quavi-cli-tag(1), "
                          "quavi-cli-ports(1), quavi-cli-gateway(1).\n");
}

int RunCompanion(const QStringList& args, const QString& settingsFile, const QList<MoreCommand>& more) {
    if (args.isEmpty()) {
        // A call without a command is a mistake, so the text goes to standard error and the code
        // is the usage one; asking for help prints the same text to standard output and ends with
        // 0.
        std::fputs(qPrintable(UsageText(more)), stderr);
        return kUsage;
    }
    const QString command = args[0];
    if (command == QStringLiteral("--help") || command == QStringLiteral("-h") || command == QStringLiteral("help")) {
        out(UsageText(more).toUtf8());
        return kDone;
    }
    if (command == QStringLiteral("--version")) {
        out("quavi-cli " + QCoreApplication::applicationVersion().toUtf8() + '\n');
        return kDone;
    }
    // Both lists are searched, and reaching the end of both means an unknown command. Later lines
    // test the iterators again before using them, since one of the two normally stands at its end.
    const auto builtIn =
        std::find_if(BuiltIns().begin(), BuiltIns().end(), [&](const BuiltIn& c) { return c.name == command; });
    const auto brought =
        std::find_if(more.begin(), more.end(), [&](const MoreCommand& m) { return m.name == command; });
    if (builtIn == BuiltIns().end() && brought == more.end()) {
        QStringList names;
        for (const BuiltIn& c : BuiltIns()) names << c.name;
        for (const MoreCommand& m : more) names << m.name;
        err(QStringLiteral("unknown command \"%1\" (%2; --help)").arg(command, names.join(QStringLiteral(", "))));
        return kUsage;
    }
    // The command's word is dropped and help is added to whatever the command allows. Options are
    // therefore checked against this one command: --count is fine for read and unknown for send.
    const Options o = parse(args.mid(1), (builtIn != BuiltIns().end() ? builtIn->options : brought->options) +
                                             QSet<QString>{QStringLiteral("help")});
    if (!o.error.isEmpty()) {
        err(o.error);
        return kUsage;
    }
    // Answered before the settings are opened, so help works with a broken or missing settings
    // file. A parse error still comes first.
    if (o.values.contains(QStringLiteral("help"))) {
        out((brought != more.end() ? brought->help() : UsageText(more)).toUtf8());
        return kDone;
    }
    const host::SettingsStore store(settingsFile.isEmpty() ? host::SettingsStore::defaultFile() : settingsFile);
    // A bad mapping is reported but does not stop the command, which may be using another port or
    // a device path.
    for (const QString& problem : store.mappingProblems()) err(problem);
    // Both kinds of command end in the same code. Only a 0 is replaced when a trace failed; any
    // other code, such as the one for a port that did not open, is kept as the more useful answer.
    const int code = builtIn != BuiltIns().end() ? builtIn->run(o, store) : brought->run(o.values, o.operands, store);
    // A trace that stopped taking lines lost frames: said when it happened, and in the exit status.
    return code == kDone && anyTraceFailed() ? int(kLogFailed) : code;
}

} // namespace cli
