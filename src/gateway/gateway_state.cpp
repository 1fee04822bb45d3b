/*
 * Turns tag reports and the passing of time into the MQTT messages to publish, and sends nothing
 * itself: its methods return Outgoing values for the caller to pass on, in list order. The map of
 * tags, keyed by the tag's topic level, is the shared state: report adds and refreshes entries,
 * tick ages them and remove erases them. saved and restore carry presence, the last payloads and
 * the sequence number over a restart. Events and fresh tag states draw on one counter, so their
 * numbers follow the order in which they were built. Discovery messages are derived from the same
 * map and can be rebuilt whenever they are needed.
 */
#include "gateway/gateway_state.h"

#include "cli/report_output.h"
#include "gateway/gateway_config.h"
#include "mqtt/client.h"
#include "reading/read_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace gateway {
using mqtt::TopicLevel;
using namespace cli;
namespace {

// QJsonObject keeps its keys sorted, so equal fields give equal bytes whatever the order of the
// inserts.
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The number at the start of a reading the table shows ("24.83", "24.83 C / 76.69 F", "48.15%").
std::optional<double> leadingNumber(const QByteArray& text) {
    QByteArray t = reading::TrimField(text);
    qsizetype end = 0;
    while (end < t.size() && (std::isdigit(static_cast<unsigned char>(t[end])) || t[end] == '-' || t[end] == '.'))
        ++end;
    bool ok = false;
    const double v = t.left(end).toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
}

// Tells whether T1 is a temperature. describe uses the same test as typedFields, so an entity is
// announced exactly for the layouts whose state can carry the field.
bool hasTemperature(reading::ReportLayout l) {
    return l == reading::ReportLayout::OneTemperature || l == reading::ReportLayout::Kind0 ||
           l == reading::ReportLayout::Kind2 || l == reading::ReportLayout::Kind3;
}
// T2 means different things by layout: a second temperature here, the humidity for Kind2 and raw
// text for Kind1.
bool hasSecondTemperature(reading::ReportLayout l) {
    return l == reading::ReportLayout::Kind0 || l == reading::ReportLayout::Kind3;
}

// The fields of a tag's state without time, gateway and seq, which differ at every publication and
// would make any comparison report a change. A value that is missing or unreadable is left out,
// not sent as 0 or null.
QJsonObject typedFields(const TagSample& s) {
    const reading::TTagReport& r = s.report;
    QJsonObject o;
    o.insert(QStringLiteral("uid"), QString::fromLatin1(reading::TrimField(r.UID)));
    o.insert(QStringLiteral("rssi"), r.RSSI);
    o.insert(QStringLiteral("lqi"), r.LQI);
    o.insert(QStringLiteral("tamper"), s.tamper);
    o.insert(QStringLiteral("kind"), QString::fromLatin1(reading::LayoutName(r.Layout)));
    if (s.status) {
        // Example: 0x9E gives battery level 9, and its low bits 1110 raise only sw, whose bit is
        // 0. 0xF5 gives no battery fields, but sensor and start are still raised.
        const unsigned st = *s.status;
        // A high nibble of 15 carries no battery level.
        if ((st & 0xF0) != 0xF0) {
            const int level = int((st >> 4) & 0x0F);
            o.insert(QStringLiteral("battery"), level);
            o.insert(QStringLiteral("battery_pct"), GatewayState::BatteryPercent(level));
        }
        // A flag is raised when its bit is 0, as the DI column shows it.
        o.insert(QStringLiteral("sw"), (st & 1u) == 0);
        o.insert(QStringLiteral("sensor"), (st & 2u) == 0);
        o.insert(QStringLiteral("mo"), (st & 4u) == 0);
        o.insert(QStringLiteral("start"), (st & 8u) == 0);
    }
    // Leaves the key out when the text holds no number. The set of keys then differs from the last
    // one published, which ChangedBeyondDeadBands counts as a change.
    const auto number = [&](const char* key, const QByteArray& text) {
        if (const std::optional<double> v = leadingNumber(text)) o.insert(QLatin1String(key), *v);
    };
    if (hasTemperature(r.Layout)) number("temperature_c", r.T1);
    if (hasSecondTemperature(r.Layout)) number("temperature2_c", r.T2);
    if (r.Layout == reading::ReportLayout::Kind2) number("humidity", r.T2);
    if (r.Layout == reading::ReportLayout::Kind1)
        o.insert(QStringLiteral("raw"), QString::fromLatin1(reading::TrimField(r.T2)));
    return o;
}

} // namespace

