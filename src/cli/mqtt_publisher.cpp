/*
 * Moves messages from callers to an MQTT broker through one shared queue. Callers append under the
 * mutex, while a single thread owns the client and repeats one round: connect if there is no
 * client, hand out waiting messages, run the client's network loop, then check for a lost or late
 * connection. The client's callbacks run on that thread inside the library's calls and just record
 * what happened; tearing down and pausing is left to the round itself. A message stays queued
 * until it is done, so a reconnect can send it again. Call start() once, then publish(), then
 * finish().
 */
#include "cli/mqtt_publisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace cli {
namespace {
constexpr int kWindow = 20; // messages handed to the client and not yet acknowledged
constexpr int kKeepAliveSeconds = 30;
constexpr int kFirstBackOffMs = 500;
constexpr int kLastBackOffMs = 30000;
constexpr int kConnectTimeoutMs = 10000; // a TCP connection (and CONNACK) not up by then is tried again

// A message waits with both flags false, is in flight with handed set, and is finished with done
// set. A lost connection takes it from in flight back to waiting.
struct Message {
    QByteArray topic;
    QByteArray payload;
    // Finds the message again after the lock was released, when a pointer into the queue could
    // dangle.
    std::uint64_t seq = 0;
    bool handed = false;
    bool done = false;
    // The client's number for the message, meaningful while it is in flight; a later client may
    // use the same number again.
    int mid = 0;
};
} // namespace

struct MqttPublisher::State {
    Settings settings;
    // Guards queue, sequence, counts and stopping, which callers share with the thread. The
    // settings are fixed before the thread starts and are read without it.
    mutable std::mutex mutex;
    // Two waits share this: finish() waits for an empty queue, drop() for the order to stop during
    // its pause.
    std::condition_variable wake;
    std::deque<Message> queue;
    std::uint64_t sequence = 0;
    Counts counts;
    bool stopping = false;
    std::thread thread;
    // Owned by the thread:
    mosquitto* client = nullptr;
    bool lost = false;
    std::chrono::steady_clock::time_point connectStarted;
    int backOffMs = kFirstBackOffMs;

    void run();
    bool connect();
    void drop(const char* why);
    void handOut();
    void onPublish(int mid);
    // With the lock held: drops the delivered messages at the front and wakes the waiters.
    void popDelivered();
};

namespace {
// The obj pointer is the State given to mosquitto_new. The back-off returns to its first step
// here, on an accepted connection, so a broker that keeps refusing is asked less and less often.
extern "C" void onConnect(mosquitto*, void* obj, int rc) {
    auto* s = static_cast<MqttPublisher::State*>(obj);
    std::lock_guard lock(s->mutex);
    if (rc == 0) {
        s->counts.connected = true;
        ++s->counts.connects;
        s->backOffMs = kFirstBackOffMs;
        std::fprintf(stderr, "quavi-cli: mqtt: connected to %s:%d\n", qPrintable(s->settings.host), s->settings.port);
    } else {
        std::fprintf(stderr, "quavi-cli: mqtt: the broker refused the connection: %s\n", mosquitto_connack_string(rc));
        s->lost = true;
    }
}

// Just sets the mark: the client must not be destroyed from inside its own callback, so run() does
// it once the loop call has returned.
extern "C" void onDisconnect(mosquitto*, void* obj, int) {
    auto* s = static_cast<MqttPublisher::State*>(obj);
    std::lock_guard lock(s->mutex);
    s->lost = true;
}

extern "C" void onPublished(mosquitto*, void* obj, int mid) { static_cast<MqttPublisher::State*>(obj)->onPublish(mid); }
} // namespace

void MqttPublisher::State::onPublish(int mid) {
    if (settings.qos == 0) return; // counted when sent
    std::lock_guard lock(mutex);
    // The flags are tested along with the number, because a message waiting to be sent again still
    // carries the number of an earlier connection.
    for (Message& m : queue)
        if (m.handed && !m.done && m.mid == mid) {
            m.done = true;
            ++counts.delivered;
            break;
        }
    popDelivered();
}

// With 1, 2, 3 queued, an acknowledgement of 2 removes nothing; when 1 follows, both go and 3
// becomes the front.
void MqttPublisher::State::popDelivered() {
    // Acknowledgements may come out of order; the queue gives up only its delivered front.
    while (!queue.empty() && queue.front().done) queue.pop_front();
    wake.notify_all();
}

