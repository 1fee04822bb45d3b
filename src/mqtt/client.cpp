#include "mqtt/client.h"

#include "host/console_log.h"
#include "mqtt/queue_journal.h"
#include "mqtt/tls_probe.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace mqtt {
using host::LogSafe;
using host::Priority;
using host::Say;
namespace {
// The address families a broker's name resolves to, in the resolver's order (one entry for an
// address, none when it does not resolve).
QList<int> AddressFamilies(const QByteArray& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    QList<int> families;
    if (getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0) return families;
    for (const addrinfo* a = found; a; a = a->ai_next)
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && !families.contains(a->ai_family))
            families << a->ai_family;
    freeaddrinfo(found);
    return families;
}

using Clock = std::chrono::steady_clock;
constexpr int kFirstBackOffMs = 500;
constexpr int kLastBackOffMs = 30000;
constexpr int kConnectTimeoutMs = 10000; // a TCP connection (and CONNACK) not up by then is tried again
constexpr int kLoopWaitMs = 5;
// A connection that lasted this long before it broke is news again, even for the same reason.
constexpr auto kNewsAfter = std::chrono::seconds(10);

// A message alone in flight when the broker closed the connection this many times in a row is
// taken as refused (an MQTT 3.1.1 broker says no more).
constexpr int kClosedForOneMessage = 2;

struct Message {
    QByteArray topic;
    QByteArray payload;
    bool retain = false;
    Client::Kind kind = Client::Kind::Report;
    std::uint64_t seq = 0;    // its place: the queue is in the order of seq
    std::uint64_t record = 0; // its id in the queue file (a new one when a Meta copy replaces it)
    bool handed = false;
    bool done = false;
    int mid = 0;
    Clock::time_point handedAt;
};

QByteArray trimmedReason(QByteArray reason) {
    reason = reason.trimmed();
    while (reason.endsWith('.')) reason.chop(1);
    return reason;
}

// Why no broker would take a message with this topic, or nothing when it is a valid one.
QByteArray invalidTopic(const QByteArray& topic) {
    switch (mosquitto_pub_topic_check2(topic.constData(), std::size_t(topic.size()))) {
    case MOSQ_ERR_SUCCESS: return topic.contains('\0') ? QByteArray("a topic holding a NUL") : QByteArray();
    case MOSQ_ERR_MALFORMED_UTF8: return "a topic that is not valid UTF-8";
    default: return "a topic that is empty, too long or holds the wildcards + or #";
    }
}

// Why a connection still being made failed (the host refused it, none is reachable), or nothing
// while it is under way or made. A TLS connection that does not wait leaves its socket to the
// library, which says nothing of a refusal and would spin on it until the connection times out.
QByteArray connectionRefused(int fd) {
    if (fd < 0) return {};
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1) return {}; // still connecting
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 || errno != ENOTCONN) return {};
    int error = 0;
    size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    return error != 0 ? QByteArray(strerror(error)) : QByteArray("the connection was refused");
}

// What a refusal leads one to check.
QByteArray refusalHint(int reason) {
    switch (reason) {
    case MQTT_RC_NOT_AUTHORIZED: return " (does the broker's ACL let this user write it?)";
    case MQTT_RC_PACKET_TOO_LARGE:
    case MOSQ_ERR_OVERSIZE_PACKET: return " (larger than the broker takes: its max_packet_size)";
    case MQTT_RC_TOPIC_NAME_INVALID: return " (the topic is not valid for this broker)";
    case MQTT_RC_QUOTA_EXCEEDED: return " (the broker's quota for this client is used up)";
    default: return "";
    }
}
} // namespace

