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
        for (const Outgoing& m : messages)
            m_mqtt.publish(m.topic, m.payload, m.retain,
                           m.meta ? mqtt::Client::Kind::Meta : mqtt::Client::Kind::Report);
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
    GatewayState state(so);
    // Presence and the sequence number from the last run: tags that left meanwhile go offline at
    // the first tick, those still there are not said to have appeared again.
    const QString stateFile = StateFolder(c) + QStringLiteral("/state.json");
    {
        QString unread;
        const std::optional<QByteArray> kept = QFileInfo::exists(stateFile)
                                                   ? host::ReadSmallFile(stateFile, kStateFileBytes, &unread)
                                                   : std::optional<QByteArray>(QByteArray());
        if (!kept)
            Say(Priority::Warning, QStringLiteral("the kept state cannot be read, starting without it: ") + unread);
        else if (!kept->isEmpty() && !state.restore(*kept, s.host.tickCount(), QDateTime::currentDateTime()))
            Say(Priority::Warning, QStringLiteral("%1 is not a kept state; starting without it").arg(stateFile));
    }
    bool stateSaidFailing = false;
    const auto keepState = [&] {
        QDir().mkpath(QFileInfo(stateFile).path());
        QSaveFile file(stateFile);
        const QByteArray bytes = state.saved(s.host.tickCount(), QDateTime::currentDateTime());
        const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
        if (!ok && !stateSaidFailing)
            Say(Priority::Warning,
                QStringLiteral("cannot keep the state in %1: %2").arg(stateFile, file.errorString()));
        stateSaidFailing = !ok;
    };

    mqtt::Client::Settings ms = c.mqtt;
    ms.stateTopic = c.topic + "/bridge/state";
    // Commands and requests sent while the gateway reconnects wait at the broker.
    ms.persistentSession = true;
    const QByteArray haStatus = c.discoveryPrefix + "/status";
    const QByteArray removeRequest = c.topic + "/bridge/request/tag/remove";
    if (c.discovery) ms.subscriptions << haStatus;
    ms.subscriptions << removeRequest;
    if (c.commands) ms.subscriptions << c.topic + "/tags/+/set";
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

    GatewaySink sink(s.host, state, mqtt);
    ServiceManager service;
    session::ReadCycle cycle(s.host, *s.reader);
    session::ReadRun run(s.services->runner(), cycle);
    const std::uint32_t started = s.host.tickCount();
    std::uint32_t lastInfo = started - kInfoEveryMs;
    std::uint64_t enteredAtInfo = 0;
    std::uint64_t connectsSeen = 0;
    std::uint32_t lastTick = started;
    const auto publishInfo = [&](std::uint32_t now) {
        const double seconds = (now - lastInfo) / 1000.0;
        QJsonObject info;
        info.insert(QStringLiteral("version"), QCoreApplication::applicationVersion());
        info.insert(QStringLiteral("name"), c.name);
        info.insert(QStringLiteral("port"), port.name);
        info.insert(QStringLiteral("device"), port.device);
        info.insert(QStringLiteral("line"), c.line);
        info.insert(QStringLiteral("tags_known"), state.tagsKnown());
        info.insert(QStringLiteral("tags_online"), state.tagsOnline());
        info.insert(QStringLiteral("reports"), double(sink.entered));
        info.insert(QStringLiteral("reports_per_second"),
                    seconds > 0 ? std::round((sink.entered - enteredAtInfo) / seconds * 10) / 10 : 0.0);
        const bool portUp = s.reader->isOpen() && !s.reader->portLost();
        info.insert(QStringLiteral("port_connected"), portUp);
        info.insert(QStringLiteral("port_state"), portUp ? QStringLiteral("connected")
                                                  : s.services->openFailure().isEmpty()
                                                      ? QStringLiteral("lost, reconnecting")
                                                      : LogSafe(s.services->openFailure(), 300));
        const mqtt::Client::Counts counts = mqtt.counts();
        info.insert(QStringLiteral("mqtt_protocol"),
                    counts.protocol == 5 ? QStringLiteral("5") : QStringLiteral("3.1.1"));
        info.insert(QStringLiteral("waiting"), double(counts.waiting));
        info.insert(QStringLiteral("dropped"), double(counts.dropped));
        info.insert(QStringLiteral("refused"), double(counts.refused));
        info.insert(QStringLiteral("received_dropped"), double(counts.receivedDropped));
        info.insert(QStringLiteral("time"), QString::fromLatin1(IsoTime(QDateTime::currentDateTime())));
        mqtt.publish(c.topic + "/bridge/info", compact(info), true, mqtt::Client::Kind::Meta);
        sink.send({state.tagList(now, QDateTime::currentDateTime())});
        keepState();
        service.status(QStringLiteral("%1 reports, %2 of %3 tags online, %4 waiting for the broker")
                           .arg(sink.entered)
                           .arg(state.tagsOnline())
                           .arg(state.tagsKnown())
                           .arg(mqtt.counts().waiting));
        lastInfo = now;
        enteredAtInfo = sink.entered;
    };
    // Presence, the reader's state and the bridge's info on their own clock: judged also while
    // the read loop waits for a lost port (its wait asks running() every 50 ms), so tags go
    // offline on time and bridge/info keeps its period when the reader is away.
    bool readerShown = false;
    bool readerOnline = false;
    bool discoveryDue = false;
    std::uint32_t discoveryAskedAt = 0;
    const auto housekeeping = [&] {
        const std::uint32_t now = s.host.tickCount();
        // Availability is judged once a second, not once a cycle: it walks every tag heard.
        if (now - lastTick >= kTickEveryMs) {
            lastTick = now;
            sink.send(state.tick(now, QDateTime::currentDateTime()));
        }
        const bool portUp = s.reader->isOpen() && !s.reader->portLost();
        if (!readerShown || portUp != readerOnline) {
            readerShown = true;
            readerOnline = portUp;
            mqtt.publish(c.topic + "/bridge/reader", portUp ? "online" : "offline", true, mqtt::Client::Kind::Meta);
            publishInfo(now);
        }
        const mqtt::Client::Counts counts = mqtt.counts();
        if (counts.connects != connectsSeen) {
            // A new connection: what is retained goes again (a broker without persistence lost
            // it). The first finds it all still in the queue.
            if (connectsSeen != 0) {
                sink.send(state.retained());
                mqtt.publish(c.topic + "/bridge/reader", readerOnline ? "online" : "offline", true,
                             mqtt::Client::Kind::Meta);
            }
            connectsSeen = counts.connects;
            publishInfo(now);
        }
        if (now - lastInfo >= std::min<std::uint32_t>(kInfoEveryMs, std::uint32_t(c.mqtt.keepAliveSeconds) * 500))
            publishInfo(now);
        if (discoveryDue && now - discoveryAskedAt >= kDiscoveryDebounceMs) {
            discoveryDue = false;
            sink.send(state.discovery());
        }
    };
    const auto running = [&] {
        service.alive(s.host.tickCount());
        housekeeping();
        return !g_stopRequested.load();
    };
    const auto runCommand = [&](const QByteArray& level, const QByteArray& payload) {
        const std::optional<QByteArray> id = state.tagId(level);
        const TagCommand command = parseCommand(payload);
        QJsonObject result;
        // A name or value from the broker is echoed up to kEchoChars characters: a result never
        // grows with what was sent.
        result.insert(QStringLiteral("parameter"), command.name.left(kEchoChars));
        bool ok = false;
        QString text;
        if (!id) {
            text = QStringLiteral("this gateway has not heard the tag");
        } else if (!state.tagOnline(level)) {
            // A tag that left would make the reader poll for it in vain for seconds.
            text = QStringLiteral("the tag has not been heard within offline_after (%1 s)").arg(c.offlineAfterSeconds);
        } else if (!command.error.isEmpty()) {
            text = command.error;
        } else {
            ConsoleServices services(s.host, *s.reader, *id);
            // Asked at every poll of the exchange: the watchdog, presence and the bridge's info
            // go on meanwhile.
            services.setStop([&] { return !running(); });
            session::TagExchange exchange(services.runner(), services);
            QString valueRead;
            QString usage;
            ok = session::RunNamedParameter(exchange, command.name, command.set, command.value, &valueRead, &usage);
            text = !usage.isEmpty() ? usage : services.status();
            if (ok && !command.set) result.insert(QStringLiteral("value"), valueRead);
            if (command.set) result.insert(QStringLiteral("value"), command.value.left(kEchoChars));
            // The exchange held the run's port; the run goes on where it was and tells the reader to
            // send again.
            run.resume(running);
        }
        result.insert(QStringLiteral("ok"), ok);
        result.insert(QStringLiteral("status"), text);
        if (!command.transaction.isUndefined()) result.insert(QStringLiteral("transaction"), command.transaction);
        result.insert(QStringLiteral("time"), QString::fromLatin1(IsoTime(QDateTime::currentDateTime())));
        mqtt.publish(state.tagTopic(level) + "/result", compact(result), false);
        // What came from the broker reaches the log escaped and cut.
        Say(ok ? Priority::Info : Priority::Warning,
            QStringLiteral("tag %1: %2: %3")
                .arg(LogSafe(QString::fromUtf8(level)), LogSafe(command.name), LogSafe(text)));
    };

    // T/bridge/request/tag/remove: {"uid": "...", "transaction": ...} or the ID alone; the answer on
    // T/bridge/response/tag/remove.
    const auto removeTag = [&](const QByteArray& payload) {
        const QJsonObject request = QJsonDocument::fromJson(payload).object();
        const QByteArray uid =
            request.isEmpty() ? payload.trimmed() : request.value(QStringLiteral("uid")).toString().toUtf8().trimmed();
        const QByteArray level = GatewayState::TagLevel(uid);
        QJsonObject response;
        response.insert(QStringLiteral("uid"), QString::fromUtf8(uid.left(kEchoChars)));
        const QJsonValue t = request.value(QStringLiteral("transaction"));
        if (t.isString() || t.isDouble())
            response.insert(QStringLiteral("transaction"), t.isString() ? QJsonValue(t.toString().left(64)) : t);
        const QList<Outgoing> cleared = state.remove(level, "request", QDateTime::currentDateTime());
        response.insert(QStringLiteral("ok"), !cleared.isEmpty());
        response.insert(QStringLiteral("status"), cleared.isEmpty()
                                                      ? QStringLiteral("this gateway does not know the tag")
                                                      : QStringLiteral("removed"));
        sink.send(cleared);
        if (!cleared.isEmpty()) sink.send({state.tagList(s.host.tickCount(), QDateTime::currentDateTime())});
        mqtt.publish(c.topic + "/bridge/response/tag/remove", compact(response), false);
        Say(cleared.isEmpty() ? Priority::Warning : Priority::Info,
            QStringLiteral("tag %1: remove: %2")
                .arg(LogSafe(QString::fromUtf8(uid)), response.value(QStringLiteral("status")).toString()));
    };

    // The gateway's own device first (the tags' come with their first reports).
    sink.send(state.discovery());
    service.ready(QStringLiteral("reading %1").arg(port.name));
    run.begin(&log);
    run.started();
    std::deque<std::pair<QByteArray, QByteArray>> commands; // topic level and payload, waiting
    std::uint32_t lastCommandEnd = s.host.tickCount() - kReadBetweenCommandsMs;
    session::ReadRun::Loop loop;
    loop.running = running;
    loop.cycle = [&] { return cycle.run(c.kinds, c.rssiMin, sink); };
    loop.afterCycle = [&] {
        const std::uint32_t now = s.host.tickCount();
        for (const auto& [topic, payload] : mqtt.takeReceived()) {
            if (topic == haStatus) {
                // Home Assistant started: the discovery again, once for a burst of these.
                if (payload.trimmed() == "online") {
                    discoveryDue = true;
                    discoveryAskedAt = now;
                }
            } else if (topic == removeRequest) {
                removeTag(payload);
            } else if (c.commands && topic.startsWith(c.topic + "/tags/") && topic.endsWith("/set")) {
                const QByteArray level = topic.mid(c.topic.size() + 6).chopped(4);
                if (level.contains('/')) continue;
                if (commands.size() >= kCommandQueue) {
                    // Answered at once rather than queued without end.
                    QJsonObject busy;
                    busy.insert(QStringLiteral("ok"), false);
                    busy.insert(QStringLiteral("status"),
                                QStringLiteral("busy: %1 commands wait; send it again later").arg(kCommandQueue));
                    const QJsonValue t = parseCommand(payload).transaction;
                    if (!t.isUndefined()) busy.insert(QStringLiteral("transaction"), t);
                    mqtt.publish(state.tagTopic(level) + "/result", compact(busy), false);
                    continue;
                }
                commands.push_back({level, payload});
            }
        }
        // One exchange at a time, with a second of reading between two: a burst of commands
        // never stops the reading for long.
        if (!commands.empty() && now - lastCommandEnd >= kReadBetweenCommandsMs) {
            const auto [level, payload] = commands.front();
            commands.pop_front();
            runCommand(level, payload);
            lastCommandEnd = s.host.tickCount();
        }
    };
    loop.portLost = [&] {
        Say(Priority::Warning, QStringLiteral("%1: port lost").arg(port.name));
        publishInfo(s.host.tickCount());
    };
    loop.portBack = housekeeping; // the reader back: said before the info that says so
    run.run(loop);
    service.stopping();
    keepState();
    run.end();
    if (!FinishRun(log, cycle.logFailed(), c.log, &mqtt, g_stopRequested ? 2000 : 5000)) return kLogFailed;
    if (run.portAway()) return kPortError;
    return kDone;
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
