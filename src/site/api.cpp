/*
 * Answers the questions asked under /api and checks the users who ask. Api::answer() splits the
 * path and sends each question to one method, which validates its parameters, reads the running
 * service or the history, and gives JSON or, where offered, CSV. m_service may be null, and the
 * history then stands in where it can. After a history read, lastError() tells a failed read from
 * an empty result. Users::load() fills the tables of hashes and roles that check() and role() look
 * into, so it comes before any password check.
 */
#include "site/api.h"
#include "host/tag_id.h"

#include "host/small_file.h"
#include "site/site_json.h"
#include "site/site_service.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUrl>

#include <crypt.h>
#include <cstring>
#include <openssl/crypto.h>

namespace site {
namespace {
Answer json(const QJsonValue& v, int status = 200) {
    const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return {status, "application/json", doc.toJson(QJsonDocument::Compact), {}};
}
Answer error(int status, const QString& why) { return json(QJsonObject{{QStringLiteral("error"), why}}, status); }

// A CSV field: quoted when it holds a separator, a quote or a line end; a field that a
// spreadsheet would take for a formula (=, +, -, @ first) starts with a quote mark.
QByteArray field(const QString& text) {
    QString t = text;
    // The quote mark goes in before the quoting step, so it ends up inside the quotes: =A1,B1
    // becomes '=A1,B1 and then "'=A1,B1".
    if (!t.isEmpty() && (t[0] == u'=' || t[0] == u'+' || t[0] == u'-' || t[0] == u'@')) t.prepend(u'\'');
    if (t.contains(u',') || t.contains(u'"') || t.contains(u'\n') || t.contains(u'\r'))
        t = u'"' + t.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    return t.toUtf8();
}
Answer csv(const QList<QStringList>& rows, const QByteArray& name) {
    QByteArray body;
    for (const QStringList& r : rows) {
        QList<QByteArray> fields;
        for (const QString& f : r) fields << field(f);
        body += fields.join(',') + "\r\n";
    }
    return {200, "text/csv; charset=utf-8", body, name};
}
bool wantsCsv(const QUrlQuery& q) { return q.queryItemValue(QStringLiteral("format")) == QStringLiteral("csv"); }

// The order of the fields must match kVisitHeader. A visit still open leaves its "left" field
// empty.
QStringList visitRow(const Visit& v) {
    return {QString::fromUtf8(v.uid),
            v.zone,
            Iso(v.enteredMs),
            v.leftMs ? Iso(*v.leftMs) : QString(),
            Iso(v.lastMs),
            QString::number(v.bestRssi),
            QString::number(v.reports)};
}
const QStringList kVisitHeader = {"uid", "zone", "entered", "left", "last_seen", "best_rssi", "reports"};

} // namespace

// Tries a plain number first, so 2026 means 2026 ms after the start of 1970, not a year; negative
// numbers are refused. Qt takes an ISO time without an offset as local time. Empty text gives
// nothing, just as a bad time does, so callers test for an absent parameter before they call.
std::optional<std::int64_t> Api::ParseTime(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    bool number = false;
    const qint64 ms = text.toLongLong(&number);
    if (number) return ms >= 0 ? std::optional<std::int64_t>(ms) : std::nullopt;
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t.toMSecsSinceEpoch();
}

// The path must arrive still percent-encoded, because the decoding happens here, after the split.
// The second part names the question and the number of parts tells a list from a single item:
// /api/tags, /api/tags/X and /api/tags/X/visits lead to three different methods.
Answer Api::answer(const QByteArray& method, const QString& path, const QUrlQuery& query, const QString& who,
                   std::int64_t nowMs) {
    // Split as sent, then each part decoded: a zone named "Hall A/B" is one part (Hall%20A%2FB).
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    for (QString& part : parts) part = QUrl::fromPercentEncoding(part.toUtf8());
    if (parts.size() < 2 || parts[0] != QStringLiteral("api")) return error(404, QStringLiteral("no such question"));
    const QString& what = parts[1];
    // Every POST ends in this block: acknowledging an event is the one change offered, and any
    // other question gets 405, even one that GET does not know either.
    if (method == "POST") {
        if (what == QStringLiteral("events") && parts.size() == 4 && parts[3] == QStringLiteral("ack"))
            return acknowledge(parts[2], who, nowMs);
        return error(405, QStringLiteral("this question is asked with GET"));
    }
    // HEAD runs through the same methods as GET and gets an answer with its body filled in.
    if (method != "GET" && method != "HEAD") return error(405, QStringLiteral("questions are asked with GET"));
    if (what == QStringLiteral("tags") && parts.size() == 2) return tags(query);
    if (what == QStringLiteral("tags") && parts.size() == 3) return tag(parts[2].toUtf8());
    if (what == QStringLiteral("tags") && parts.size() == 4 && parts[3] == QStringLiteral("visits"))
        return visits(parts[2].toUtf8(), query, nowMs);
    if (what == QStringLiteral("zones") && parts.size() == 2) return zones(query);
    if (what == QStringLiteral("zones") && parts.size() == 4 && parts[3] == QStringLiteral("tags"))
        return zone(parts[2], query, nowMs);
    if (what == QStringLiteral("events") && parts.size() == 2) return events(query, nowMs);
    if (what == QStringLiteral("tags") && parts.size() == 4 && parts[3] == QStringLiteral("rssi"))
        return rssi(parts[2].toUtf8());
    if (what == QStringLiteral("health") && parts.size() == 2) return json(healthJson(nowMs));
    return error(404, QStringLiteral("no such question"));
}

// With the service running, the list is its live view. Without it the open visits stand in: their
// tags appear with zone and times, while name, battery, alarms and RSSI keep the defaults of
// TagNow, and a tag without an open visit is not listed.
Answer Api::tags(const QUrlQuery& q) {
    QList<SiteService::TagNow> now;
    if (m_service) {
        now = m_service->tagsNow();
    } else {
        for (const Visit& v : m_history->openVisits()) {
            SiteService::TagNow t;
            t.uid = v.uid;
            t.zone = v.zone;
            t.sinceMs = v.enteredMs;
            t.lastSeenMs = v.lastMs;
            now << t;
        }
        // A failed read looks like one that found no visits, so the error is asked for before an
        // empty list could go out as the truth.
        if (!m_history->lastError().isEmpty()) return error(503, QStringLiteral("database: ") + m_history->lastError());
    }
    if (wantsCsv(q)) {
        QList<QStringList> rows{{"uid", "name", "zone", "since", "last_seen", "battery_pct", "alarms", "rssi"}};
        for (const SiteService::TagNow& t : now) {
            QStringList alarms;
            if (t.tamper) alarms << QStringLiteral("tamper");
            if (t.batteryLow) alarms << QStringLiteral("battery_low");
            QStringList rssi;
            for (auto it = t.rssi.constBegin(); it != t.rssi.constEnd(); ++it)
                rssi << QStringLiteral("%1=%2").arg(QString::fromUtf8(it.key())).arg(it.value(), 0, 'f', 1);
            rssi.sort();
            rows << QStringList{QString::fromUtf8(t.uid),
                                t.name,
                                t.zone.isEmpty() ? QStringLiteral("away") : t.zone,
                                Iso(t.sinceMs),
                                Iso(t.lastSeenMs),
                                t.batteryPct >= 0 ? QString::number(t.batteryPct) : QString(),
                                alarms.join(u' '),
                                rssi.join(u' ')};
        }
        return csv(rows, "tags.csv");
    }
    QJsonArray list;
    for (const SiteService::TagNow& t : now) list << TagJson(t);
    return json(list);
}

Answer Api::tag(const QByteArray& uid) {
    if (!host::TagIdOk(uid)) return error(400, QStringLiteral("a tag ID takes 1 to 16 letters and digits"));
    // The running service answers by the tag's key, not by building the whole list.
    if (m_service) {
        if (const std::optional<SiteService::TagNow> t = m_service->tagNow(uid)) return json(TagJson(*t));
        // A tag the service forgot (away long enough) is still the history's: away since its
        // last visit ended.
        const std::optional<Visit> last = m_history->lastVisit(uid);
        if (!m_history->lastError().isEmpty()) return error(503, QStringLiteral("database: ") + m_history->lastError());
        if (!last) return error(404, QStringLiteral("no tag %1 is known").arg(QString::fromUtf8(uid)));
        SiteService::TagNow t;
        t.uid = uid;
        t.name = m_service->nameOf(uid);
        // A visit that was never closed has no leaving time, so its last report stands for it. The
        // zone stays empty, which the CSV list of tags writes as "away".
        t.sinceMs = last->leftMs.value_or(last->lastMs);
        t.lastSeenMs = last->lastMs;
        return json(TagJson(t));
    }
    // The empty query matters: it makes tags() give JSON, which is read back here to pick out the
    // one entry. A status other than 200 is passed on unchanged.
    const Answer all = tags({});
    if (all.status != 200) return all;
    for (const QJsonValue& v : QJsonDocument::fromJson(all.body).array())
        if (v.toObject().value(QStringLiteral("uid")).toString().toUtf8() == uid) return json(v.toObject());
    return error(404, QStringLiteral("no tag %1 is known").arg(QString::fromUtf8(uid)));
}

Answer Api::visits(const QByteArray& uid, const QUrlQuery& q, std::int64_t nowMs) {
    if (!host::TagIdOk(uid)) return error(400, QStringLiteral("a tag ID takes 1 to 16 letters and digits"));
    const QString fromText = q.queryItemValue(QStringLiteral("from"), QUrl::FullyDecoded);
    const QString toText = q.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded);
    const std::optional<std::int64_t> to = toText.isEmpty() ? std::optional<std::int64_t>(nowMs) : ParseTime(toText);
    if (!to) return error(400, QStringLiteral("to: takes a time (2026-12-14T09:30:00Z, or milliseconds since 1970)"));
    // The default start hangs on the end of the span, not on the present: with to =
    // 2026-12-14T09:30:00Z it is 2026-12-13T09:30:00Z. That is why "to" is settled first.
    const std::optional<std::int64_t> from =
        fromText.isEmpty() ? std::optional<std::int64_t>(*to - 86400000) : ParseTime(fromText);
    if (!from)
        return error(400, QStringLiteral("from: takes a time (2026-12-14T09:30:00Z, or milliseconds since 1970)"));
    if (*from >= *to) return error(400, QStringLiteral("from: takes a time before to"));
    const QList<Visit> found = m_history->visits(uid, *from, *to);
    if (!m_history->lastError().isEmpty()) return error(503, QStringLiteral("database: ") + m_history->lastError());
    // An empty span is a valid answer for a known tag, so finding no visits is not enough for a
    // 404; neither the service nor the history may know the tag. The history is not asked again
    // when the service has it.
    if (found.isEmpty() && !(m_service && m_service->tagNow(uid)) && !m_history->knowsTag(uid))
        return error(404, QStringLiteral("no tag %1 is known").arg(QString::fromUtf8(uid)));
    if (wantsCsv(q)) {
        QList<QStringList> rows{kVisitHeader};
        for (const Visit& v : found) rows << visitRow(v);
        return csv(rows, "visits-" + uid + ".csv");
    }
    QJsonArray list;
    for (const Visit& v : found) list << VisitJson(v);
    return json(list);
}