struct Client::State {
    Settings settings;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable room; // what arrived was taken
    std::deque<Message> queue;
    std::uint64_t sequence = 0;
    Counts counts;
    std::uint64_t kept = 0;
    bool stopping = false;
    std::thread thread;
    QList<std::pair<QByteArray, QByteArray>> received;
    // The queue on the disk (with a queue file): records gathered under the lock, written and
    // synced by the thread outside it.
    std::unique_ptr<QueueJournal> journal;
    Clock::time_point lastSync;
    void writeJournal();
    // Owned by the thread:
    mosquitto* client = nullptr;
    bool lost = false;
    Clock::time_point connectStarted;
    Clock::time_point connectedAt;
    int backOffMs = kFirstBackOffMs;
    QByteArray reason;    // why the connection ended, from the broker or the library's log
    QByteArray tlsDetail; // the library's last error line (OpenSSL's words on a TLS failure)
    // What our own handshake found wrong with the broker's certificate, for the failure probed.
    QByteArray probedDetail;
    QByteArray certificateProblem;
    QByteArray lastTold; // the reason last written to standard error
    bool wasConnected = false;
    unsigned familyTurn = 0; // which address family the next attempt takes (a failed one moves on)
    unsigned brokerTurn = 0; // which of a cluster's nodes the next attempt goes to (a drop moves on)
    int shortLived = 0;      // connections in a row that the broker closed soon after accepting them
    // MQTT 5 first; 3.1.1 when the broker answers that it does not speak 5.
    int protocol = MQTT_PROTOCOL_V5;
    int disconnectReason = 0;     // an MQTT 5 broker's reason for closing the connection
    std::uint64_t suspectSeq = 0; // the message alone in flight when the broker last closed
    int suspectCount = 0;
    // After the broker closed a connection soon after accepting it, with messages in flight, they
    // go one at a time until the last of them is through: a message the broker closes the
    // connection for is then known.
    bool careful = false;
    std::uint64_t carefulUntil = 0;
    // The smallest message (topic and payload) an MQTT 3.1.1 broker closed the connection for each
    // time it was sent, and the words said then: a message as large is refused without being sent
    // (one that size costs three closes, and a gateway republishes its tag list). Forgotten after a
    // connection that held, since the broker may have been restarted with other limits.
    qsizetype closedSize = 0;
    QByteArray closedWhy;
    QSet<QByteArray> refusalsTold;
    qsizetype receivedBytes = 0;
    bool receivedTold = false;
    // Meta messages not yet handed to the client: without any, publish() looks for none (a full
    // queue of reports is not walked for each new report).
    std::size_t metaUnsent = 0;
    // The Meta messages not yet handed, by topic (the newest of a topic), as their seq: a new copy
    // finds the one it replaces in the seq-ordered queue at once, however long the queue.
    QHash<QByteArray, std::uint64_t> metaIndex;
    void indexMeta() {
        metaIndex.clear();
        for (const Message& x : queue)
            if (!x.handed && !x.done && x.kind == Kind::Meta) metaIndex.insert(x.topic, x.seq);
    }
    void unindexMeta(const Message& x) {
        const auto it = metaIndex.constFind(x.topic);
        if (it != metaIndex.constEnd() && *it == x.seq) metaIndex.erase(it);
    }
    Message* findMeta(const QByteArray& topic) {
        const auto it = metaIndex.constFind(topic);
        if (it == metaIndex.constEnd()) return nullptr;
        const std::uint64_t seq = *it;
        const auto at = std::lower_bound(queue.begin(), queue.end(), seq,
                                         [](const Message& x, std::uint64_t s) { return x.seq < s; });
        if (at == queue.end() || at->seq != seq || at->handed || at->done || at->topic != topic) {
            metaIndex.erase(it);
            return nullptr;
        }
        return &*at;
    }

    // With the lock held: the message leaves the queue as refused, its reason said once.
    void refuse(Message& m, const QByteArray& why, int code);

    void run();
    bool connect();
    // The connection is given up (why), and made again after the back-off; closedByPeer: the
    // broker (or the network) ended a connection it had accepted.
    void drop(const QByteArray& why, bool closedByPeer = false);
    void handOut();
    void onConnected(int rc);
    void onPublish(int mid);
    // With the lock held: drops the delivered messages at the front and wakes the waiters.
    void popDelivered();
    // The broker this attempt goes to: host, or in turn a node of the cluster after a failure.
    QString brokerHost() const {
        const qsizetype n = brokerTurn % unsigned(settings.clusterHosts.size() + 1);
        return n == 0 ? settings.host : settings.clusterHosts[n - 1].first;
    }
    int brokerPort() const {
        const qsizetype n = brokerTurn % unsigned(settings.clusterHosts.size() + 1);
        return n == 0 || settings.clusterHosts[n - 1].second == 0 ? settings.port : settings.clusterHosts[n - 1].second;
    }
    QString where() const { return QStringLiteral("mqtt: %1:%2").arg(brokerHost()).arg(brokerPort()); }
};

namespace {
extern "C" void onConnect(mosquitto*, void* obj, int rc, int, const mosquitto_property*) {
    static_cast<Client::State*>(obj)->onConnected(rc);
}

extern "C" void onDisconnect(mosquitto*, void* obj, int rc, const mosquitto_property*) {
    auto* s = static_cast<Client::State*>(obj);
    std::lock_guard lock(s->mutex);
    s->lost = true;
    // An MQTT 5 broker that closes the connection says why (a reason code from 0x80); MQTT 3.1.1
    // gives none, and drop() tells what the loop saw.
    if (s->protocol == MQTT_PROTOCOL_V5 && rc >= MQTT_RC_UNSPECIFIED) {
        s->disconnectReason = rc;
        s->reason = QByteArray("the broker closed the connection: ") + mosquitto_reason_string(rc);
        if (rc == MQTT_RC_SESSION_TAKEN_OVER)
            s->reason += " (another client connected with the client id \"" + s->settings.clientId.toUtf8() +
                         "\": two gateways with the same client_id?)";
    }
}

extern "C" void onPublished(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
    auto* s = static_cast<Client::State*>(obj);
    if (reason < MQTT_RC_UNSPECIFIED) {
        s->onPublish(mid);
        return;
    }
    // An MQTT 5 broker acknowledged the message by refusing it: it is not sent again.
    std::lock_guard lock(s->mutex);
    for (Message& m : s->queue)
        if (m.handed && !m.done && m.mid == mid) {
            s->refuse(m, QByteArray("the broker refused it: ") + mosquitto_reason_string(reason), reason);
            break;
        }
    s->popDelivered();
}

extern "C" void onMessage(mosquitto*, void* obj, const mosquitto_message* m, const mosquitto_property*) {
    auto* s = static_cast<Client::State*>(obj);
    std::lock_guard lock(s->mutex);
    // Bounded by count and by bytes: what arrives from the broker never grows without end.
    if (m->payloadlen > s->settings.receivedMessageBytes) {
        ++s->counts.receivedDropped;
        if (!std::exchange(s->receivedTold, true))
            Say(Priority::Warning, QStringLiteral("mqtt: a message of %1 bytes on %2 dropped (at most %3 are taken); "
                                                  "such messages are counted, not said again")
                                       .arg(m->payloadlen)
                                       .arg(LogSafe(QString::fromUtf8(m->topic), 200))
                                       .arg(s->settings.receivedMessageBytes));
        return;
    }
    const auto full = [&] {
        return !s->received.isEmpty() && (s->received.size() >= s->settings.receivedMessages ||
                                          s->receivedBytes + m->payloadlen > s->settings.receivedBytes);
    };
    // A consumer that takes everything (the site service) holds the network thread back rather
    // than lose a message: the broker keeps what follows. A second at most, then the oldest go.
    if (s->settings.receivedWait && full()) {
        std::unique_lock wait(s->mutex, std::adopt_lock);
        s->room.wait_for(wait, std::chrono::seconds(1), [&] { return s->stopping || !full(); });
        wait.release();
    }
    while (full()) {
        s->receivedBytes -= s->received.first().second.size();
        s->received.removeFirst();
        ++s->counts.receivedDropped;
    }
    s->receivedBytes += m->payloadlen;
    s->received.append({QByteArray(m->topic), QByteArray(static_cast<const char*>(m->payload), m->payloadlen)});
    if (s->received.size() == 1 && s->settings.onReceived) s->settings.onReceived();
}

extern "C" void onLog(mosquitto*, void* obj, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || !text) return;
    auto* s = static_cast<Client::State*>(obj);
    std::lock_guard lock(s->mutex);
    s->tlsDetail = text;
}
} // namespace

