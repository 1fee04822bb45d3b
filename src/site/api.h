#pragma once

#include "site/history.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrlQuery>

#include <cstdint>
#include <functional>

// The site's questions, the same over HTTP and from a shell: the tags now, one tag's visits
// between two times, a zone's tags at a time, the events since a time, the site's health; JSON,
// or CSV with format=csv. Times are ISO 8601 ("2026-12-14T09:30:00Z", an offset, or the
// server's local time without one) or milliseconds since 1970.
namespace site {

class SiteService;

struct Answer {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QByteArray filename; // a CSV's name for a download
};

class Api {
public:
    // service may be null (a shell's question): the tags now come from the open visits.
    Api(History* history, const SiteService* service) : m_history(history), m_service(service) {}

    // GET path?query (POST for the few that change something), the path as sent (each part
    // percent-encoded). who: the user logged in.
    Answer answer(const QByteArray& method, const QString& path, const QUrlQuery& query, const QString& who,
                  std::int64_t nowMs);

    // What the health question adds about the service's own connections.
    std::function<QJsonObject()> health;

    // The site's health: the service's connections, the database, each gateway, the counts.
    QJsonObject healthJson(std::int64_t nowMs);

    // A time as the questions take it, or nothing.
    static std::optional<std::int64_t> ParseTime(const QString& text);

private:
    Answer tags(const QUrlQuery& q);
    Answer tag(const QByteArray& uid);
    Answer visits(const QByteArray& uid, const QUrlQuery& q, std::int64_t nowMs);
    Answer zones(const QUrlQuery& q);
    Answer zone(const QString& zone, const QUrlQuery& q, std::int64_t nowMs);
    Answer events(const QUrlQuery& q, std::int64_t nowMs);
    Answer acknowledge(const QString& id, const QString& who, std::int64_t nowMs);
    Answer rssi(const QByteArray& uid);

    History* m_history;
    const SiteService* m_service;
};

// NAME:HASH[:ROLE] lines (crypt(3) hashes, as mkpasswd or openssl passwd make them); "#"
// comments. A viewer sees; an operator also acknowledges alarms; an administrator may do
// everything. A line without a role is an operator's (what every user could do before roles).
class Users {
public:
    enum class Role { Viewer, Operator, Admin };
    static QString RoleName(Role role);

    bool load(const QString& path, QString* error);
    bool empty() const { return m_hashes.isEmpty(); }
    // True when the password is the user's.
    bool check(const QString& name, const QByteArray& password) const;
    // The user's role; without a users file (a page on this machine only) everyone is an
    // administrator, as everyone there could do everything.
    Role role(const QString& name) const;

private:
    QHash<QString, QByteArray> m_hashes;
    QHash<QString, Role> m_roles;
    // What an unknown user's password is hashed against: the file's costliest hash, so that the
    // time of an answer does not tell which users exist.
    QByteArray m_dummy;
};

} // namespace site
