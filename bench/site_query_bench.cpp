// One tag's day of visits from a year of history: generates the year (T tags, D days, V visits a
// day each, the zones in turn) in the database given, unless it already holds it, then times
// random tags' days through the site's own question (History::visits) and prints the median and
// 99th percentile, the rows and the database's size.
//   site_query_bench --database sqlite:PATH|postgresql://... [--password-file F] [--tags T] [--days D]
//                    [--per-day V] [--queries N]
#include "host/key_file.h"
#include "site/history.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

// The steps depend on each other: History opens the database, its connection then serves to count
// and, if needed, fill the table, and only after that are the questions timed. Tags, days, visits
// a day and queries must each be at least 1, as they are used as divisors or to pick from the
// sorted times.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const auto text = [&](const char* name, const QString& fallback) {
        const qsizetype i = a.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < a.size() ? a[i + 1] : fallback;
    };
    const QString database = text("--database", QStringLiteral("sqlite:/tmp/site-year.db"));
    const int tags = text("--tags", "10000").toInt();
    const int days = text("--days", "365").toInt();
    const int perDay = text("--per-day", "6").toInt();
    const int queries = text("--queries", "1000").toInt();
    QByteArray password;
    if (!text("--password-file", {}).isEmpty()) {
        QString why;
        password = host::ReadPasswordFile(text("--password-file", {}), &why);
    }
    site::History history({database, password, 36500, 1000});
    QString why;
    if (!history.open(&why)) {
        std::fprintf(stderr, "site_query_bench: %s\n", qPrintable(why));
        return 1;
    }
    const bool postgres = history.isPostgres();
    const qint64 start = 1'767'225'600'000; // 2026-01-01
    const qint64 day = 86'400'000;
    // The length of one visit in milliseconds: with 6 a day, 86,400,000 / 6 = 14,400,000, or 4
    // hours. The division drops any remainder, so with 7 a day the series ends slightly before the
    // last day does.
    const qint64 length = day / perDay;
    // The connection History made.
    QSqlDatabase db;
    // Qt keeps connections by name, so the one History opened can be fetched here without opening
    // a second one or passing the password again. History must be open by now and has to outlive
    // this use.
    for (const QString& name : QSqlDatabase::connectionNames())
        if (name.startsWith(QLatin1String("quavi-site-"))) db = QSqlDatabase::database(name);
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT COUNT(*) FROM visits"));
    q.next();
    long long rows = q.value(0).toLongLong();
    // 10,000 tags for 365 days at 6 a day make 21,900,000 rows. The cast comes first so that the
    // product is formed in 64 bits; a million tags would already exceed an int.
    const long long wanted = (long long)tags * days * perDay;
    // Only the number of rows is compared, so a table with as many or more is used as it stands.
    if (rows < wanted) {
        QElapsedTimer made;
        made.start();
        // This empties the whole table, whatever it held, so the database named must be one kept
        // for the benchmark.
        q.exec(QStringLiteral("DELETE FROM visits"));
        // Visit i of tag t: zone i mod 3, one after the other all year.
        const QString series =
            postgres
                ? QStringLiteral("INSERT INTO visits (uid, zone, entered_ms, left_ms, last_ms, best_rssi, reports) "
                                 "SELECT lpad((10000000 + t)::text, 16, '0'), 'Zone ' || (i % 3), %1 + i * %2, "
                                 "%1 + (i + 1) * %2, %1 + (i + 1) * %2 - 1000, 200, 100 "
                                 "FROM generate_series(0, %3 - 1) t, generate_series(0, %4 - 1) i")
                : QStringLiteral("WITH RECURSIVE t(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM t WHERE n < %3 - 1), "
                                 "i(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM i WHERE n < %4 - 1) "
                                 "INSERT INTO visits (uid, zone, entered_ms, left_ms, last_ms, best_rssi, reports) "
                                 "SELECT substr('0000000000000000' || (10000000 + t.n), -16), 'Zone ' || (i.n % 3), %1 "
                                 "+ i.n * %2, "
                                 "%1 + (i.n + 1) * %2, %1 + (i.n + 1) * %2 - 1000, 200, 100 FROM t, i");
        // The markers are filled in order: start, visit length, tags, visits a tag (365 * 6 =
        // 2190). Visit 7 of a tag is thus in Zone 1, from 28 to 32 hours after the start, last
        // heard a second before it ends. In the SQL, the space in "i % 3" keeps it from being
        // taken for the marker %3.
        if (!q.exec(series.arg(start).arg(length).arg(tags).arg((long long)days * perDay))) {
            std::fprintf(stderr, "site_query_bench: %s\n", qPrintable(q.lastError().text()));
            return 1;
        }
        // Fresh statistics after the bulk insert let the planner choose for the full table rather
        // than for the empty one.
        if (postgres)
            q.exec(QStringLiteral("ANALYZE visits"));
        else
            q.exec(QStringLiteral("ANALYZE"));
        rows = wanted;
        std::printf("generated %lld visits (%d tags, %d days, %d a day) in %.1f s\n", rows, tags, days, perDay,
                    double(made.elapsed()) / 1000);
    }
    // A fixed seed: runs with the same tags and days ask the same questions in the same order, so
    // their times can be compared.
    std::mt19937 rng(7);
    std::vector<double> ms;
    long long found = 0;
    for (int n = 0; n < queries; ++n) {
        const int t = int(rng() % unsigned(tags));
        const int d = int(rng() % unsigned(days));
        // Must give the same text as the SQL above, or nothing is found: tag 42 is
        // 0000000010000042 in both.
        const QByteArray uid = QByteArray::number(10000000 + t).rightJustified(16, '0');
        QElapsedTimer timer;
        timer.start();
        // The time covers the whole call, with the rows already collected. Their count is summed
        // for the average printed at the end.
        found += history.visits(uid, start + d * day, start + (d + 1) * day).size();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // The percentiles are read by index: of 1000 sorted times the median is at 500 and the 99th
    // percentile at 990.
    std::sort(ms.begin(), ms.end());
    qint64 bytes = 0;
    // PostgreSQL reports the whole database, so other tables in it count too; for SQLite it is the
    // size of the file, whose path follows the 7 characters of "sqlite:".
    if (postgres) {
        q.exec(QStringLiteral("SELECT pg_database_size(current_database())"));
        q.next();
        bytes = q.value(0).toLongLong();
    } else {
        bytes = QFileInfo(database.mid(7)).size();
    }
    std::printf("%s, %lld visits, %.1f MB (%.0f bytes a visit with its indexes): one tag's day (%.1f visits) "
                "median %.3f ms, p99 %.3f ms, max %.3f ms over %d queries\n",
                postgres ? "PostgreSQL" : "SQLite", rows, double(bytes) / 1e6, double(bytes) / double(rows),
                double(found) / queries, ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), queries);
    return 0;
}
