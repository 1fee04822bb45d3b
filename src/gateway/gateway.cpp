#include "gateway/gateway.h"

#include "cli/command_link.h"
#include "cli/companion.h"
#include "cli/finish_run.h"
#include "cli/report_output.h"
#include "gateway/gateway_config.h"
#include "gateway/gateway_state.h"
#include "host/console_log.h"
#include "host/hex.h"
#include "host/small_file.h"
#include "mqtt/client.h"
#include "reading/read_log.h"
#include "session/read_cycle.h"
#include "session/reader_runs.h"
#include "session/tag_exchange.h"
#include "session/tag_parameters.h"
#include "session/texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <systemd/sd-daemon.h>

#include <deque>
#include <sys/prctl.h>

namespace gateway {
using host::LogSafe;
using host::Priority;
using host::Say;
using host::SayError;
using namespace cli;
namespace {

constexpr std::uint32_t kInfoEveryMs = 10000;
constexpr std::uint32_t kTickEveryMs = 1000;
constexpr qsizetype kEchoChars = 200; // of a command's name or value in its result
// Tag commands wait in a queue of this many; beyond, they are answered "busy" at once.
constexpr std::size_t kCommandQueue = 20;
constexpr qint64 kStateFileBytes = 64 << 20;
constexpr std::uint32_t kReadBetweenCommandsMs = 1000;
// Home Assistant's "online" answered once per burst: the discovery goes this long after the last.
constexpr std::uint32_t kDiscoveryDebounceMs = 2000;

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The read loop's display: each report entered goes to the gateway's state (the read cycle
// counts and logs it).
class GatewaySink : public session::ReadDisplay {
public:
    GatewaySink(host::Host& host, GatewayState& state, mqtt::Client& mqtt)
        : m_host(host), m_state(state), m_mqtt(mqtt) {}

    std::uint64_t entered = 0;

    void send(const QList<Outgoing>& messages) {
        for (const Outgoing& m : messages) m_mqtt.publish(m);
    }

    void decoded(const reading::TReplyInfo& info) override {
        m_sample = TagSample();
        m_sample.tamper = info.Marked && info.RaiseAlarm;
        if (info.Kind == reading::ReplyKind::TagReport) {
            // The read cycle enters a report only with status digits that read as hexadecimal.
            if (const std::optional<unsigned> status = host::HexValue(info.StatusDigits)) m_sample.status = *status;
        }
        if (m_sample.tamper && info.Kind != reading::ReplyKind::TagReport)
            send(m_state.tamperWithoutTag(QDateTime::currentDateTime()));
        if (info.Kind == reading::ReplyKind::DiNotice)
            send(m_state.diNotice(info.ShownText, QDateTime::currentDateTime()));
    }

    bool enter(const reading::TTagReport& report, bool statusRead, std::uint64_t number,
               const QDateTime& now) override {
        // The window leaves such a report out of its counter and its log; so does the gateway.
        if (!statusRead) return true;
        entered = number;
        m_sample.report = report;
        send(m_state.report(m_sample, m_host.tickCount(), now));
        return true;
    }

private:
    host::Host& m_host;
    GatewayState& m_state;
    mqtt::Client& m_mqtt;
    TagSample m_sample;
};

// systemd's notification socket, when the gateway runs as a service (a no-op otherwise).
class ServiceManager {
public:
    ServiceManager() {
        std::uint64_t usec = 0;
        if (sd_watchdog_enabled(0, &usec) > 0) m_watchdogMs = std::uint32_t(usec / 2000); // kicked twice a period
    }
    void ready(const QString& status) { notify("READY=1\nSTATUS=" + status.toUtf8()); }
    void status(const QString& text) { notify("STATUS=" + text.toUtf8()); }
    void stopping() { notify("STOPPING=1"); }
    // Called from every wait of the loop (also while the port is away).
    void alive(std::uint32_t nowMs) {
        if (m_watchdogMs == 0 || nowMs - m_lastKick < m_watchdogMs) return;
        m_lastKick = nowMs;
        notify("WATCHDOG=1");
    }

private:
    static void notify(const QByteArray& text) { sd_notify(0, text.constData()); }
    std::uint32_t m_watchdogMs = 0;
    std::uint32_t m_lastKick = 0;
};

// {"receive-count": 12} (a set) or {"get": "receive-count"}: the parameter, the value, set or get;
// with an optional "transaction" (a text or number the result echoes, to match the two).
struct TagCommand {
    QString name;
    QString value;
    bool set = false;
    QString error;
    QJsonValue transaction;
};

TagCommand parseCommand(const QByteArray& payload) {
    TagCommand c;
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &e);
    QJsonObject o = doc.object();
    if (o.contains(QStringLiteral("transaction"))) {
        const QJsonValue t = o.take(QStringLiteral("transaction"));
        if (t.isString() || t.isDouble()) c.transaction = t.isString() ? QJsonValue(t.toString().left(64)) : t;
    }
    if (e.error != QJsonParseError::NoError || !doc.isObject() || o.size() != 1) {
        c.error = QStringLiteral("a command is one JSON object with one member: {\"NAME\": VALUE} or {\"get\": "
                                 "\"NAME\"}, and an optional \"transaction\"");
        return c;
    }
    const QString key = o.begin().key();
    const QJsonValue v = o.begin().value();
    if (key == QStringLiteral("get")) {
        c.name = v.toString();
    } else {
        c.set = true;
        c.name = key;
        c.value = v.isDouble() ? QString::number(v.toDouble(), 'g', 15) : v.toString();
    }
    if (c.name.isEmpty() || (c.set && c.value.isEmpty()))
        c.error = QStringLiteral("the value must be a number or a text");
    return c;
}

} // namespace

namespace {

// The kept state of the last run: presence and the sequence number, so tags that left meanwhile go
// offline at the first tick and those still there are not said to have appeared again.
void RestoreState(GatewayState& state, const QString& stateFile, host::Host& clock) {
    QString unread;
    const std::optional<QByteArray> kept = QFileInfo::exists(stateFile)
                                               ? host::ReadSmallFile(stateFile, kStateFileBytes, &unread)
                                               : std::optional<QByteArray>(QByteArray());
    if (!kept)
        Say(Priority::Warning, QStringLiteral("the kept state cannot be read, starting without it: ") + unread);
    else if (!kept->isEmpty() && !state.restore(*kept, clock.tickCount(), QDateTime::currentDateTime()))
        Say(Priority::Warning, QStringLiteral("%1 is not a kept state; starting without it").arg(stateFile));
}

GatewayState::Options StateOptions(const GatewayConfig& c) {
    GatewayState::Options so;
    so.topic = c.topic;
    so.name = c.name.toUtf8();
    so.version = QCoreApplication::applicationVersion().toUtf8();
    so.offlineAfterMs = std::uint32_t(c.offlineAfterSeconds) * 1000;
    so.publishIntervalMs = std::uint32_t(c.publishIntervalSeconds) * 1000;
    so.discovery = c.discovery;
    so.discoveryPrefix = c.discoveryPrefix;
    so.forgetAfterMs = std::uint32_t(c.forgetAfterSeconds) * 1000;
    so.names = c.names;
    so.allow = c.allow;
    so.deny = c.deny;
    return so;
}

// Home Assistant's status (its "online" asks for the discovery again) and the removal requests.
QByteArray HaStatusTopic(const GatewayConfig& c) { return c.discoveryPrefix + "/status"; }
QByteArray RemoveTopic(const GatewayConfig& c) { return c.topic + "/bridge/request/tag/remove"; }

// One run of the gateway over an open port and a started broker connection: reports read and
// published, the state kept, the bridge's info and the reader's state on their own clock, tag
// commands and removal requests from the broker run one at a time between cycles.
class GatewayRun {
public:
    GatewayRun(const GatewayConfig& c, const PortChoice& port, Session& s, GatewayState& state, QString stateFile,
               mqtt::Client& mqtt)
        : m_c(c), m_port(port), m_s(s), m_state(state), m_stateFile(std::move(stateFile)), m_mqtt(mqtt),
          m_sink(s.host, state, mqtt), m_cycle(s.host, *s.reader), m_run(s.services->runner(), m_cycle),
          m_haStatus(HaStatusTopic(c)), m_removeRequest(RemoveTopic(c)) {
        m_lastInfo = s.host.tickCount() - kInfoEveryMs;
        m_lastTick = s.host.tickCount();
        m_lastCommandEnd = s.host.tickCount() - kReadBetweenCommandsMs;
    }
    // The subscriptions a run answers.
    static void Subscribe(const GatewayConfig& c, mqtt::Client::Settings& ms) {
        if (c.discovery) ms.subscriptions << HaStatusTopic(c);
        ms.subscriptions << RemoveTopic(c);
        if (c.commands) ms.subscriptions << c.topic + "/tags/+/set";
    }