void Client::State::onConnected(int rc) {
    // The library's log is read for why a connection fails (OpenSSL's words); once connected it
    // is not, since the library formats a line for every message sent and received while a
    // callback is set (a third of the receiving thread's time under a flood).
    if (rc == 0) mosquitto_log_callback_set(client, nullptr);
    {
        std::lock_guard lock(mutex);
        if (rc != 0 && protocol == MQTT_PROTOCOL_V5 && rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
            // A broker of MQTT 3.1.1 only: it is spoken to in 3.1.1 from now on.
            protocol = MQTT_PROTOCOL_V311;
            reason = "the broker does not speak MQTT 5; MQTT 3.1.1 from now on";
            backOffMs = 0;
            lost = true;
            return;
        }
        if (rc != 0) {
            const bool v5 = protocol == MQTT_PROTOCOL_V5;
            reason = QByteArray("the broker refused the connection: ") +
                     (v5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc));
            const bool login = v5 ? rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED
                                  : rc == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || rc == CONNACK_REFUSED_NOT_AUTHORIZED;
            if (login)
                reason += settings.username.isEmpty() ? " (the broker wants a username and password_file)"
                                                      : " (check username and the password in password_file)";
            else if (v5 && rc == MQTT_RC_CLIENTID_NOT_VALID)
                reason += " (client_id \"" + settings.clientId.toUtf8() + "\")";
            lost = true;
            return;
        }
        counts.connected = true;
        counts.protocol = protocol == MQTT_PROTOCOL_V5 ? 5 : 4;
        ++counts.connects;
        backOffMs = kFirstBackOffMs;
        connectedAt = Clock::now();
        wasConnected = true;
    }
    // Not again and again for a broker that keeps closing the connection (told once, in drop()).
    if (shortLived < 2 && !careful)
        Say(Priority::Info, QStringLiteral("%1: connected%2%3")
                                .arg(where(), settings.tls ? QStringLiteral(" (TLS)") : QString(),
                                     protocol == MQTT_PROTOCOL_V5 ? QString() : QStringLiteral(" (MQTT 3.1.1)")));
    // Before anything queued: the bridge is up, and what it listens to.
    if (!settings.stateTopic.isEmpty())
        mosquitto_publish(client, nullptr, settings.stateTopic.constData(), 6, "online", 1, true);
    for (const QByteArray& topic : settings.subscriptions) mosquitto_subscribe(client, nullptr, topic.constData(), 1);
}

void Client::State::onPublish(int mid) {
    if (settings.qos == 0) return; // counted when sent
    std::lock_guard lock(mutex);
    for (Message& m : queue)
        if (m.handed && !m.done && m.mid == mid) {
            m.done = true;
            ++counts.delivered;
            if (careful && m.seq >= carefulUntil) careful = false;
            break;
        }
    popDelivered();
}

void Client::State::refuse(Message& m, const QByteArray& why, int code) {
    m.done = true;
    ++counts.refused;
    if (suspectSeq == m.seq) suspectCount = 0;
    if (careful && m.seq >= carefulUntil) careful = false;
    // Once per reason: a broker that refuses a topic refuses every message on it.
    if (refusalsTold.contains(why)) return;
    refusalsTold.insert(why);
    Say(Priority::Error, QStringLiteral("mqtt: a message on %1 dropped: %2%3; delivery goes on, such messages are "
                                        "counted (\"refused\" in the bridge's info), not said again")
                             .arg(LogSafe(QString::fromUtf8(m.topic), 200), QString::fromUtf8(trimmedReason(why)),
                                  QString::fromUtf8(refusalHint(code))));
}