GatewayState::GatewayState(Options options) : m_options(std::move(options)) {}

// The one place where a tag ID becomes the key of m_tags. The blanks are trimmed first, so a
// padded and an unpadded ID reach the same entry.
QByteArray GatewayState::TagLevel(const QByteArray& uid) { return TopicLevel(reading::TrimField(uid)); }

QByteArray GatewayState::StateFields(const TagSample& sample) { return compact(typedFields(sample)); }

// Compares with what was last published, not last heard, so a slow drift adds up. Were the
// temperature band 0.5, readings of 20.0, 20.3 and 20.5 would publish the first and the last.
bool GatewayState::ChangedBeyondDeadBands(const QJsonObject& published, const QJsonObject& now) {
    // A field that appeared or vanished is a change. So is an empty published object, which makes
    // the first report after a restore go out at once.
    if (published.keys() != now.keys()) return true;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        const QString& key = it.key();
        const QJsonValue before = published.value(key);
        // RSSI and LQI wait for the interval; the percentage follows the battery's level.
        if (key == QLatin1String("rssi") || key == QLatin1String("lqi") || key == QLatin1String("battery_pct"))
            continue;
        if (it->isDouble() && before.isDouble()) {
            const double step = key.startsWith(QLatin1String("temperature")) ? kTemperatureBand
                                : key == QLatin1String("humidity")           ? kHumidityBand
                                : key == QLatin1String("battery")            ? kBatteryBand
                                                                             : 0;
            // The floor of 1e-9 matters where the band is 0: without it, equal numbers would
            // satisfy 0 >= 0 and count as changed.
            if (std::abs(it->toDouble() - before.toDouble()) >= std::max(step, 1e-9)) return true;
        } else if (*it != before) {
            return true; // tamper, the flags, the kind: at once
        }
    }
    return false;
}

int GatewayState::tagsOnline() const {
    int n = 0;
    for (const Tag& t : m_tags) n += t.online ? 1 : 0;
    return n;
}

// Goes back from the topic level to the ID as the reader gave it, which cannot be derived from the
// level alone. An unknown level gives nothing.
std::optional<QByteArray> GatewayState::tagId(const QByteArray& level) const {
    const auto it = m_tags.constFind(level);
    if (it == m_tags.constEnd()) return std::nullopt;
    return it->id;
}

// Each call uses up a sequence number, so build an event only if it will be sent, and in the order
// in which it is sent. The values go out as JSON strings.
QByteArray GatewayState::event(const char* kind, const QList<std::pair<const char*, QByteArray>>& fields,
                               const QDateTime& when) {
    QJsonObject o;
    o.insert(QStringLiteral("event"), QLatin1String(kind));
    for (const auto& [key, value] : fields) o.insert(QLatin1String(key), QString::fromUtf8(value));
    o.insert(QStringLiteral("time"), QString::fromLatin1(IsoTime(when)));
    o.insert(QStringLiteral("gateway"), QString::fromUtf8(m_options.name));
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53.
    o.insert(QStringLiteral("seq"), double(++m_seq));
    return compact(o);
}

// Retained, so a client that subscribes later learns at once whether the tag is online.
Outgoing GatewayState::availability(const QByteArray& level, bool online) const {
    return {tagTopic(level) + "/availability", online ? "online" : "offline", true};
}

// deny wins over allow when a tag is in both. An empty allow list admits every tag that is not
// denied.
bool GatewayState::allowed(const QByteArray& uid) const {
    const QByteArray id = reading::TrimField(uid);
    if (m_options.deny.contains(id)) return false;
    return m_options.allow.isEmpty() || m_options.allow.contains(id);
}

