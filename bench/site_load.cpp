// Synthetic gateways for the site service's benchmark: G gateways in a row (the walk of
// SiteWalk), T tags walking past them, each gateway publishing each tag it hears as a gateway's
// tag state (QoS 1) onto a broker, as fast as the broker takes them or at a rate. With
// --events it also listens to the site's events and prints the delay from the report that
// decided each zone change to the change on the bus (both clocks are this machine's).
// Each gateway first says what a real one says, retained: bridge/state "online", bridge/reader
// "online" and its bridge/info; with --info-every S it sends its bridge/info again every S seconds
// (a real gateway: 60) while the states go out.
//   site_load --port P [--gateways G] [--tags T] [--states N] [--rate PER_S] [--leg S] [--events S]
//             [--prefix TOPIC] [--info-every S]
//             (the gateways' topics: TOPIC/gw<n>/tags/<uid>; default quavi)
#include "sim/site_walk.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimeZone>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {
std::mutex g_mutex;
std::vector<double> g_delays;
std::atomic<long long> g_acked{0};

extern "C" void onMessage(mosquitto*, void*, const mosquitto_message* m) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QJsonObject o =
        QJsonDocument::fromJson(QByteArray(static_cast<const char*>(m->payload), m->payloadlen)).object();
    if (o.value("event").toString() != QLatin1String("entered") || !o.contains("decided")) return;
    const qint64 decided = QDateTime::fromString(o.value("decided").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
    std::lock_guard lock(g_mutex);
    g_delays.push_back(double(now - decided));
}
extern "C" void onPublish(mosquitto*, void*, int) { ++g_acked; }
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const auto option = [&](const char* name, double fallback) {
        const qsizetype i = a.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < a.size() ? a[i + 1].toDouble() : fallback;
    };
    const int port = int(option("--port", 1883));
    const int gateways = int(option("--gateways", 10));
    const int tags = int(option("--tags", 1000));
    const long long states = (long long)option("--states", 200000);
    const double rate = option("--rate", 0);
    const int leg = int(option("--leg", 60));
    const int listen = int(option("--events", 0));
    const qsizetype prefixAt = a.indexOf(QLatin1String("--prefix"));
    const QByteArray prefix = prefixAt >= 0 && prefixAt + 1 < a.size() ? a[prefixAt + 1].toUtf8() : QByteArray("quavi");
    const double infoEvery = option("--info-every", 0);
    mosquitto_lib_init();
    mosquitto* pub = mosquitto_new("site-load", true, nullptr);
    mosquitto_int_option(pub, MOSQ_OPT_SEND_MAXIMUM, 1000);
    mosquitto_publish_callback_set(pub, onPublish);
    if (mosquitto_connect(pub, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "site_load: cannot connect to 127.0.0.1:%d\n", port);
        return 1;
    }
    mosquitto_loop_start(pub);
    mosquitto* sub = nullptr;
    if (listen > 0) {
        sub = mosquitto_new("site-load-events", true, nullptr);
        mosquitto_message_callback_set(sub, onMessage);
        mosquitto_connect(sub, "127.0.0.1", port, 30);
        mosquitto_subscribe(sub, nullptr, "site/events", 1);
        mosquitto_loop_start(sub);
    }
    sim::SiteWalk::Options wo;
    wo.readers = gateways;
    wo.legMs = leg * 1000;
    const sim::SiteWalk walk(wo);
    const auto start = std::chrono::steady_clock::now();
    long long sent = 0;
    std::vector<QByteArray> gatewayTopic;
    for (int g = 0; g < gateways; ++g) gatewayTopic.push_back(prefix + "/gw" + QByteArray::number(g) + "/tags/");
    // What a real gateway says of itself: online, its reader online, its info (retained).
    long long bridge = 0;
    const auto publishBridge = [&](int g, const char* leaf, const QByteArray& payload) {
        const QByteArray topic = prefix + "/gw" + QByteArray::number(g) + "/bridge/" + leaf;
        while (bridge + sent - g_acked > 5000) std::this_thread::sleep_for(std::chrono::microseconds(200));
        mosquitto_publish(pub, nullptr, topic.constData(), int(payload.size()), payload.constData(), 1, true);
        ++bridge;
    };
    const auto info = [&](int g) {
        return "{\"version\":\"load\",\"port\":\"COM1\",\"device\":\"/dev/ttyUSB0\",\"line\":\"115200,n,8,1\","
               "\"reader\":\"online\",\"tags_present\":" +
               QByteArray::number(tags / std::max(1, gateways)) + ",\"gateway\":\"gw" + QByteArray::number(g) + "\"}";
    };
    for (int g = 0; g < gateways; ++g) {
        publishBridge(g, "state", "online");
        publishBridge(g, "reader", "online");
        publishBridge(g, "info", info(g));
    }
    auto lastInfo = std::chrono::steady_clock::now();
    while (sent < states) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (infoEvery > 0 && std::chrono::steady_clock::now() - lastInfo >= std::chrono::duration<double>(infoEvery)) {
            lastInfo = std::chrono::steady_clock::now();
            for (int g = 0; g < gateways; ++g) publishBridge(g, "info", info(g));
        }
        const QByteArray time =
            QDateTime::fromMSecsSinceEpoch(now, QTimeZone::utc()).toString(Qt::ISODateWithMs).toLatin1();
        for (int k = 0; k < tags && sent < states; ++k) {
            const int near = walk.nearest(k, now);
            const QByteArray uid = QByteArray::number(10000000 + k).rightJustified(16, '0');
            for (int g = std::max(0, near - 1); g <= std::min(gateways - 1, near + 1) && sent < states; ++g) {
                const std::optional<int> rssi = walk.rssi(k, g, now);
                if (!rssi) continue;
                const QByteArray payload = "{\"uid\":\"" + uid + "\",\"rssi\":" + QByteArray::number(*rssi) +
                                           ",\"lqi\":200,\"tamper\":false,\"kind\":\"standard\",\"battery\":12,"
                                           "\"battery_pct\":86,\"time\":\"" +
                                           time + "\",\"gateway\":\"gw" + QByteArray::number(g) +
                                           "\",\"seq\":" + QByteArray::number(sent) + "}";
                const QByteArray topic = gatewayTopic[std::size_t(g)] + uid;
                // The library's queue is bounded by this loop: at most 5000 unacknowledged.
                while (bridge + sent - g_acked > 5000) std::this_thread::sleep_for(std::chrono::microseconds(200));
                mosquitto_publish(pub, nullptr, topic.constData(), int(payload.size()), payload.constData(), 1, true);
                ++sent;
                if (rate > 0) {
                    const auto due = start + std::chrono::microseconds((long long)(1e6 * double(sent) / rate));
                    std::this_thread::sleep_until(due);
                }
            }
        }
    }
    while (g_acked < sent + bridge) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("published %lld states from %d gateways for %d tags in %.2f s (%.0f a second, acknowledged)\n", sent,
                gateways, tags, seconds, double(sent) / seconds);
    if (sub) {
        std::this_thread::sleep_for(std::chrono::seconds(listen));
        std::lock_guard lock(g_mutex);
        std::sort(g_delays.begin(), g_delays.end());
        if (g_delays.empty()) {
            std::printf("no zone change seen on site/events\n");
        } else {
            std::printf(
                "zone changes on the bus after their deciding report: %zu, median %.0f ms, p99 %.0f ms, max %.0f ms\n",
                g_delays.size(), g_delays[g_delays.size() / 2], g_delays[g_delays.size() * 99 / 100], g_delays.back());
        }
        mosquitto_disconnect(sub);
        mosquitto_loop_stop(sub, false);
    }
    mosquitto_disconnect(pub);
    mosquitto_loop_stop(pub, false);
    return 0;
}
