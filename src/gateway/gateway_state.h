#pragma once

#include "mqtt/client.h"
#include "reading/tag_reply_decoder.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>

#include <cstdint>
#include <optional>

// What a gateway tells the broker, worked out from the reports and the clock alone (no broker,
// no port): each tag's retained state at most every publish interval unless more than its RSSI
// and LQI changed, its availability (online on a report, offline after a quiet time), the events
// (appeared, disappeared, tamper, di) and the Home Assistant discovery of the gateway and its tags.
// Times are the read loop's milliseconds, so the tests drive it on the virtual clock.
namespace gateway {

using Outgoing = mqtt::Outgoing;

// One report as the gateway sees it: the table's texts and the status byte they came from.
struct TagSample {
    reading::TTagReport report;
    std::optional<unsigned> status; // the report's status byte (battery and flags)
    bool tamper = false;            // the report carried the tamper alarm
};

class GatewayState {
public:
    struct Options {
        QByteArray topic;   // T
        QByteArray name;    // the gateway's name
        QByteArray version; // the program's, for the gateway's device
        std::uint32_t offlineAfterMs = 60000;
        std::uint32_t publishIntervalMs = 10000; // 0: every report
        bool discovery = true;
        QByteArray discoveryPrefix = "homeassistant";
        // A tag not heard for this long is forgotten: its retained topics and discovery cleared
        // (0: never).
        std::uint32_t forgetAfterMs = 7u * 86400 * 1000;
        // Friendly names by tag ID (for the tags' devices in Home Assistant and the tag list).
        QHash<QByteArray, QString> names;
        // When allow is not empty only its tags are published; tags in deny never are.
        QSet<QByteArray> allow;
        QSet<QByteArray> deny;
    };

    explicit GatewayState(Options options);
    std::uint64_t sequence() const { return m_seq; }

    // A report entered at nowMs (the loop's clock) and when (the wall clock, for the messages).
    QList<Outgoing> report(const TagSample& sample, std::uint32_t nowMs, const QDateTime& when);
    // The tamper alarm on a reply that named no tag, and the reader's DI change notice.
    QList<Outgoing> tamperWithoutTag(const QDateTime& when);
    QList<Outgoing> diNotice(const QByteArray& text, const QDateTime& when);
    // Tags quiet for the offline time go offline (and are said to have disappeared); tags quiet
    // for forget_after are forgotten (as remove()).
    QList<Outgoing> tick(std::uint32_t nowMs, const QDateTime& when);
    // Forgets a tag: its retained state and availability and its discovery are cleared (empty
    // retained messages), and an event "removed" says why. Nothing for a tag not known.
    QList<Outgoing> remove(const QByteArray& level, const QByteArray& why, const QDateTime& when);
    // T/bridge/tags: every known tag with its name, presence and when it was last heard.
    Outgoing tagList(std::uint32_t nowMs, const QDateTime& when) const;
    // False for a tag the allow and deny lists keep out.
    bool allowed(const QByteArray& uid) const;
    // The battery as Home Assistant's battery class wants it: a percentage of the tag's level
    // (0 to 14, linear).
    static int BatteryPercent(int level) { return (level * 100 + 7) / 14; }

    // What outlives a restart: each tag's ID, when it was last heard (wall clock), whether it was
    // online, its last state, and the message sequence number. Restored at the next start, tags
    // that left meanwhile go offline at the first tick (on time), tags still there send no
    // "appeared" again, and seq goes on from where it was (a consumer can find gaps).
    //
    // seq is never given twice, even after a kill: the saved state reserves a block of numbers
    // ahead (seq_reserved), the next start goes on after the block, and the state is saved again
    // before the block runs out.
    QByteArray saved(std::uint32_t nowMs, const QDateTime& when) const;
    static constexpr std::uint64_t kSeqBlock = 100000;
    // True when the state should be saved now: a tag's presence changed since the last save, or
    // the numbers reserved run low.
    bool wantsSave() const { return m_presenceChanged || m_seq + kSeqBlock / 2 >= m_seqReserved; }
    // False (nothing changed) for what is not a saved state.
    bool restore(const QByteArray& saved, std::uint32_t nowMs, const QDateTime& when);
    // Everything retained as it stands, for a new connection: the discovery (when on), each tag's
    // availability and last state.
    QList<Outgoing> retained() const;
    // The discovery alone (Home Assistant restarted).
    QList<Outgoing> discovery() const;

    int tagsKnown() const { return int(m_tags.size()); }
    int tagsOnline() const;
    // The 16-character ID a topic's tag level stands for, when the tag has been heard.
    std::optional<QByteArray> tagId(const QByteArray& level) const;
    // True while the tag counts as present (heard within offline_after).
    bool tagOnline(const QByteArray& level) const { return m_tags.value(level).online; }
    // The topic level of a tag ID: the ID without blanks, wildcards and separators.
    static QByteArray TagLevel(const QByteArray& uid);
    QByteArray tagTopic(const QByteArray& level) const { return m_options.topic + "/tags/" + level; }

    // The state's JSON of one sample (without seq), exposed for the tests and the README.
    static QByteArray StateFields(const TagSample& sample);

    // Within publish_interval a state goes out at once only for a change beyond its dead band:
    // tamper, the flags and the kind at any change; a temperature by 0.5 °C, the humidity by 2 %,
    // the battery by 2 levels (a flicker of one waits); RSSI and LQI always wait.
    static constexpr double kTemperatureBand = 0.5;
    static constexpr double kHumidityBand = 2.0;
    static constexpr double kBatteryBand = 2.0;
    static bool ChangedBeyondDeadBands(const QJsonObject& published, const QJsonObject& now);

private:
    struct Tag {
        QByteArray id;           // as the reader sent it
        bool hasBattery = false; // its last report carried a battery level
        std::uint32_t lastHeardMs = 0;
        std::uint32_t publishedMs = 0;
        QJsonObject published; // the typed fields last published (without time, gateway, seq)
        QByteArray statePayload;
        reading::ReportLayout layout = reading::ReportLayout::Standard;
        bool online = false;
        bool described = false; // discovery sent for this layout
    };

    QByteArray event(const char* kind, const QList<std::pair<const char*, QByteArray>>& fields, const QDateTime& when);
    // A tag's entities; with clearOthers, empty configurations for those it does not carry
    // (now that its kind changed); with all cleared, for every entity (the tag is forgotten).
    QList<Outgoing> describe(const QByteArray& level, const Tag& tag, bool clearOthers, bool clearAll = false) const;
    QString entityName(const char* what) const;
    // A connectivity sensor of the gateway's device: unique id quavi_<name>_<object>, state on
    // T/bridge/<stateLeaf> ("online"/"offline").
    Outgoing connectivity(const QString& name, const QByteArray& object, const QByteArray& stateLeaf,
                          const QJsonObject& device, bool followsBridge) const;
    Outgoing describeGateway() const;
    // The reader's port as an entity of the gateway's device: T/bridge/reader "online"/"offline".
    Outgoing describeReader() const;
    Outgoing availability(const QByteArray& level, bool online) const;

    Options m_options;
    QHash<QByteArray, Tag> m_tags; // by topic level
    std::uint64_t m_seq = 0;
    mutable std::uint64_t m_seqReserved = 0; // saved: no start gives a number below it again
    mutable bool m_presenceChanged = false;
};

} // namespace gateway