QString GatewayState::entityName(const char* what) const {
    // Unique per gateway: a tag heard by several gateways has an entity of each, told apart.
    return QLatin1String(what) + u' ' + QString::fromUtf8(m_options.name);
}

// The messages follow a fixed order: appeared and availability, then the description, then tamper,
// then the state. A tag that is filtered out leaves no trace: no entry is made and no number is
// used.
QList<Outgoing> GatewayState::report(const TagSample& sample, std::uint32_t nowMs, const QDateTime& when) {
    QList<Outgoing> out;
    if (!allowed(sample.report.UID)) return out;
    const QByteArray level = TagLevel(sample.report.UID);
    // Must be asked before the next line, where operator[] creates the entry.
    const bool known = m_tags.contains(level);
    Tag& tag = m_tags[level];
    tag.id = sample.report.UID;
    tag.lastHeardMs = nowMs;
    // True for a new tag and for one that tick had set offline, so both give an appeared event.
    if (!tag.online) {
        tag.online = true;
        m_presenceChanged = true;
        out << Outgoing{m_options.topic + "/events", event("appeared", {{"uid", level}}, when), false};
        out << availability(level, true);
    }
    const bool hasBattery = sample.status && (*sample.status & 0xF0) != 0xF0;
    // Describes a tag on its first report, and again when its layout changes or its battery level
    // comes or goes, since those decide which entities it has.
    if (tag.layout != sample.report.Layout || tag.hasBattery != hasBattery || !tag.described) {
        // Entities are cleared only if this run described the tag before; on a first description
        // there is no earlier set to compare with.
        const bool changed = tag.described && (tag.layout != sample.report.Layout || tag.hasBattery != hasBattery);
        tag.layout = sample.report.Layout;
        tag.hasBattery = hasBattery;
        // Stays false while discovery is off. The block then runs for each report but only stores
        // the two values again.
        tag.described = m_options.discovery;
        if (m_options.discovery) out << describe(level, tag, changed);
    }
    // Sent for each report that carries the tamper mark, without waiting for the publish interval.
    if (sample.tamper) out << Outgoing{m_options.topic + "/events", event("tamper", {{"uid", level}}, when), false};

    QJsonObject fields = typedFields(sample);
    // The clock is a 32-bit count of milliseconds that starts again at 0 after about 49 days, so
    // ages are taken as differences and two readings are never compared directly.
    const bool due = !known || m_options.publishIntervalMs == 0 || ChangedBeyondDeadBands(tag.published, fields) ||
                     nowMs - tag.publishedMs >= m_options.publishIntervalMs;
    if (due) {
        // Stored before time, gateway and seq are added, so that the next comparison sees only the
        // tag's own values.
        tag.published = fields;
        fields.insert(QStringLiteral("time"), QString::fromLatin1(IsoTime(when)));
        fields.insert(QStringLiteral("gateway"), QString::fromUtf8(m_options.name));
        fields.insert(QStringLiteral("seq"), double(++m_seq));
        tag.publishedMs = nowMs;
        // Kept as sent, so that retained can repeat it with its first time and number.
        tag.statePayload = compact(fields);
        out << Outgoing{tagTopic(level), tag.statePayload, true};
    }
    return out;
}

// The uid is sent as an empty string, so the event has the same fields as one from a known tag.
QList<Outgoing> GatewayState::tamperWithoutTag(const QDateTime& when) {
    return {Outgoing{m_options.topic + "/events", event("tamper", {{"uid", QByteArray()}}, when), false}};
}

QList<Outgoing> GatewayState::diNotice(const QByteArray& text, const QDateTime& when) {
    return {Outgoing{m_options.topic + "/events", event("di", {{"notice", reading::TrimField(text)}}, when), false}};
}