    // Reads until asked to stop; the exit code.
    int go(reading::ReadLog& log);

private:
    void keepState();
    void publishInfo(std::uint32_t now);
    // Presence, the reader's state and the bridge's info on their own clock: judged also while
    // the read loop waits for a lost port (its wait asks running() every 50 ms), so tags go
    // offline on time and bridge/info keeps its period when the reader is away.
    void housekeeping();
    bool running();
    void runCommand(const QByteArray& level, const QByteArray& payload);
    // T/bridge/request/tag/remove: {"uid": "...", "transaction": ...} or the ID alone; the answer
    // on T/bridge/response/tag/remove.
    void removeTag(const QByteArray& payload);
    // What the broker handed in since the last cycle: Home Assistant's status, removals, commands
    // (queued, or answered "busy" beyond the queue).
    void takeMessages(std::uint32_t now);
    void afterCycle();

    const GatewayConfig& m_c;
    const PortChoice& m_port;
    Session& m_s;
    GatewayState& m_state;
    const QString m_stateFile;
    mqtt::Client& m_mqtt;
    GatewaySink m_sink;
    ServiceManager m_service;
    session::ReadCycle m_cycle;
    session::ReadRun m_run;
    const QByteArray m_haStatus;
    const QByteArray m_removeRequest;
    bool m_stateSaidFailing = false;
    std::uint32_t m_lastInfo = 0;
    std::uint64_t m_enteredAtInfo = 0;
    std::uint64_t m_connectsSeen = 0;
    std::uint32_t m_lastTick = 0;
    bool m_readerShown = false;
    bool m_readerOnline = false;
    bool m_discoveryDue = false;
    std::uint32_t m_discoveryAskedAt = 0;
    std::deque<std::pair<QByteArray, QByteArray>> m_commands; // topic level and payload, waiting
    std::uint32_t m_lastCommandEnd = 0;
};

void GatewayRun::keepState() {
    QDir().mkpath(QFileInfo(m_stateFile).path());
    QSaveFile file(m_stateFile);
    const QByteArray bytes = m_state.saved(m_s.host.tickCount(), QDateTime::currentDateTime());
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!ok && !m_stateSaidFailing)
        Say(Priority::Warning, QStringLiteral("cannot keep the state in %1: %2").arg(m_stateFile, file.errorString()));
    m_stateSaidFailing = !ok;
}

void GatewayRun::publishInfo(std::uint32_t now) {
    const double seconds = (now - m_lastInfo) / 1000.0;
    QJsonObject info;
    info.insert(QStringLiteral("version"), QCoreApplication::applicationVersion());
    info.insert(QStringLiteral("name"), m_c.name);
    info.insert(QStringLiteral("port"), m_port.name);
    info.insert(QStringLiteral("device"), m_port.device);
    info.insert(QStringLiteral("line"), m_c.line);
    info.insert(QStringLiteral("tags_known"), m_state.tagsKnown());
    info.insert(QStringLiteral("tags_online"), m_state.tagsOnline());
    info.insert(QStringLiteral("reports"), double(m_sink.entered));
    info.insert(QStringLiteral("reports_per_second"),
                seconds > 0 ? std::round((m_sink.entered - m_enteredAtInfo) / seconds * 10) / 10 : 0.0);
    const bool portUp = m_s.reader->isOpen() && !m_s.reader->portLost();
    info.insert(QStringLiteral("port_connected"), portUp);
    info.insert(QStringLiteral("port_state"), portUp ? QStringLiteral("connected")
                                              : m_s.services->openFailure().isEmpty()
                                                  ? QStringLiteral("lost, reconnecting")
                                                  : LogSafe(m_s.services->openFailure(), 300));
    const mqtt::Client::Counts counts = m_mqtt.counts();
    info.insert(QStringLiteral("mqtt_protocol"), counts.protocol == 5 ? QStringLiteral("5") : QStringLiteral("3.1.1"));
    info.insert(QStringLiteral("waiting"), double(counts.waiting));
    info.insert(QStringLiteral("dropped"), double(counts.dropped));
    info.insert(QStringLiteral("refused"), double(counts.refused));
    info.insert(QStringLiteral("received_dropped"), double(counts.receivedDropped));
    info.insert(QStringLiteral("connects"), double(counts.connects));
    info.insert(QStringLiteral("time"), QString::fromLatin1(IsoTime(QDateTime::currentDateTime())));
    m_mqtt.publish(m_c.topic + "/bridge/info", compact(info), true, mqtt::Client::Kind::Meta);
    m_sink.send({m_state.tagList(now, QDateTime::currentDateTime())});
    keepState();
    m_service.status(QStringLiteral("%1 reports, %2 of %3 tags online, %4 waiting for the broker")
                         .arg(m_sink.entered)
                         .arg(m_state.tagsOnline())
                         .arg(m_state.tagsKnown())
                         .arg(m_mqtt.counts().waiting));
    m_lastInfo = now;
    m_enteredAtInfo = m_sink.entered;
}

void GatewayRun::housekeeping() {
    const std::uint32_t now = m_s.host.tickCount();
    // Availability is judged once a second, not once a cycle: it walks every tag heard.
    if (now - m_lastTick >= kTickEveryMs) {
        m_lastTick = now;
        m_sink.send(m_state.tick(now, QDateTime::currentDateTime()));
        // Presence and the numbers reserved for seq kept within a second of a change: a kill
        // finds them as they were.
        if (m_state.wantsSave()) keepState();
    }
    const bool portUp = m_s.reader->isOpen() && !m_s.reader->portLost();
    if (!m_readerShown || portUp != m_readerOnline) {
        m_readerShown = true;
        m_readerOnline = portUp;
        m_mqtt.publish(m_c.topic + "/bridge/reader", portUp ? "online" : "offline", true, mqtt::Client::Kind::Meta);
        publishInfo(now);
    }
    const mqtt::Client::Counts counts = m_mqtt.counts();
    if (counts.connects != m_connectsSeen) {
        // A new connection: what is retained goes again (a broker without persistence lost
        // it). The first finds it all still in the queue.
        if (m_connectsSeen != 0) {
            m_sink.send(m_state.retained());
            m_mqtt.publish(m_c.topic + "/bridge/reader", m_readerOnline ? "online" : "offline", true,
                           mqtt::Client::Kind::Meta);
        }
        m_connectsSeen = counts.connects;
        publishInfo(now);
    }
    if (now - m_lastInfo >= std::min<std::uint32_t>(kInfoEveryMs, std::uint32_t(m_c.mqtt.keepAliveSeconds) * 500))
        publishInfo(now);
    if (m_discoveryDue && now - m_discoveryAskedAt >= kDiscoveryDebounceMs) {
        m_discoveryDue = false;
        m_sink.send(m_state.discovery());
    }
}

bool GatewayRun::running() {
    m_service.alive(m_s.host.tickCount());
    housekeeping();
    return !g_stopRequested.load();
}

void GatewayRun::runCommand(const QByteArray& level, const QByteArray& payload) {
    const std::optional<QByteArray> id = m_state.tagId(level);
    const TagCommand command = parseCommand(payload);
    QJsonObject result;
    // A name or value from the broker is echoed up to kEchoChars characters: a result never
    // grows with what was sent.
    result.insert(QStringLiteral("parameter"), command.name.left(kEchoChars));
    bool ok = false;
    QString text;
    if (!id) {
        text = QStringLiteral("this gateway has not heard the tag");
    } else if (!m_state.tagOnline(level)) {
        // A tag that left would make the reader poll for it in vain for seconds.
        text = QStringLiteral("the tag has not been heard within offline_after (%1 s)").arg(m_c.offlineAfterSeconds);
    } else if (!command.error.isEmpty()) {
        text = command.error;
    } else {
        ConsoleServices services(m_s.host, *m_s.reader, *id);
        // Asked at every poll of the exchange: the watchdog, presence and the bridge's info
        // go on meanwhile.
        services.setStop([this] { return !running(); });
        session::TagExchange exchange(services.runner(), services);
        QString valueRead;
        QString usage;
        ok = session::RunNamedParameter(exchange, command.name, command.set, command.value, &valueRead, &usage);
        text = !usage.isEmpty() ? usage : services.status();
        if (ok && !command.set) result.insert(QStringLiteral("value"), valueRead);
        if (command.set) result.insert(QStringLiteral("value"), command.value.left(kEchoChars));
        // The exchange held the run's port; the run goes on where it was and tells the reader to
        // send again.
        m_run.resume([this] { return running(); });
    }
    result.insert(QStringLiteral("ok"), ok);
    result.insert(QStringLiteral("status"), text);
    if (!command.transaction.isUndefined()) result.insert(QStringLiteral("transaction"), command.transaction);
    result.insert(QStringLiteral("time"), QString::fromLatin1(IsoTime(QDateTime::currentDateTime())));
    m_mqtt.publish(m_state.tagTopic(level) + "/result", compact(result), false);
    // What came from the broker reaches the log escaped and cut.
    Say(ok ? Priority::Info : Priority::Warning,
        QStringLiteral("tag %1: %2: %3").arg(LogSafe(QString::fromUtf8(level)), LogSafe(command.name), LogSafe(text)));
}

void GatewayRun::removeTag(const QByteArray& payload) {
    const QJsonObject request = QJsonDocument::fromJson(payload).object();
    const QByteArray uid =
        request.isEmpty() ? payload.trimmed() : request.value(QStringLiteral("uid")).toString().toUtf8().trimmed();
    const QByteArray level = GatewayState::TagLevel(uid);
    QJsonObject response;
    response.insert(QStringLiteral("uid"), QString::fromUtf8(uid.left(kEchoChars)));
    const QJsonValue t = request.value(QStringLiteral("transaction"));
    if (t.isString() || t.isDouble())
        response.insert(QStringLiteral("transaction"), t.isString() ? QJsonValue(t.toString().left(64)) : t);
    const QList<Outgoing> cleared = m_state.remove(level, "request", QDateTime::currentDateTime());
    response.insert(QStringLiteral("ok"), !cleared.isEmpty());
    response.insert(QStringLiteral("status"), cleared.isEmpty() ? QStringLiteral("this gateway does not know the tag")
                                                                : QStringLiteral("removed"));
    m_sink.send(cleared);
    if (!cleared.isEmpty()) m_sink.send({m_state.tagList(m_s.host.tickCount(), QDateTime::currentDateTime())});
    m_mqtt.publish(m_c.topic + "/bridge/response/tag/remove", compact(response), false);
    Say(cleared.isEmpty() ? Priority::Warning : Priority::Info,
        QStringLiteral("tag %1: remove: %2")
            .arg(LogSafe(QString::fromUtf8(uid)), response.value(QStringLiteral("status")).toString()));
}

void GatewayRun::takeMessages(std::uint32_t now) {
    for (const auto& [topic, payload] : m_mqtt.takeReceived()) {
        if (topic == m_haStatus) {
            // Home Assistant started: the discovery again, once for a burst of these.
            if (payload.trimmed() == "online") {
                m_discoveryDue = true;
                m_discoveryAskedAt = now;
            }
        } else if (topic == m_removeRequest) {
            removeTag(payload);
        } else if (m_c.commands && topic.startsWith(m_c.topic + "/tags/") && topic.endsWith("/set")) {
            const QByteArray level = topic.mid(m_c.topic.size() + 6).chopped(4);
            if (level.contains('/')) continue;
            if (m_commands.size() >= kCommandQueue) {
                // Answered at once rather than queued without end.
                QJsonObject busy;
                busy.insert(QStringLiteral("ok"), false);
                busy.insert(QStringLiteral("status"),
                            QStringLiteral("busy: %1 commands wait; send it again later").arg(kCommandQueue));
                const QJsonValue t = parseCommand(payload).transaction;
                if (!t.isUndefined()) busy.insert(QStringLiteral("transaction"), t);
                m_mqtt.publish(m_state.tagTopic(level) + "/result", compact(busy), false);
                continue;
            }
            m_commands.push_back({level, payload});
        }
    }
}

void GatewayRun::afterCycle() {
    const std::uint32_t now = m_s.host.tickCount();
    takeMessages(now);
    // One exchange at a time, with a second of reading between two: a burst of commands
    // never stops the reading for long.
    if (!m_commands.empty() && now - m_lastCommandEnd >= kReadBetweenCommandsMs) {
        const auto [level, payload] = m_commands.front();
        m_commands.pop_front();
        runCommand(level, payload);
        m_lastCommandEnd = m_s.host.tickCount();
    }
}

int GatewayRun::go(reading::ReadLog& log) {
    // The gateway's own device first (the tags' come with their first reports).
    m_sink.send(m_state.discovery());
    m_service.ready(QStringLiteral("reading %1").arg(m_port.name));
    m_run.begin(&log);
    m_run.started();
    session::ReadRun::Loop loop;
    loop.running = [this] { return running(); };
    loop.cycle = [this] { return m_cycle.run(m_c.kinds, m_c.rssiMin, m_sink); };
    loop.afterCycle = [this] { afterCycle(); };
    loop.portLost = [this] {
        Say(Priority::Warning, QStringLiteral("%1: port lost").arg(m_port.name));
        publishInfo(m_s.host.tickCount());
    };
    loop.portBack = [this] { housekeeping(); }; // the reader back: said before the info that says so
    m_run.run(loop);
    m_service.stopping();
    keepState();
    m_run.end();
    if (!FinishRun(log, m_cycle.logFailed(), m_c.log, &m_mqtt, g_stopRequested ? 2000 : 5000)) return kLogFailed;
    if (m_run.portAway()) return kPortError;
    return kDone;
}

} // namespace