void Client::State::popDelivered() {
    // Acknowledgements may come out of order; the queue gives up only its delivered front.
    while (!queue.empty() && queue.front().done) {
        if (journal) journal->left(queue.front().record);
        queue.pop_front();
    }
    if (journal && queue.empty()) journal->drained();
    wake.notify_all();
}

void Client::State::writeJournal() {
    if (!journal) return;
    QByteArray records;
    bool sync = false;
    {
        std::lock_guard lock(mutex);
        if (journal->wantsRewrite()) {
            // Rare (a long outage): what waits is written anew under the lock, the records of
            // messages long gone dropped.
            std::vector<QueueJournal::Entry> live;
            live.reserve(queue.size());
            for (const Message& m : queue) live.push_back({m.record, m.topic, m.payload, m.retain});
            QString error;
            if (!journal->rewriteWith(live, &error)) Say(Priority::Error, QStringLiteral("mqtt: ") + error);
        }
        records = journal->take();
        const Clock::time_point now = Clock::now();
        sync = now - lastSync >= std::chrono::milliseconds(QueueJournal::kSyncEveryMs);
        if (sync) lastSync = now;
    }
    QString error;
    if (!journal->write(records, sync, &error) && !error.isEmpty())
        Say(Priority::Error, QStringLiteral("mqtt: ") + error);
}

bool Client::State::connect() {
    const QByteArray id = settings.clientId.toUtf8();
    client = mosquitto_new(id.constData(), !settings.persistentSession, this);
    if (!client) return false;
    // MQTT 5 where the broker speaks it: its reason codes say why a message, a login or a client
    // id is refused. What is in flight is then capped by the broker's receive maximum too
    // (mosquitto's default 20: thousands a second on a site's network).
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, protocol);
    mosquitto_max_inflight_messages_set(client, unsigned(std::clamp(settings.window, 1, 65535)));
    mosquitto_connect_v5_callback_set(client, onConnect);
    mosquitto_disconnect_v5_callback_set(client, onDisconnect);
    mosquitto_publish_v5_callback_set(client, onPublished);
    mosquitto_message_v5_callback_set(client, onMessage);
    mosquitto_log_callback_set(client, onLog);
    {
        std::lock_guard lock(mutex);
        lost = false;
        reason.clear();
        tlsDetail.clear();
        disconnectReason = 0;
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (protocol == MQTT_PROTOCOL_V5) {
        // The connection's properties: how long the broker keeps the session while the client is
        // away (without it an MQTT 5 session ends with the connection), and the largest message
        // the broker may send us (a larger one it drops instead).
        mosquitto_property* props = nullptr;
        if (settings.persistentSession)
            mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                         std::uint32_t(std::max(0, settings.sessionExpirySeconds)));
        mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                     std::uint32_t(settings.receivedMessageBytes) + 1024);
        // libmosquitto 2.0 takes them only in its blocking connect, which keeps them before it
        // checks the port: a port of -1 hands them over without a connection, and the connection
        // below, which does not wait, sends them.
        rc = mosquitto_connect_bind_v5(client, "", -1, settings.keepAliveSeconds, nullptr, props);
        mosquitto_property_free_all(&props);
        if (rc == MOSQ_ERR_INVAL) rc = MOSQ_ERR_SUCCESS;
    }
    if (!settings.username.isEmpty())
        rc = mosquitto_username_pw_set(client, settings.username.toUtf8().constData(),
                                       settings.password.isNull() ? nullptr : settings.password.constData());
    if (rc == MOSQ_ERR_SUCCESS && settings.tls) {
        const QByteArray ca = settings.tlsCa.toLocal8Bit();
        const QByteArray cert = settings.tlsCert.toLocal8Bit();
        const QByteArray key = settings.tlsKey.toLocal8Bit();
        rc = mosquitto_tls_set(client, ca.isEmpty() ? nullptr : ca.constData(),
                               ca.isEmpty() ? "/etc/ssl/certs" : nullptr, cert.isEmpty() ? nullptr : cert.constData(),
                               key.isEmpty() ? nullptr : key.constData(), nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS && !settings.stateTopic.isEmpty())
        rc = mosquitto_will_set(client, settings.stateTopic.constData(), 7, "offline", 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        drop(mosquitto_strerror(rc));
        return false;
    }
    // Without waiting for the TCP connection: a broker address that drops packets would hold
    // this thread (and the end of the run) for two minutes. The loop completes the connection;
    // one that is not up within kConnectTimeoutMs is given up and tried again.
    connectStarted = Clock::now();
    wasConnected = false;
    // A name with addresses of both families (localhost: ::1 and 127.0.0.1) whose broker listens
    // on one only: the library tries only the first address when it does not wait, so attempts
    // that fail take the families in turn (binding to a family's any-address keeps the library
    // to that family's addresses).
    const QByteArray host = brokerHost().toUtf8();
    const int port = brokerPort();
    const QList<int> families = AddressFamilies(host, port);
    const char* family = nullptr;
    if (families.size() > 1)
        family = families[qsizetype(familyTurn % unsigned(families.size()))] == AF_INET ? "0.0.0.0" : "::";
    rc = mosquitto_connect_bind_async(client, host.constData(), port, settings.keepAliveSeconds, family);
    if (rc != MOSQ_ERR_SUCCESS) {
        drop(rc == MOSQ_ERR_ERRNO ? "cannot connect" : mosquitto_strerror(rc));
        return false;
    }
    return true;
}