// With offline_after at 60 s and forget_after at 604800 s, a silent tag goes offline at the first
// tick 60000 ms after its last report and is removed at the first tick 604800000 ms after it.
QList<Outgoing> GatewayState::tick(std::uint32_t nowMs, const QDateTime& when) {
    QList<Outgoing> out;
    QList<QByteArray> forgotten;
    for (auto it = m_tags.begin(); it != m_tags.end(); ++it) {
        // Checked before the offline limit. A tag past both goes straight to removal, where remove
        // still sends its disappeared event if it was online.
        if (m_options.forgetAfterMs != 0 && nowMs - it->lastHeardMs >= m_options.forgetAfterMs) {
            forgotten << it.key();
            continue;
        }
        if (!it->online || nowMs - it->lastHeardMs < m_options.offlineAfterMs) continue;
        it->online = false;
        m_presenceChanged = true;
        out << availability(it.key(), false);
        out << Outgoing{m_options.topic + "/events", event("disappeared", {{"uid", it.key()}}, when), false};
    }
    // Done after the loop because remove erases from m_tags, which the loop is walking through.
    for (const QByteArray& level : forgotten) out << remove(level, "forget_after", when);
    return out;
}

// Clears what was published for the tag, then forgets it. An unknown level gives no messages, so a
// second call does no harm. level is read again after the erase, so pass a copy and not a
// reference to the key inside m_tags.
QList<Outgoing> GatewayState::remove(const QByteArray& level, const QByteArray& why, const QDateTime& when) {
    const auto it = m_tags.constFind(level);
    if (it == m_tags.constEnd()) return {};
    QList<Outgoing> out;
    if (it->online) out << Outgoing{m_options.topic + "/events", event("disappeared", {{"uid", level}}, when), false};
    // An empty retained message clears what the broker keeps.
    out << Outgoing{tagTopic(level), QByteArray(), true}
        << Outgoing{tagTopic(level) + "/availability", QByteArray(), true};
    // Must come before the erase, since describe reads the entry. With discovery off, no discovery
    // topic is touched.
    if (m_options.discovery) out << describe(level, *it, false, true);
    m_tags.erase(it);
    m_presenceChanged = true;
    out << Outgoing{m_options.topic + "/events", event("removed", {{"uid", level}, {"reason", why}}, when), false};
    return out;
}

// Sorted by level, so the list does not depend on the order in which the container holds the tags.
Outgoing GatewayState::tagList(std::uint32_t nowMs, const QDateTime& when) const {
    QList<QByteArray> levels = m_tags.keys();
    std::sort(levels.begin(), levels.end());
    QJsonArray list;
    for (const QByteArray& level : levels) {
        const Tag& t = m_tags[level];
        QJsonObject o;
        o.insert(QStringLiteral("uid"), QString::fromUtf8(level));
        const QString name = m_options.names.value(reading::TrimField(t.id));
        if (!name.isEmpty()) o.insert(QStringLiteral("name"), name);
        o.insert(QStringLiteral("kind"), QLatin1String(reading::LayoutName(t.layout)));
        o.insert(QStringLiteral("online"), t.online);
        // Turns the tag's age on the loop's clock into wall time: heard at 70000, asked at 100000
        // and at 12:00:00, it gives 11:59:30.
        o.insert(QStringLiteral("last_seen"),
                 QString::fromLatin1(IsoTime(when.addMSecs(-qint64(nowMs - t.lastHeardMs)))));
        list.append(o);
    }
    return {m_options.topic + "/bridge/tags", QJsonDocument(list).toJson(QJsonDocument::Compact), true, true};
}