int RunGateway(const QString& configFile, const host::SettingsStore& store, const QString& traceFile) {
    // Not dumpable: no core file and no other process of the same user reads the password from
    // this one's memory (ptrace, /proc/PID/mem).
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    QString error;
    const std::optional<GatewayConfig> config = LoadGatewayConfig(configFile, &error);
    if (!config) {
        SayError(error);
        return kUsage;
    }
    const GatewayConfig& c = *config;
    const PortChoice port = c.device.isEmpty() ? ChoosePortByName(c.port, store) : ChooseDevice(c.device);

    reading::ReadLog log;
    if (!c.log.isEmpty() && log.OpenReadLog(true, c.log) != reading::ReadLog::OpenResult::Opened) {
        SayError(session::texts::CannotOpenLog(c.log) + u' ' + log.openFailureReason());
        return kLogFailed;
    }
    Session s(port, c.line);
    if (!s.traceTo(traceFile, &error)) {
        SayError(error);
        return kUsage;
    }
    if (!s.services->openPort()) {
        log.CloseReadLog();
        return PortError(port, s.services->openFailure());
    }

    GatewayState state(StateOptions(c));
    const QString stateFile = StateFolder(c) + QStringLiteral("/state.json");
    RestoreState(state, stateFile, s.host);

    mqtt::Client::Settings ms = c.mqtt;
    ms.stateTopic = c.topic + "/bridge/state";
    // Commands and requests sent while the gateway reconnects wait at the broker.
    ms.persistentSession = true;
    GatewayRun::Subscribe(c, ms);
    mqtt::Client mqtt(ms);
    if (!mqtt.start(&error)) {
        SayError(error);
        s.reader->close();
        return kLogFailed;
    }
    Say(Priority::Info, QStringLiteral("gateway %1: %2 (%3) at %4 into %5://%6:%7 as %8")
                            .arg(c.name, port.name, port.device, c.line,
                                 c.mqtt.tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), c.mqtt.host)
                            .arg(c.mqtt.port)
                            .arg(QString::fromUtf8(c.topic)));
    GatewayRun run(c, port, s, state, stateFile, mqtt);
    return run.go(log);
}

} // namespace gateway

namespace gateway {

cli::MoreCommand Command() {
    cli::MoreCommand command;
    command.name = QStringLiteral("gateway");
    command.options = {QStringLiteral("config"), QStringLiteral("trace")};
    command.usage = QStringLiteral(
        "  gateway --config FILE                   the read loop as a site's MQTT gateway (a service)\n");
    command.help = [] {
        return QStringLiteral(
                   "Usage: quavi-cli gateway --config FILE [--trace FILE]\n"
                   "The read loop as a site's MQTT gateway. The configuration is an INI file; its keys:\n\n") +
               GatewayKeysText() + QStringLiteral("\nSee quavi-cli-gateway(1).\n");
    };
    command.run = [](const QHash<QString, QString>& values, const QStringList& operands,
                     const host::SettingsStore& store) {
        if (!operands.isEmpty() || !values.contains(QStringLiteral("config"))) {
            host::SayError(QStringLiteral("gateway takes --config FILE"));
            return int(cli::kUsage);
        }
        return RunGateway(values.value(QStringLiteral("config")), store, values.value(QStringLiteral("trace")));
    };
    return command;
}

} // namespace gateway
