#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// Reports onto an MQTT broker, through libmosquitto, on a thread of its own so a slow or absent
// broker never holds up the read loop. Messages wait in an in-memory queue, in order, until the
// broker acknowledges them (QoS 1) or they are sent (QoS 0). When the broker goes away the
// publisher reconnects with back-off (0.5 s doubling to 30 s) and sends again from the first
// unacknowledged message; beyond the queue's bound the oldest messages are dropped and counted.
namespace cli {

class MqttPublisher {
public:
    static constexpr std::size_t kDefaultBound = 100000; // messages, about 30 MB of reports

    struct Settings {
        QString host = QStringLiteral("localhost");
        int port = 1883;
        QString clientId;
        int qos = 1;
        std::size_t bound = kDefaultBound;
    };

    struct Counts {
        std::uint64_t queued = 0;    // handed to publish()
        std::uint64_t delivered = 0; // acknowledged (QoS 1) or sent (QoS 0)
        std::uint64_t dropped = 0;   // dropped beyond the bound
        std::uint64_t waiting = 0;   // in the queue now
        std::uint64_t connects = 0;  // successful connections
        bool connected = false;
    };

    explicit MqttPublisher(Settings settings);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts the publishing thread. False (with a reason) when libmosquitto cannot make a client.
    bool start(QString* error);
    // Queues one message. Never blocks on the broker.
    void publish(const QByteArray& topic, const QByteArray& payload);
    // Waits up to timeoutMs for the queue to empty, then gives up what is still waiting,
    // disconnects and stops the thread. True when everything queued was delivered.
    bool finish(int timeoutMs);
    Counts counts() const;

    struct State; // the thread's side, with libmosquitto's callbacks

private:
    std::unique_ptr<State> m;
};

// "HOST" or "HOST:PORT" (a bracketed IPv6 address keeps its colons); false when the port is not
// 1 to 65535 or the host is empty.
bool ParseBrokerAddress(const QString& text, QString* host, int* port);

} // namespace cli