// Although const, this marks the state as kept: it resets m_presenceChanged and moves the sequence
// reservation. Call it only when the result will be stored, or a change in presence goes
// unnoticed.
QByteArray GatewayState::saved(std::uint32_t nowMs, const QDateTime& when) const {
    QJsonObject tags;
    for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it) {
        QJsonObject t;
        t.insert(QStringLiteral("id"), QString::fromLatin1(it->id));
        // Stored as wall time, because the loop's clock means nothing to the next run.
        t.insert(QStringLiteral("last_heard_ms"), double(when.toMSecsSinceEpoch() - qint64(nowMs - it->lastHeardMs)));
        t.insert(QStringLiteral("online"), it->online);
        t.insert(QStringLiteral("state"), QString::fromUtf8(it->statePayload));
        tags.insert(QString::fromUtf8(it.key()), t);
    }
    m_presenceChanged = false;
    // Numbers up to this one may be given before the next save. restore starts from it, so a run
    // that ends without saving again does not lead to numbers being used twice, as long as the
    // block was not used up.
    m_seqReserved = m_seq + kSeqBlock;
    QJsonObject o;
    o.insert(QStringLiteral("format"), QStringLiteral("quavi-gateway-state 1"));
    o.insert(QStringLiteral("seq"), double(m_seq));
    o.insert(QStringLiteral("seq_reserved"), double(m_seqReserved));
    o.insert(QStringLiteral("tags"), tags);
    return compact(o);
}

// Text that is not JSON parses to an empty object, fails the format check and returns false with
// nothing changed.
bool GatewayState::restore(const QByteArray& saved, std::uint32_t nowMs, const QDateTime& when) {
    const QJsonObject o = QJsonDocument::fromJson(saved).object();
    if (o.value(QStringLiteral("format")).toString() != QStringLiteral("quavi-gateway-state 1")) return false;
    // After the numbers the last run may have given: its reservation, or (a state an earlier
    // version saved every 10 s) a block past the saved number.
    const auto seq = std::uint64_t(std::max(0.0, o.value(QStringLiteral("seq")).toDouble()));
    const QJsonValue reserved = o.value(QStringLiteral("seq_reserved"));
    // Never moves the counter backwards. A reservation below the saved number is ignored like a
    // missing one, and seq + kSeqBlock is used instead.
    m_seq = std::max<std::uint64_t>(m_seq, reserved.isDouble() && reserved.toDouble() >= double(seq)
                                               ? std::uint64_t(reserved.toDouble())
                                               : seq + kSeqBlock);
    m_seqReserved = m_seq;
    const QJsonObject tags = o.value(QStringLiteral("tags")).toObject();
    const qint64 wallNow = when.toMSecsSinceEpoch();
    for (auto it = tags.constBegin(); it != tags.constEnd(); ++it) {
        const QJsonObject t = it->toObject();
        const QByteArray level = TagLevel(it.key().toLatin1());
        // Takes only keys that are already in the form TagLevel gives. Any other key would create
        // an entry that no report could reach under that name.
        if (level.isEmpty() || level != it.key().toLatin1()) continue;
        Tag& tag = m_tags[level];
        tag.id = t.value(QStringLiteral("id")).toString().toLatin1();
        // Quiet for as long as it was quiet before the stop and since (capped: the loop's clock
        // counts 49 days).
        const qint64 quiet = std::clamp<qint64>(wallNow - qint64(t.value(QStringLiteral("last_heard_ms")).toDouble()),
                                                0, qint64(1) << 31);
        tag.lastHeardMs = nowMs - std::uint32_t(quiet);
        tag.online = t.value(QStringLiteral("online")).toBool();
        tag.statePayload = t.value(QStringLiteral("state")).toString().toUtf8();
        // Makes the publish interval count as already over. The published fields are not restored,
        // so the tag's next report gives a new state in any case.
        tag.publishedMs = nowMs - m_options.publishIntervalMs;
    }
    return true;
}

// Repeats what is known without using a sequence number: the states are the stored payloads.
// Discovery goes first, so the entities are described before their availability and values. The
// tag list is not part of it; tagList builds that.
QList<Outgoing> GatewayState::retained() const {
    QList<Outgoing> out = discovery();
    for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it) {
        out << availability(it.key(), it->online);
        if (!it->statePayload.isEmpty()) out << Outgoing{tagTopic(it.key()), it->statePayload, true};
    }
    return out;
}

// Covers the gateway, the reader and every tag in the map, whether online or not.
QList<Outgoing> GatewayState::discovery() const {
    QList<Outgoing> out;
    if (!m_options.discovery) return out;
    out << describeGateway() << describeReader();
    for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it) out << describe(it.key(), *it, false);
    return out;
}