// With the service, the names come from its own zone list, so a zone with nobody in it is still
// listed, with count 0. From the history only zones with an open visit can be found, and they are
// sorted here because they turn up in the order of the visits.
Answer Api::zones(const QUrlQuery& q) {
    QHash<QString, QStringList> present;
    QStringList names;
    if (m_service) {
        names = m_service->zones();
        for (const QString& z : std::as_const(names))
            for (const QByteArray& uid : m_service->zoneTags(z)) present[z] << QString::fromUtf8(uid);
    } else {
        for (const Visit& v : m_history->openVisits()) {
            present[v.zone] << QString::fromUtf8(v.uid);
            if (!names.contains(v.zone)) names << v.zone;
        }
        names.sort();
    }
    if (wantsCsv(q)) {
        QList<QStringList> rows{{"zone", "count", "tags"}};
        for (const QString& z : names)
            rows << QStringList{z, QString::number(present.value(z).size()), present.value(z).join(u' ')};
        return csv(rows, "zones.csv");
    }
    QJsonArray list;
    for (const QString& z : names)
        list << QJsonObject{{QStringLiteral("zone"), z},
                            {QStringLiteral("count"), int(present.value(z).size())},
                            {QStringLiteral("tags"), QJsonArray::fromStringList(present.value(z))}};
    return json(list);
}