void Client::State::drop(const QByteArray& why, bool closedByPeer) {
    if (client) {
        mosquitto_destroy(client);
        client = nullptr;
    }
    // The library says only "certificate verify failed": a handshake of our own says which
    // (expired, another authority, another host), once per failure, outside the lock.
    QByteArray detail;
    {
        std::lock_guard lock(mutex);
        detail = tlsDetail;
    }
    if (why.contains("TLS") && detail.contains("certificate verify failed")) {
        if (detail != probedDetail) {
            probedDetail = detail;
            certificateProblem = DiagnoseBrokerCertificate(brokerHost(), brokerPort(), settings.tlsCa).toUtf8();
        }
    } else {
        probedDetail.clear();
        certificateProblem.clear();
    }
    std::unique_lock lock(mutex);
    counts.connected = false;
    // A broker that closes a connection soon after accepting it while messages were in flight
    // may be refusing one of them (MQTT 3.1.1 brokers close the connection for a packet larger
    // than they take, or one they refuse, without a word). The next connections send one message
    // at a time; one that was alone in flight at kClosedForOneMessage such closes is dropped, and
    // the rest go on. Not for closes with another known cause, nor after a connection that held.
    const bool closedByBroker = wasConnected && closedByPeer && Clock::now() - connectedAt < kNewsAfter &&
                                disconnectReason != MQTT_RC_SESSION_TAKEN_OVER &&
                                disconnectReason != MQTT_RC_SERVER_SHUTTING_DOWN;
    if (wasConnected && Clock::now() - connectedAt >= kNewsAfter) {
        closedSize = 0;
        closedWhy.clear();
    }
    const auto oldest = std::find_if(queue.begin(), queue.end(), [](const Message& m) { return m.handed && !m.done; });
    if (closedByBroker && oldest != queue.end()) {
        if (careful) {
            suspectCount = oldest->seq == suspectSeq ? suspectCount + 1 : 1;
            suspectSeq = oldest->seq;
            shortLived = -1; // a message's doing, not another client's with the same id
            if (suspectCount >= kClosedForOneMessage || disconnectReason == MQTT_RC_PACKET_TOO_LARGE) {
                const bool said = disconnectReason >= MQTT_RC_UNSPECIFIED;
                const QByteArray refusal =
                    said ? QByteArray("the broker closed the connection for it: ") +
                               mosquitto_reason_string(disconnectReason)
                         : QByteArray("the broker closed the connection each time it was sent (") +
                               QByteArray::number(oldest->payload.size()) + " bytes)";
                if (!said) {
                    const qsizetype size = oldest->topic.size() + oldest->payload.size();
                    if (closedSize == 0 || size < closedSize) {
                        closedSize = size;
                        closedWhy = refusal;
                    }
                }
                refuse(*oldest, refusal, said ? disconnectReason : MQTT_RC_PACKET_TOO_LARGE);
                suspectCount = 0;
                popDelivered();
            }
        } else {
            careful = true;
            for (const Message& m : queue)
                if (m.handed && !m.done) carefulUntil = m.seq;
        }
    }
    // What was handed and not acknowledged goes again, in order, on the next connection.
    for (Message& m : queue)
        if (!m.done && std::exchange(m.handed, false) && m.kind == Kind::Meta) ++metaUnsent;
    indexMeta();
    if (stopping && queue.empty()) return;
    QByteArray told = trimmedReason(!reason.isEmpty() ? reason : why);
    // A broker that closes every connection soon after accepting it, without a word: the usual
    // cause is another client with the same id (each connection takes the other's session over).
    const bool brief = wasConnected && Clock::now() - connectedAt < kNewsAfter;
    shortLived = brief ? shortLived + 1 : wasConnected ? 0 : shortLived;
    if (brief && reason.isEmpty() && shortLived >= 3)
        told = "the broker closed the connection " + QByteArray::number(shortLived) +
               " times in a row soon after accepting it: another client probably uses the client id \"" +
               settings.clientId.toUtf8() + "\" (two gateways with the same client_id?)";
    if (!certificateProblem.isEmpty() && reason.isEmpty())
        told += ": " + certificateProblem;
    else if (!tlsDetail.isEmpty() && reason.isEmpty() && why.contains("TLS"))
        told += ": " + trimmedReason(tlsDetail) +
                " (is tls_ca the authority that signed the broker's certificate, "
                "and the host the name in it?)";
    // A reason is told once; it is news again after a connection that held for a while.
    const bool news =
        (told != lastTold && !(shortLived > 3 && told.contains("times in a row"))) || (wasConnected && !brief);
    if (news) {
        lastTold = told;
        Say(Priority::Warning, QStringLiteral("%1: %2; retrying in %3 s (%4 waiting)")
                                   .arg(where(), QString::fromUtf8(told))
                                   .arg(backOffMs / 1000.0, 0, 'f', 1)
                                   .arg(queue.size()));
    }
    if (!wasConnected) ++familyTurn;
    // A cluster's next node takes the next attempt (each node has the sessions and retained
    // messages; the one that failed may be gone for good).
    if (!settings.clusterHosts.isEmpty()) ++brokerTurn;
    wasConnected = false;
    // The back-off, in slices: the queue file goes on taking what is queued meanwhile.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(backOffMs);
    while (!(stopping && queue.empty()) && Clock::now() < until) {
        const auto slice = std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50));
        wake.wait_for(lock, slice, [this] { return stopping && queue.empty(); });
        if (!journal) continue;
        lock.unlock();
        writeJournal();
        lock.lock();
    }
    backOffMs = std::clamp(backOffMs * 2, kFirstBackOffMs, kLastBackOffMs);
}