// For a gateway named hall, the default prefix and the object "reader", the topic is
// homeassistant/binary_sensor/quavi_hall/reader/config and the unique_id quavi_hall_reader. Home
// Assistant recognises an entity by its unique_id, so changing how it is built creates new
// entities beside the old ones.
Outgoing GatewayState::connectivity(const QString& name, const QByteArray& object, const QByteArray& stateLeaf,
                                    const QJsonObject& device, bool followsBridge) const {
    const QString node = QStringLiteral("quavi_") + QString::fromUtf8(NameLevel(m_options.name));
    QJsonObject o;
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("unique_id"), node + u'_' + QString::fromUtf8(object));
    o.insert(QStringLiteral("state_topic"), QString::fromUtf8(m_options.topic + "/bridge/" + stateLeaf));
    o.insert(QStringLiteral("payload_on"), QStringLiteral("online"));
    o.insert(QStringLiteral("payload_off"), QStringLiteral("offline"));
    o.insert(QStringLiteral("device_class"), QStringLiteral("connectivity"));
    o.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
    // Unknown rather than a stale "online" while the gateway itself is away.
    if (followsBridge)
        o.insert(QStringLiteral("availability_topic"), QString::fromUtf8(m_options.topic + "/bridge/state"));
    o.insert(QStringLiteral("device"), device);
    return {m_options.discoveryPrefix + "/binary_sensor/" + node.toUtf8() + '/' + object + "/config", compact(o), true,
            true};
}

Outgoing GatewayState::describeGateway() const {
    QJsonObject device;
    device.insert(QStringLiteral("identifiers"),
                  QJsonArray{QStringLiteral("quavi_") + QString::fromUtf8(NameLevel(m_options.name))});
    device.insert(QStringLiteral("name"), QStringLiteral("Quavi gateway ") + QString::fromUtf8(m_options.name));
    device.insert(QStringLiteral("model"), QStringLiteral("quavi-cli gateway"));
    device.insert(QStringLiteral("sw_version"), QString::fromUtf8(m_options.version));
    // Does not follow the bridge's availability: its own state topic is that very topic, and
    // following it would show the entity as unavailable where it should show disconnected.
    return connectivity(QStringLiteral("Connection"), "bridge", "state", device, false);
}

Outgoing GatewayState::describeReader() const {
    QJsonObject device;
    // The same identifier as in describeGateway, so Home Assistant puts both entities under one
    // device. The name and model come from the other message.
    device.insert(QStringLiteral("identifiers"),
                  QJsonArray{QStringLiteral("quavi_") + QString::fromUtf8(NameLevel(m_options.name))});
    return connectivity(QStringLiteral("Reader"), "reader", "reader", device, true);
}

