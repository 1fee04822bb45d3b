#pragma once

#include "site/history.h"
#include "site/site_now.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>

// The site's things as JSON, the same on the bus, in the questions and on the web page.
namespace site {

// A JSON object as the site sends it: compact.
QByteArray Compact(const QJsonObject& o);

// A time as the site writes it: ISO 8601 in UTC with milliseconds.
QString Iso(std::int64_t ms);

QJsonObject TagJson(const TagNow& t);
QJsonObject GatewayJson(const GatewayNow& g);
// With its number and acknowledgement when it has them (an event from the database).
QJsonObject EventJson(const Event& e);
QJsonObject VisitJson(const Visit& v);

// Every kind of event the service makes (the page's lists take them from here).
QStringList EventKinds();
// The kinds of event that are alarms (an operator acknowledges them).
QStringList AlarmKinds();

} // namespace site