void Client::State::handOut() {
    // The lock is not held while the client runs: a QoS 0 publish can call back at once.
    for (;;) {
        QByteArray topic;
        QByteArray payload;
        bool retain = false;
        std::uint64_t seq = 0;
        {
            std::lock_guard lock(mutex);
            if (!counts.connected || lost) return;
            int inFlight = 0;
            Message* next = nullptr;
            for (Message& m : queue) {
                if (m.handed) {
                    inFlight += m.done ? 0 : 1;
                } else {
                    next = &m;
                    break;
                }
            }
            if (!next || inFlight >= (careful ? 1 : settings.window)) return;
            // Marked before it goes, so the bound never drops a message in flight.
            next->handed = true;
            if (next->kind == Kind::Meta) {
                --metaUnsent;
                unindexMeta(*next);
            }
            if (closedSize > 0 && next->topic.size() + next->payload.size() >= closedSize) {
                refuse(*next, closedWhy, MQTT_RC_PACKET_TOO_LARGE);
                popDelivered();
                continue;
            }
            next->handedAt = Clock::now();
            topic = next->topic;
            payload = next->payload;
            retain = next->retain;
            seq = next->seq;
        }
        int mid = 0;
        const int rc = mosquitto_publish(client, &mid, topic.constData(), int(payload.size()), payload.constData(),
                                         settings.qos, retain);
        std::lock_guard lock(mutex);
        const auto it = std::find_if(queue.begin(), queue.end(), [seq](const Message& m) { return m.seq == seq; });
        if (it == queue.end()) continue;
        switch (rc) {
        case MOSQ_ERR_SUCCESS: break;
        case MOSQ_ERR_OVERSIZE_PACKET:
        case MOSQ_ERR_PAYLOAD_SIZE:
        case MOSQ_ERR_MALFORMED_UTF8:
        case MOSQ_ERR_INVAL:
        case MOSQ_ERR_QOS_NOT_SUPPORTED:
        case MOSQ_ERR_RETAIN_NOT_SUPPORTED:
            // This message, not the connection: it is dropped and the next one goes.
            refuse(*it, QByteArray("the broker cannot take it: ") + mosquitto_strerror(rc), rc);
            popDelivered();
            continue;
        default:
            it->handed = false;
            lost = true;
            return;
        }
        it->mid = mid;
        if (settings.qos == 0) {
            // Sent is all QoS 0 promises.
            it->done = true;
            ++counts.delivered;
            popDelivered();
        }
    }
}

void Client::State::run() {
    for (;;) {
        writeJournal();
        {
            std::unique_lock lock(mutex);
            if (stopping && queue.empty()) break;
        }
        if (!client && !connect()) {
            std::lock_guard lock(mutex);
            if (stopping && queue.empty()) break;
            continue;
        }
        handOut();
        writeJournal();
        // A short wait on the socket: a message queued meanwhile goes out within it (the library's
        // loop cannot also wait for the queue).
        const int rc = mosquitto_loop(client, kLoopWaitMs, 1);
        // A connection the broker's host refused, seen at once (a TLS connection that does not
        // wait would otherwise show it only as no answer within 10 s).
        bool connecting = false;
        {
            std::lock_guard lock(mutex);
            connecting = !counts.connected;
        }
        const QByteArray refused =
            rc == MOSQ_ERR_SUCCESS && connecting ? connectionRefused(mosquitto_socket(client)) : QByteArray();
        bool gone = false;
        bool late = false;
        bool silent = false;
        {
            std::lock_guard lock(mutex);
            gone = lost;
            const Clock::time_point now = Clock::now();
            late = !counts.connected && now - connectStarted > std::chrono::milliseconds(kConnectTimeoutMs);
            // A broker that takes messages and acknowledges none for a keep-alive has stopped
            // answering (the bridge's info every half keep-alive keeps a message in flight).
            if (counts.connected && settings.qos == 1) {
                const auto oldest =
                    std::find_if(queue.begin(), queue.end(), [](const Message& m) { return m.handed && !m.done; });
                silent =
                    oldest != queue.end() && now - oldest->handedAt > std::chrono::seconds(settings.keepAliveSeconds);
            }
        }
        if (!refused.isEmpty())
            drop("cannot connect: " + refused);
        else if (rc != MOSQ_ERR_SUCCESS || gone)
            drop(rc == MOSQ_ERR_SUCCESS ? QByteArray("connection lost")
                 : rc == MOSQ_ERR_ERRNO ? QByteArray("cannot connect")
                                        : QByteArray(mosquitto_strerror(rc)),
                 gone || rc == MOSQ_ERR_CONN_LOST);
        else if (late)
            drop("no answer from the broker within 10 s");
        else if (silent)
            drop("the broker stopped answering: no acknowledgement in " +
                 QByteArray::number(settings.keepAliveSeconds) + " s");
    }
    if (client) {
        bool up = false;
        {
            std::lock_guard lock(mutex);
            up = counts.connected && !lost;
        }
        // A clean stop says so (the will message is for the other kind).
        if (up && !settings.stateTopic.isEmpty()) {
            int mid = 0;
            mosquitto_publish(client, &mid, settings.stateTopic.constData(), 7, "offline", 1, true);
            for (int i = 0; i < 10 && mosquitto_want_write(client); ++i) mosquitto_loop(client, 20, 1);
        }
        mosquitto_disconnect(client);
        mosquitto_loop(client, 100, 1);
        mosquitto_destroy(client);
        client = nullptr;
    }
}