// Asks the history even when the service is running, since "at" may lie in the past. The name is
// not checked against a list of zones: one without visits at that moment gives count 0, not a 404.
Answer Api::zone(const QString& zone, const QUrlQuery& q, std::int64_t nowMs) {
    const QString atText = q.queryItemValue(QStringLiteral("at"), QUrl::FullyDecoded);
    const std::optional<std::int64_t> at = atText.isEmpty() ? std::optional<std::int64_t>(nowMs) : ParseTime(atText);
    if (!at) return error(400, QStringLiteral("at: takes a time (2026-12-14T09:30:00Z, or milliseconds since 1970)"));
    const QList<Visit> found = m_history->zoneAt(zone, *at);
    if (!m_history->lastError().isEmpty()) return error(503, QStringLiteral("database: ") + m_history->lastError());
    if (wantsCsv(q)) {
        QList<QStringList> rows{kVisitHeader};
        for (const Visit& v : found) rows << visitRow(v);
        return csv(rows, "zone.csv");
    }
    QJsonArray list;
    for (const Visit& v : found) list << VisitJson(v);
    return json(QJsonObject{{QStringLiteral("zone"), zone},
                            {QStringLiteral("at"), Iso(*at)},
                            {QStringLiteral("count"), int(found.size())},
                            {QStringLiteral("visits"), list}});
}