// Builds one message per entity. clearOthers also empties the topics of entities the tag does not
// have now; clearAll empties every topic, wanted or not. Without either flag, unwanted entities
// are passed over silently.
QList<Outgoing> GatewayState::describe(const QByteArray& level, const Tag& tag, bool clearOthers, bool clearAll) const {
    const QString gateway = QStringLiteral("quavi_") + QString::fromUtf8(NameLevel(m_options.name));
    // The level in the form used for discovery topics and identifiers, while the state and
    // availability topics keep the level itself.
    const QByteArray object = NameLevel(level);
    QJsonObject device;
    device.insert(QStringLiteral("identifiers"), QJsonArray{QStringLiteral("quavi_tag_") + QString::fromUtf8(object)});
    // One device for a tag, whichever gateways hear it: no via_device (a tag that moves between
    // readers would flip it with every gateway's discovery).
    const QString friendly = m_options.names.value(reading::TrimField(tag.id));
    device.insert(QStringLiteral("name"),
                  friendly.isEmpty() ? QStringLiteral("Tag ") + QString::fromUtf8(level) : friendly);
    device.insert(QStringLiteral("model"),
                  QStringLiteral("Active RFID tag (%1)").arg(QLatin1String(reading::LayoutName(tag.layout))));
    const QJsonObject origin{{QStringLiteral("name"), QStringLiteral("quavi-cli gateway")},
                             {QStringLiteral("sw_version"), QString::fromUtf8(m_options.version)}};
    // Used with availability_mode "all": the tag counts as available only while both the gateway
    // and the tag are online, so a gateway that stops takes its tags with it.
    const QJsonArray available{
        QJsonObject{{QStringLiteral("topic"), QString::fromUtf8(m_options.topic + "/bridge/state")}},
        QJsonObject{{QStringLiteral("topic"), QString::fromUtf8(tagTopic(level) + "/availability")}}};
    struct Entity {
        const char* component;
        const char* key;
        const char* name;
        const char* deviceClass; // or nullptr
        const char* unit;        // or nullptr
        bool wanted;
    };
    const Entity entities[] = {
        {"sensor", "rssi", "RSSI", nullptr, nullptr, true},
        {"sensor", "lqi", "LQI", nullptr, nullptr, true},
        // The percentage, under the entity that once showed the level (kept, so that it is replaced).
        {"sensor", "battery", "Battery", "battery", "%", tag.hasBattery},
        {"sensor", "temperature_c", "Temperature", "temperature", "°C", hasTemperature(tag.layout)},
        {"sensor", "temperature2_c", "Temperature 2", "temperature", "°C", hasSecondTemperature(tag.layout)},
        {"sensor", "humidity", "Humidity", "humidity", "%", tag.layout == reading::ReportLayout::Kind2},
        {"binary_sensor", "tamper", "Tamper", "tamper", nullptr, true},
    };
    QList<Outgoing> out;
    for (const Entity& e : entities) {
        const QByteArray topic = m_options.discoveryPrefix + '/' + e.component + '/' + gateway.toUtf8() + '/' + object +
                                 '_' + e.key + "/config";
        // When a tag changes from Kind2 to OneTemperature, humidity is no longer wanted and its
        // topic is emptied, which removes the entity. temperature2_c is emptied as well, though
        // neither layout has it.
        if (!e.wanted || clearAll) {
            // A tag that changed its kind loses what it no longer carries; a forgotten tag all.
            if (clearOthers || clearAll) out << Outgoing{topic, QByteArray(), true, true};
            continue;
        }
        QJsonObject o;
        o.insert(QStringLiteral("name"), entityName(e.name));
        o.insert(QStringLiteral("origin"), origin);
        o.insert(QStringLiteral("unique_id"), gateway + u'_' + QString::fromUtf8(object) + u'_' + QLatin1String(e.key));
        o.insert(QStringLiteral("state_topic"), QString::fromUtf8(tagTopic(level)));
        o.insert(QStringLiteral("availability"), available);
        o.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
        o.insert(QStringLiteral("device"), device);
        // RSSI and LQI have neither class nor unit. The keys are then left out instead of being
        // sent empty.
        if (e.deviceClass) o.insert(QStringLiteral("device_class"), QLatin1String(e.deviceClass));
        if (e.unit) o.insert(QStringLiteral("unit_of_measurement"), QString::fromUtf8(e.unit));
        if (QByteArray(e.component) == "binary_sensor") {
            // The state holds a JSON boolean, while a binary sensor expects ON or OFF, so the
            // template translates it.
            o.insert(QStringLiteral("value_template"),
                     QStringLiteral("{{ 'ON' if value_json.%1 else 'OFF' }}").arg(QLatin1String(e.key)));
        } else {
            // Only the field that is read changes to battery_pct; the topic and unique_id keep
            // "battery".
            const QLatin1String field(QByteArray(e.key) == "battery" ? "battery_pct" : e.key);
            o.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(field));
            o.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
            if (QByteArray(e.key) == "rssi" || QByteArray(e.key) == "lqi")
                o.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
        }
        out << Outgoing{topic, compact(o), true, true};
    }
    return out;
}

} // namespace gateway