Client::Client(Settings settings) : m(std::make_unique<State>()) {
    m->settings = std::move(settings);
    m->protocol = m->settings.mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311;
    if (m->settings.clientId.isEmpty()) {
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        m->settings.clientId = QStringLiteral("quavi-%1-%2").arg(QString::fromLocal8Bit(name)).arg(::getpid());
    }
}

Client::~Client() { finish(0); }

bool Client::start(QString* error) {
    static const bool initialised = mosquitto_lib_init() == MOSQ_ERR_SUCCESS;
    if (!initialised) {
        *error = QStringLiteral("libmosquitto cannot start");
        return false;
    }
    if (!m->settings.queueFile.isEmpty()) {
        m->journal = std::make_unique<QueueJournal>();
        std::vector<QueueJournal::Entry> pending;
        QString note;
        if (!m->journal->open(m->settings.queueFile, &pending, &note, error)) return false;
        if (!note.isEmpty()) Say(Priority::Warning, note);
        std::uint64_t invalid = 0;
        for (QueueJournal::Entry& e : pending) {
            // A damaged or foreign queue file: what no broker would take is left out, not retried
            // at every connection for ever.
            if (const QByteArray why = invalidTopic(e.topic); !why.isEmpty()) {
                m->journal->left(e.id);
                if (invalid++ == 0)
                    Say(Priority::Warning, QStringLiteral("mqtt: %1 holds a message on %2 that no broker takes; left "
                                                          "out (and any more such, counted as refused)")
                                               .arg(m->settings.queueFile, QString::fromUtf8(why)));
                continue;
            }
            Message msg;
            msg.topic = std::move(e.topic);
            msg.payload = std::move(e.payload);
            msg.retain = e.retain;
            msg.seq = e.id;
            msg.record = e.id;
            m->queue.push_back(std::move(msg));
        }
        m->sequence = pending.empty() ? 0 : pending.back().id;
        m->counts.restored = m->queue.size();
        m->counts.queued = pending.size() + invalid; // the unreadable ones counted as refused
        m->counts.refused = invalid;
        m->lastSync = Clock::now();
        if (!pending.empty())
            Say(Priority::Info, QStringLiteral("mqtt: %1 messages from the queue file go first").arg(pending.size()));
    }
    m->thread = std::thread([this] { m->run(); });
    return true;
}

void Client::publish(const QByteArray& topic, const QByteArray& payload, bool retain, Kind kind) {
    std::lock_guard lock(m->mutex);
    ++m->counts.queued;
    if (const QByteArray why = invalidTopic(topic); !why.isEmpty()) {
        Message refused;
        refused.topic = topic;
        m->refuse(refused, "no broker takes " + why, MQTT_RC_TOPIC_NAME_INVALID);
        return;
    }
    if (kind == Kind::Meta && m->metaUnsent > 0) {
        // The same topic still waiting unsent: this one takes its place (and its turn).
        if (Message* waiting = m->findMeta(topic)) {
            if (m->journal) {
                m->journal->left(waiting->record);
                waiting->record = ++m->sequence;
                m->journal->queued(waiting->record, topic, payload, retain);
            }
            waiting->payload = payload;
            waiting->retain = retain;
            ++m->counts.replaced;
            return;
        }
    }
    if (m->queue.size() >= m->settings.bound) {
        if (kind == Kind::Meta) {
            // A full queue gives up the discovery or the info rather than a report (they are sent
            // again with the next connection or Home Assistant's start).
            ++m->counts.dropped;
            return;
        }
        // Beyond the bound the oldest message not yet handed to the client makes room: a Meta
        // one first.
        auto oldest =
            m->metaUnsent == 0 ? m->queue.end() : std::find_if(m->queue.begin(), m->queue.end(), [](const Message& x) {
                return !x.handed && x.kind == Kind::Meta;
            });
        if (oldest == m->queue.end())
            oldest = std::find_if(m->queue.begin(), m->queue.end(), [](const Message& x) { return !x.handed; });
        if (oldest != m->queue.end()) {
            if (oldest->kind == Kind::Meta) --m->metaUnsent;
            if (m->journal) m->journal->left(oldest->record);
            m->unindexMeta(*oldest);
            m->queue.erase(oldest);
            ++m->counts.dropped;
            if (m->counts.dropped == 1 || m->counts.dropped % 1000 == 0)
                Say(Priority::Warning, QStringLiteral("mqtt: queue full (%1): %2 messages dropped so far")
                                           .arg(m->settings.bound)
                                           .arg(m->counts.dropped));
        }
    }
    Message msg;
    msg.topic = topic;
    msg.payload = payload;
    msg.retain = retain;
    msg.kind = kind;
    msg.seq = ++m->sequence;
    msg.record = msg.seq;
    if (kind == Kind::Meta) ++m->metaUnsent;
    if (m->journal) m->journal->queued(msg.record, msg.topic, msg.payload, msg.retain);
    if (kind == Kind::Meta) m->metaIndex.insert(topic, msg.seq);
    m->queue.push_back(std::move(msg));
    m->wake.notify_all();
}