Answer Api::events(const QUrlQuery& q, std::int64_t nowMs) {
    const QString sinceText = q.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded);
    const std::optional<std::int64_t> since =
        sinceText.isEmpty() ? std::optional<std::int64_t>(nowMs - 86400000) : ParseTime(sinceText);
    if (!since)
        return error(400, QStringLiteral("since: takes a time (2026-12-14T09:30:00Z, or milliseconds since 1970)"));
    int limit = 1000;
    if (q.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = q.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit < 1 || limit > 100000) return error(400, QStringLiteral("limit: takes 1 to 100000"));
    }
    const QString order = q.queryItemValue(QStringLiteral("order"));
    if (!order.isEmpty() && order != QStringLiteral("oldest") && order != QStringLiteral("newest"))
        return error(400, QStringLiteral("order: takes oldest or newest"));
    const QString open = q.queryItemValue(QStringLiteral("open"));
    if (!open.isEmpty() && open != QStringLiteral("alarms"))
        return error(400, QStringLiteral("open: takes alarms (those nobody acknowledged, whatever their age)"));
    const QString kind = q.queryItemValue(QStringLiteral("kind"), QUrl::FullyDecoded);
    const QString zone = q.queryItemValue(QStringLiteral("zone"), QUrl::FullyDecoded);
    const bool newest = order == QStringLiteral("newest");
    // open=alarms is a question of its own: the limit is passed on, but since, kind and zone are
    // not, so it covers alarms of whatever age and place.
    QList<Event> found = !open.isEmpty() ? m_history->openAlarms(AlarmKinds(), limit)
                                         : m_history->events(*since, kind, zone, limit, newest);
    // The last day by default, and every alarm nobody acknowledged, however old: an alarm does
    // not leave the list (nor its CSV) by waiting.
    if (open.isEmpty() && sinceText.isEmpty() && m_history->lastError().isEmpty()) {
        QStringList kinds = AlarmKinds();
        // A kind asked for narrows the extra read to that kind. One that is not an alarm leaves
        // the list empty, and the loop below then skips the read altogether.
        if (!kind.isEmpty()) kinds = kinds.contains(kind) ? QStringList{kind} : QStringList{};
        bool added = false;
        for (const Event& e : kinds.isEmpty() ? QList<Event>() : m_history->openAlarms(kinds, limit))
            if (e.atMs < *since && (zone.isEmpty() || e.zone == zone)) {
                found << e;
                added = true;
            }
        if (added) {
            // The old alarms were appended at the end, so the whole list is put in order again.
            // The ID decides between events of the same millisecond, which keeps their order
            // fixed.
            std::sort(found.begin(), found.end(), [newest](const Event& a, const Event& b) {
                return newest ? std::pair(a.atMs, a.id) > std::pair(b.atMs, b.id)
                              : std::pair(a.atMs, a.id) < std::pair(b.atMs, b.id);
            });
            // Two reads together can exceed the limit. Cutting after the sort drops the far end of
            // the chosen order: the oldest events under newest, otherwise the latest.
            if (found.size() > limit) found.resize(limit);
        }
    }
    if (!m_history->lastError().isEmpty()) return error(503, QStringLiteral("database: ") + m_history->lastError());
    if (wantsCsv(q)) {
        QList<QStringList> rows{{"id", "time", "event", "uid", "zone", "gateway", "detail", "acked_by", "acked"}};
        for (const Event& e : found)
            rows << QStringList{QString::number(e.id),
                                Iso(e.atMs),
                                e.kind,
                                QString::fromUtf8(e.uid),
                                e.zone,
                                e.gateway,
                                e.detail,
                                e.ackedBy,
                                e.ackedMs ? Iso(e.ackedMs) : QString()};
        return csv(rows, "events.csv");
    }
    QJsonArray list;
    for (const Event& e : found) list << EventJson(e);
    return json(list);
}

