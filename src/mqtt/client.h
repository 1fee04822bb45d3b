#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

// Messages onto an MQTT broker (MQTT 5, or 3.1.1 with a broker that speaks no 5), through libmosquitto, on a thread of
// its own so a slow or absent broker never holds up the read loop. Messages wait in an in-memory queue, in order, until
// the broker acknowledges them (QoS 1) or they are sent (QoS 0); up to `window` are in flight at once. When the broker
// goes away the publisher reconnects with back-off (0.5 s doubling to 30 s) and sends again from the first
// unacknowledged message; beyond the queue's bound the oldest messages are dropped and counted. With a queue file, what
// still waits at the end is kept there and sent first by the next start. A message the broker refuses (its ACL, its
// packet size) or that no broker would take (a topic that is not valid) is dropped with its reason,
// said once and counted: it never holds up the messages behind it.
namespace mqtt {

// One message for the broker as the gateway and the site make it: meta (discovery, the bridge's
// lists) replaces a copy of its topic that still waits and never crowds out a report.
struct Outgoing {
    QByteArray topic;
    QByteArray payload;
    bool retain = false;
    bool meta = false;
};

class Client {
public:
    static constexpr std::size_t kDefaultBound = 100000; // messages, about 30 MB of reports

    struct Settings {
        QString host = QStringLiteral("localhost");
        int port = 1883;
        // The other nodes of a clustered broker (port 0: port's value): a connection that fails or
        // is lost is tried again on the next address, host first, then these in turn.
        QList<QPair<QString, int>> clusterHosts;
        QString clientId;
        int qos = 1;
        std::size_t bound = kDefaultBound;
        int keepAliveSeconds = 30;
        // Messages handed to the broker and not yet acknowledged: with a 1 s round trip, the
        // messages a second that reach the broker.
        int window = 1000;
        QString username;
        QByteArray password; // never logged
        // TLS when tls is set: the broker's certificate is verified against tlsCa (a file), or the
        // system's authorities when tlsCa is empty; an optional client certificate and key.
        bool tls = false;
        QString tlsCa;
        QString tlsCert;
        QString tlsKey;
        // The bridge's state topic: "online" (retained) on every connection, "offline" as the will
        // message and at a clean stop. Empty: none.
        QByteArray stateTopic;
        // Subscribed on every connection (QoS 1); what arrives waits for takeReceived().
        QList<QByteArray> subscriptions;
        QString queueFile;
        // The broker keeps the session (subscriptions and what arrives for them) while the client
        // is away, for sessionExpirySeconds under MQTT 5: commands sent during a reconnect are not
        // lost. Needs a client id of its own.
        bool persistentSession = false;
        // MQTT 5 first, 3.1.1 when the broker does not speak 5; false: 3.1.1 only.
        bool mqtt5 = true;
        int sessionExpirySeconds = 300;
        // What arrives: a larger message is dropped (and counted); at most this many bytes wait.
        int receivedMessageBytes = 64 << 10;
        qsizetype receivedBytes = 1 << 20;
        qsizetype receivedMessages = 1000;
        // When what waits is at its bound: wait (up to a second) for takeReceived() rather than
        // give up the oldest; for a consumer that must see every message.
        bool receivedWait = false;
        // Called on the client's thread when a message arrives and none was waiting (for a
        // consumer that waits on an event loop rather than polling).
        std::function<void()> onReceived;
    };

    // Reports are what the queue is for; a Meta message (discovery, the bridge's info, the list of
    // tags) replaces one for the same topic that still waits unsent, and when the queue is full it
    // is the one given up: it never makes a report drop out.
    enum class Kind { Report, Meta };

    struct Counts {
        std::uint64_t queued = 0;          // handed to publish()
        std::uint64_t delivered = 0;       // acknowledged (QoS 1) or sent (QoS 0)
        std::uint64_t dropped = 0;         // dropped beyond the bound
        std::uint64_t waiting = 0;         // in the queue now
        std::uint64_t connects = 0;        // successful connections
        std::uint64_t restored = 0;        // taken from the queue file at the start
        std::uint64_t refused = 0;         // refused by the broker or not valid: dropped with the reason said
        std::uint64_t replaced = 0;        // a Meta message that replaced one still waiting
        std::uint64_t receivedDropped = 0; // arrived larger than the bound, or beyond what may wait
        int protocol = 0;                  // 5 or 4 (3.1.1) once connected
        bool connected = false;
    };

    explicit Client(Settings settings);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts the publishing thread (after taking what the queue file kept). False (with a reason)
    // when libmosquitto cannot make a client or the queue file cannot be read.
    bool start(QString* error);
    // Queues one message. Never blocks on the broker.
    void publish(const QByteArray& topic, const QByteArray& payload, bool retain = false, Kind kind = Kind::Report);
    void publish(const Outgoing& m) { publish(m.topic, m.payload, m.retain, m.meta ? Kind::Meta : Kind::Report); }
    // Waits up to timeoutMs for the queue to empty, says "offline" on the state topic, then keeps
    // what still waits in the queue file (or gives it up without one), disconnects and stops the
    // thread. True when everything queued was delivered (or kept, or refused by the broker).
    bool finish(int timeoutMs);
    Counts counts() const;
    // Messages received on the subscriptions since the last call: topic and payload.
    QList<std::pair<QByteArray, QByteArray>> takeReceived();

    struct State; // the thread's side, with libmosquitto's callbacks

private:
    bool finished() const;
    std::unique_ptr<State> m;
};

// One topic level made from outside text (a tag ID, a host name): the wildcards + and #, the
// separator /, NUL and blanks become '_'; an empty text is "_". Every level the programs make
// from what they read goes through it.
QByteArray TopicLevel(QByteArray text);
// A topic a configuration may name: not empty, no #, no NUL, no empty first or last level, not the
// broker's own ($SYS: a client's messages there are dropped); + only where plusAllowed, and then
// standing alone as a level.
bool TopicOk(const QByteArray& topic, bool plusAllowed = false);

// "HOST" or "HOST:PORT" (a bracketed IPv6 address keeps its colons); false when the port is not
// 1 to 65535 or the host is empty.
bool ParseBrokerAddress(const QString& text, QString* host, int* port);

// "mqtt://[USER@]HOST[:PORT]" or "mqtts://[USER@]HOST[:PORT]" (TLS, port 8883 by default), or a
// plain HOST[:PORT]. A password in the URL is refused: it would be visible to every user in the
// process list. False with a reason when the text is none of these.
bool ParseBrokerUrl(const QString& text, Client::Settings* settings, QString* error);

} // namespace mqtt