// Every message queued is accounted for: delivered, replaced by a newer copy, kept in the queue
// file, or refused by the broker (its ACL, its packet size: said and counted when it happened, not
// a failure of the stop). A discovery message refused may also count as replaced by its newer
// copy, so the sum may pass what was queued. With the lock held.
bool Client::finished() const {
    return m->counts.delivered + m->counts.replaced + m->kept + m->counts.refused >= m->counts.queued;
}

bool Client::finish(int timeoutMs) {
    if (!m->thread.joinable()) {
        std::lock_guard lock(m->mutex);
        return finished();
    }
    {
        std::unique_lock lock(m->mutex);
        m->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m->queue.empty(); });
        m->stopping = true;
        // With a queue file, what still waits is already in it (kept for the next start, in
        // order; one in flight may arrive twice: QoS 1 is at least once). Without one, it is
        // given up (counted as queued and not delivered).
        if (m->journal && !m->queue.empty()) m->kept = m->queue.size();
        m->queue.clear();
        m->metaUnsent = 0;
        m->metaIndex.clear();
        m->wake.notify_all();
    }
    m->thread.join();
    if (m->journal) {
        QString error;
        if (!m->journal->flush(true, &error)) {
            m->kept = 0;
            Say(Priority::Error, QStringLiteral("mqtt: ") + error);
        } else if (m->kept > 0) {
            Say(Priority::Info,
                QStringLiteral("mqtt: %1 waiting messages kept in %2").arg(m->kept).arg(m->settings.queueFile));
        }
    }
    std::lock_guard lock(m->mutex);
    return finished();
}

Client::Counts Client::counts() const {
    std::lock_guard lock(m->mutex);
    Counts c = m->counts;
    c.waiting = m->queue.size();
    return c;
}

QList<std::pair<QByteArray, QByteArray>> Client::takeReceived() {
    std::lock_guard lock(m->mutex);
    m->receivedBytes = 0;
    m->room.notify_all();
    return std::exchange(m->received, {});
}

bool TopicOk(const QByteArray& topic, bool plusAllowed) {
    if (topic.isEmpty() || topic.contains('#') || topic.contains('\0') || topic.startsWith('/') ||
        topic.endsWith('/') || topic.startsWith('$'))
        return false;
    if (!plusAllowed) return !topic.contains('+');
    for (const QByteArray& level : topic.split('/'))
        if (level.contains('+') && level != "+") return false;
    return true;
}

QByteArray TopicLevel(QByteArray text) {
    for (char& c : text)
        if (c == '+' || c == '#' || c == '/' || c == '\0' || c == ' ') c = '_';
    return text.isEmpty() ? QByteArray("_") : text;
}

bool ParseBrokerAddress(const QString& text, QString* host, int* port) {
    QString h = text.trimmed();
    int p = 1883;
    if (h.startsWith(u'[')) {
        const qsizetype close = h.indexOf(u']');
        if (close < 0) return false;
        const QString rest = h.mid(close + 1);
        h = h.mid(1, close - 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':')) return false;
            bool ok = false;
            p = rest.mid(1).toInt(&ok);
            if (!ok) return false;
        }
    } else if (h.count(u':') == 1) {
        bool ok = false;
        p = h.section(u':', 1).toInt(&ok);
        if (!ok) return false;
        h = h.section(u':', 0, 0);
    }
    if (h.isEmpty() || p < 1 || p > 65535) return false;
    *host = h;
    *port = p;
    return true;
}

bool ParseBrokerUrl(const QString& text, Client::Settings* settings, QString* error) {
    const QString t = text.trimmed();
    if (!t.contains(QStringLiteral("://"))) {
        if (ParseBrokerAddress(t, &settings->host, &settings->port)) return true;
        *error = QStringLiteral("a broker is HOST[:PORT], mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]");
        return false;
    }
    const QUrl url(t, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QStringLiteral("mqtt") && scheme != QStringLiteral("mqtts")) ||
        url.host().isEmpty() || (!url.path().isEmpty() && url.path() != QStringLiteral("/")) || url.hasQuery() ||
        url.hasFragment()) {
        *error = QStringLiteral("a broker URL is mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]");
        return false;
    }
    if (!url.password().isEmpty()) {
        *error = QStringLiteral("a password does not go in the broker URL (every user sees it in the process list); "
                                "name a file that holds it");
        return false;
    }
    settings->tls = scheme == QStringLiteral("mqtts");
    settings->host = url.host();
    settings->port = url.port(settings->tls ? 8883 : 1883);
    settings->username = url.userName();
    return true;
}

} // namespace mqtt