Answer Api::acknowledge(const QString& id, const QString& who, std::int64_t nowMs) {
    bool ok = false;
    const qint64 n = id.toLongLong(&ok);
    if (!ok || n <= 0) return error(400, QStringLiteral("an event's number takes a whole number"));
    // Written now: an acknowledgement is the operator's, not to be lost in a queue.
    if (!m_history->flush()) return error(503, QStringLiteral("database: ") + m_history->lastError());
    QString by = who.isEmpty() ? QStringLiteral("local") : who;
    std::int64_t at = nowMs;
    // Below, false without an error means that the event does not exist. An error left over from
    // earlier work would turn that 404 into a 503, so it is cleared first.
    m_history->clearError();
    // by and at go in by address and are read again afterwards, so the reply shows the name and
    // time that the history left in them.
    if (!m_history->acknowledge(n, &by, &at))
        return m_history->lastError().isEmpty() ? error(404, QStringLiteral("no event %1").arg(n))
                                                : error(503, QStringLiteral("database: ") + m_history->lastError());
    return json(QJsonObject{
        {QStringLiteral("id"), double(n)}, {QStringLiteral("acked_by"), by}, {QStringLiteral("acked"), Iso(at)}});
}

Answer Api::rssi(const QByteArray& uid) {
    if (!host::TagIdOk(uid)) return error(400, QStringLiteral("a tag ID takes 1 to 16 letters and digits"));
    if (!m_service) return error(404, QStringLiteral("the RSSI of the last hour is kept by the running service"));
    if (!m_service->tagNow(uid)) return error(404, QStringLiteral("no tag %1 is known").arg(QString::fromUtf8(uid)));
    QJsonObject gateways;
    // Points are gathered per gateway first and put into the JSON object when each array is
    // complete. A point is a pair of time and value; present-day times in milliseconds are far
    // below 2 to the power of 53, so a double holds them exactly.
    QHash<QString, QJsonArray> points;
    for (const SiteService::RssiPoint& p : m_service->rssiHistory(uid))
        points[QString::fromUtf8(p.gateway)] << QJsonArray{double(p.atMs), p.rssi};
    for (auto it = points.constBegin(); it != points.constEnd(); ++it) gateways.insert(it.key(), it.value());
    return json(QJsonObject{{QStringLiteral("uid"), QString::fromUtf8(uid)},
                            {QStringLiteral("step_seconds"), SiteService::kRssiStepSeconds},
                            {QStringLiteral("gateways"), gateways}});
}