bool MqttPublisher::State::connect() {
    const QByteArray id = settings.clientId.toUtf8();
    // A clean session: the broker keeps nothing for this client between connections, and repeats
    // come from the queue here. A message whose acknowledgement was lost can therefore reach the
    // broker twice.
    client = mosquitto_new(id.constData(), true, this);
    if (!client) return false;
    mosquitto_connect_callback_set(client, onConnect);
    mosquitto_disconnect_callback_set(client, onDisconnect);
    mosquitto_publish_callback_set(client, onPublished);
    lost = false;
    // Without waiting for the TCP connection: a broker address that drops packets would hold
    // this thread (and the end of the run) for two minutes. The loop completes the connection;
    // one that is not up within kConnectTimeoutMs is given up and tried again.
    connectStarted = std::chrono::steady_clock::now();
    const int rc =
        mosquitto_connect_async(client, settings.host.toUtf8().constData(), settings.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        // drop() also waits out the back-off, so run() can try again at once after this failure.
        drop(rc == MOSQ_ERR_ERRNO ? "cannot connect" : mosquitto_strerror(rc));
        return false;
    }
    return true;
}

// Ends the current connection attempt, returns unfinished messages to waiting and pauses before
// the next try. The pauses run 500, 1000, 2000, up to 16000 and then 30000 ms, as 32000 is capped.
void MqttPublisher::State::drop(const char* why) {
    if (client) {
        mosquitto_destroy(client);
        client = nullptr;
    }
    std::unique_lock lock(mutex);
    const bool was = counts.connected;
    counts.connected = false;
    // What was handed and not acknowledged goes again, in order, on the next connection.
    for (Message& m : queue)
        if (!m.done) m.handed = false;
    if (stopping && queue.empty()) return;
    // Reports the first failure of an outage, not each retry: after it the back-off is above its
    // first value and connected is false.
    if (was || backOffMs == kFirstBackOffMs) {
        QByteArray reason(why);
        while (reason.endsWith('.')) reason.chop(1);
        std::fprintf(stderr, "quavi-cli: mqtt: %s:%d: %s; retrying in %.1f s (%zu waiting)\n",
                     qPrintable(settings.host), settings.port, reason.constData(), backOffMs / 1000.0, queue.size());
    }
    // The wait releases the mutex, so publish() can go on queueing during the pause, and finish()
    // can cut it short.
    wake.wait_for(lock, std::chrono::milliseconds(backOffMs), [this] { return stopping && queue.empty(); });
    backOffMs = std::min(backOffMs * 2, kLastBackOffMs);
}

void MqttPublisher::State::handOut() {
    // The lock is not held while the client runs: a QoS 0 publish can call back at once.
    for (;;) {
        QByteArray topic;
        QByteArray payload;
        std::uint64_t seq = 0;
        {
            std::lock_guard lock(mutex);
            if (!counts.connected || lost) return;
            int inFlight = 0;
            Message* next = nullptr;
            // Messages go out from the front, so whatever is in flight lies ahead of the first one
            // not handed over and the count can stop there.
            for (Message& m : queue) {
                if (m.handed) {
                    inFlight += m.done ? 0 : 1;
                } else {
                    next = &m;
                    break;
                }
            }
            if (!next || inFlight >= kWindow) return;
            // Marked before it goes, so the bound never drops a message in flight.
            next->handed = true;
            topic = next->topic;
            payload = next->payload;
            seq = next->seq;
        }
        int mid = 0;
        const int rc = mosquitto_publish(client, &mid, topic.constData(), int(payload.size()), payload.constData(),
                                         settings.qos, false);
        std::lock_guard lock(mutex);
        const auto it = std::find_if(queue.begin(), queue.end(), [seq](const Message& m) { return m.seq == seq; });
        // finish() may have cleared the queue while the lock was released.
        if (it == queue.end()) continue;
        // The message stays queued and goes again after run() has dropped this connection.
        if (rc != MOSQ_ERR_SUCCESS) {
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

void MqttPublisher::State::run() {
    for (;;) {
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
        // Waits up to 50 ms for network traffic; publish() does not interrupt this, so a new
        // message may wait that long to be handed out.
        const int rc = mosquitto_loop(client, 50, 1);
        bool gone = false;
        bool late = false;
        {
            std::lock_guard lock(mutex);
            gone = lost;
            // connected is set by an accepted CONNACK, so this limit covers both the TCP
            // connection and the broker's answer.
            late = !counts.connected &&
                   std::chrono::steady_clock::now() - connectStarted > std::chrono::milliseconds(kConnectTimeoutMs);
        }
        if (rc != MOSQ_ERR_SUCCESS || gone)
            drop(rc == MOSQ_ERR_SUCCESS ? "connection lost"
                 : rc == MOSQ_ERR_ERRNO ? "cannot connect"
                                        : mosquitto_strerror(rc));
        else if (late)
            drop("no answer from the broker within 10 s");
    }
    if (client) {
        // One more turn of the loop lets the disconnect go out before the client is destroyed.
        mosquitto_disconnect(client);
        mosquitto_loop(client, 100, 1);
        mosquitto_destroy(client);
        client = nullptr;
    }
}

MqttPublisher::MqttPublisher(Settings settings) : m(std::make_unique<State>()) {
    m->settings = std::move(settings);
    if (m->settings.clientId.isEmpty()) {
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        // The process number keeps two publishers on one machine apart; a broker closes the older
        // connection when a second client arrives with the same id.
        m->settings.clientId = QStringLiteral("quavi-%1-%2").arg(QString::fromLocal8Bit(name)).arg(::getpid());
    }
}

MqttPublisher::~MqttPublisher() { finish(0); }

bool MqttPublisher::start(QString* error) {
    // Initialised once per process, whatever the number of publishers; a failure is remembered
    // too.
    static const bool initialised = mosquitto_lib_init() == MOSQ_ERR_SUCCESS;
    if (!initialised) {
        *error = QStringLiteral("libmosquitto cannot start");
        return false;
    }
    // A second start() while the thread runs would end the program, as a joinable std::thread may
    // not be assigned over.
    m->thread = std::thread([this] { m->run(); });
    return true;
}

void MqttPublisher::publish(const QByteArray& topic, const QByteArray& payload) {
    std::lock_guard lock(m->mutex);
    // Counted before any drop, so one dropped message is enough to make finish() return false.
    ++m->counts.queued;
    if (m->queue.size() >= m->settings.bound) {
        // Beyond the bound the oldest message not yet handed to the client makes room.
        const auto oldest = std::find_if(m->queue.begin(), m->queue.end(), [](const Message& x) { return !x.handed; });
        if (oldest != m->queue.end()) {
            m->queue.erase(oldest);
            ++m->counts.dropped;
            if (m->counts.dropped == 1 || m->counts.dropped % 1000 == 0)
                std::fprintf(stderr, "quavi-cli: mqtt: queue full (%zu): %llu reports dropped so far\n",
                             m->settings.bound, static_cast<unsigned long long>(m->counts.dropped));
        }
    }
    m->queue.push_back({topic, payload, ++m->sequence});
    m->wake.notify_all();
}

bool MqttPublisher::finish(int timeoutMs) {
    if (!m->thread.joinable()) {
        std::lock_guard lock(m->mutex);
        return m->counts.delivered == m->counts.queued;
    }
    {
        std::unique_lock lock(m->mutex);
        m->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m->queue.empty(); });
        // Set together with the clearing under one lock, since the thread leaves when it sees
        // both. With 10 queued and 8 acknowledged at the timeout, 2 are cleared and the result is
        // false.
        m->stopping = true;
        // Whatever is still waiting now is given up (counted as queued and not delivered).
        m->queue.clear();
        m->wake.notify_all();
    }
    // Joined without the lock, which the thread needs to see the order to stop.
    m->thread.join();
    std::lock_guard lock(m->mutex);
    return m->counts.delivered == m->counts.queued;
}

MqttPublisher::Counts MqttPublisher::counts() const {
    std::lock_guard lock(m->mutex);
    Counts c = m->counts;
    // Includes messages in flight and delivered ones still held behind an unacknowledged front.
    c.waiting = m->queue.size();
    return c;
}

// "broker" gives port 1883, "broker:1884" splits at its colon, and "[::1]:8883" gives host "::1"
// and port 8883. An address with several colons and no brackets is taken whole as the host. On
// false, host and port are left untouched.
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

} // namespace cli