// Starts from what the health callback gives, if one is set, then adds its own keys; insert()
// replaces a value of the same name, so the callback cannot override them. "gateways" and "counts"
// are added only while a service is there.
QJsonObject Api::healthJson(std::int64_t nowMs) {
    QJsonObject o = health ? health() : QJsonObject();
    o.insert(QStringLiteral("time"), Iso(nowMs));
    QJsonObject db{
        {QStringLiteral("kind"), m_history->isPostgres() ? QStringLiteral("postgresql") : QStringLiteral("sqlite")},
        {QStringLiteral("away"), m_history->away()},
        {QStringLiteral("waiting"), double(m_history->waiting())},
        {QStringLiteral("dropped"), double(m_history->droppedWrites())}};
    o.insert(QStringLiteral("database"), db);
    if (m_service) {
        QJsonArray gateways;
        for (const SiteService::GatewayNow& g : m_service->gatewaysNow()) gateways << GatewayJson(g);
        o.insert(QStringLiteral("gateways"), gateways);
        const SiteService::Counts c = m_service->counts();
        o.insert(QStringLiteral("counts"), QJsonObject{{QStringLiteral("messages"), double(c.messages)},
                                                       {QStringLiteral("states"), double(c.states)},
                                                       {QStringLiteral("refused"), double(c.refused)},
                                                       {QStringLiteral("zone_changes"), double(c.zoneChanges)},
                                                       {QStringLiteral("events"), double(c.events)}});
    }
    return o;
}

QString Users::RoleName(Role role) {
    switch (role) {
    case Role::Viewer: return QStringLiteral("viewer");
    case Role::Operator: return QStringLiteral("operator");
    case Role::Admin: break;
    }
    return QStringLiteral("admin");
}

// With no users loaded, every name counts as admin. Once there are users, a name that is not among
// them gets the least role, Viewer.
Users::Role Users::role(const QString& name) const {
    if (m_hashes.isEmpty()) return Role::Admin;
    return m_roles.value(name, Role::Viewer);
}

// Reads one user per line and passes over blank lines and those starting with #. A name given
// twice keeps its last line. Entries go into the tables as they are read, so after a false return
// the users above the bad line are still there. error must point to a string, as the messages are
// written through it unchecked.
bool Users::load(const QString& path, QString* error) {
    const std::optional<QByteArray> content = host::ReadSmallFile(path, 1 << 20, error);
    if (!content) return false;
    int line = 0;
    for (const QByteArray& raw : content->split('\n')) {
        ++line;
        const QByteArray l = raw.trimmed();
        if (l.isEmpty() || l.startsWith('#')) continue;
        const qsizetype colon = l.indexOf(':');
        // A crypt(3) hash has no colon: a second one starts the role.
        const qsizetype roleColon = colon > 0 ? l.indexOf(':', colon + 1) : -1;
        const QByteArray hash = roleColon > 0 ? l.mid(colon + 1, roleColon - colon - 1) : l.mid(colon + 1);
        // Only hashes crypt(3) knows, never a password in the clear.
        if (colon <= 0 || !hash.startsWith('$') || hash.size() < 20) {
            *error = QStringLiteral("%1:%2: takes NAME:HASH[:ROLE] (a crypt(3) hash such as mkpasswd -m yescrypt "
                                    "makes)")
                         .arg(path)
                         .arg(line);
            return false;
        }
        // A line without a role makes an operator. A second colon with nothing behind it is
        // different: the empty role matches none of the names, and the file is refused.
        Role role = Role::Operator;
        if (roleColon > 0) {
            const QByteArray named = l.mid(roleColon + 1).trimmed();
            if (named == "viewer")
                role = Role::Viewer;
            else if (named == "operator")
                role = Role::Operator;
            else if (named == "admin")
                role = Role::Admin;
            else {
                *error = QStringLiteral("%1:%2: the role is viewer, operator or admin").arg(path).arg(line);
                return false;
            }
        }
        // A hash whose method this system's crypt(3) does not know (or has disabled) would refuse
        // its user for ever: said now.
        if (crypt_checksalt(hash.constData()) != CRYPT_SALT_OK) {
            *error = QStringLiteral("%1:%2: a hash whose method crypt(3) here cannot use (yescrypt $y$, bcrypt "
                                    "$2b$, SHA-512 $6$ can be)")
                         .arg(path)
                         .arg(line);
            return false;
        }
        m_hashes.insert(QString::fromUtf8(l.left(colon)), hash);
        m_roles.insert(QString::fromUtf8(l.left(colon)), role);
    }
    // role() gives everyone Admin while the table is empty, so a file that holds nothing but
    // comments has to fail here instead of counting as loaded.
    if (m_hashes.isEmpty()) {
        *error = QStringLiteral("%1 names no user").arg(path);
        return false;
    }
    // The costliest method in the file (timed once per method) stands for an unknown user.
    QHash<QByteArray, QByteArray> byMethod;
    // The key is the prefix up to the second $: a hash starting $6$ is filed under $6$, one
    // starting $2b$ under $2b$. One hash per prefix remains, so the timing below costs one run per
    // method, however many users there are.
    for (const QByteArray& h : std::as_const(m_hashes)) byMethod.insert(h.left(h.indexOf('$', 1) + 1), h);
    qint64 slowest = -1;
    for (const QByteArray& h : std::as_const(byMethod)) {
        QElapsedTimer timer;
        timer.start();
        crypt_data data;
        // crypt_r() wants its work area zeroed before the first use.
        std::memset(&data, 0, sizeof data);
        crypt_r("timing", h.constData(), &data);
        if (timer.nsecsElapsed() > slowest) {
            slowest = timer.nsecsElapsed();
            m_dummy = h;
        }
    }
    return true;
}

bool Users::check(const QString& name, const QByteArray& password) const {
    const auto it = m_hashes.constFind(name);
    // An unknown user costs the same hash as a known one: the answer's time tells nothing.
    const QByteArray hash = it != m_hashes.constEnd() ? *it : m_dummy;
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    // The stored hash doubles as the setting: crypt_r() takes the method and the salt from it, so
    // the right password gives the same text again.
    const char* made = crypt_r(password.constData(), hash.constData(), &data);
    // A failure shows as a null pointer or as text starting with *, which cannot be a hash that
    // load() accepted, since those start with $.
    if (!made || made[0] == '*') return false;
    const std::size_t n = std::strlen(made);
    // The lengths are compared first because CRYPTO_memcmp() reads n bytes from both sides. It
    // goes through all of them wherever they differ, so its time does not depend on the place of
    // the first difference.
    const bool same = n == std::size_t(hash.size()) && CRYPTO_memcmp(made, hash.constData(), n) == 0;
    // m_dummy is the hash of a real user, so an unknown name given with that user's password would
    // compare equal. The second condition turns it away.
    return same && it != m_hashes.constEnd();
}

} // namespace site
