// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertEvent.h"

#include "alerts/AlertJson.h"

#include <QJsonValue>

#include <cmath>

namespace kx53 {

// Turns an alert event into a JSON object and back. eventJson writes the fields under fixed keys,
// with null for a number, time or sensor that is absent; eventFromJson reads the same keys and
// refuses an object only when its rule or state is unusable. Both take the state's word from
// stateName, so what is written and what is accepted stay in step. The small helpers pair up in
// the same way: number with optionalNumber, time with parsedTime.
QString stateName(AlertEvent::State state)
{
    switch (state) {
    case AlertEvent::State::Firing: return QStringLiteral("firing");
    case AlertEvent::State::Reminder: return QStringLiteral("reminder");
    case AlertEvent::State::Resolved: return QStringLiteral("resolved");
    case AlertEvent::State::Acknowledged: return QStringLiteral("acknowledged");
    }
    return QStringLiteral("firing");
}

QString severityName(AlertEvent::Severity severity)
{
    return severity == AlertEvent::Severity::Alarm ? QStringLiteral("alarm") : QStringLiteral("warning");
}

QString isoWithOffset(const QDateTime& time)
{
    // Qt writes a local time in ISO form without its offset, which would leave the instant open.
    // Giving the time its own offset explicitly keeps the clock reading and adds the suffix, as in
    // 10:00:00.000+01:00.
    if (!time.isValid())
        return {};
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

namespace {

QJsonValue number(const std::optional<double>& value)
{
    // JSON has no NaN or infinity, so these become null like an absent value and come back as
    // absent.
    return value && std::isfinite(*value) ? QJsonValue(*value) : QJsonValue();
}

QJsonValue time(const QDateTime& t) { return t.isValid() ? QJsonValue(isoWithOffset(t)) : QJsonValue(); }

std::optional<double> optionalNumber(const QJsonValue& v)
{
    // A missing key, null and text all end as no value, since none of them is a JSON number.
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

QDateTime parsedTime(const QJsonValue& v)
{
    // Read back in local time, as every time of an event is.
    return v.isString() ? QDateTime::fromString(v.toString(), Qt::ISODateWithMs).toLocalTime() : QDateTime();
}

} // namespace

QJsonObject eventJson(const AlertEvent& e)
{
    QJsonObject o;
    o.insert(QStringLiteral("site"), e.site);
    o.insert(QStringLiteral("address"), e.address);
    o.insert(QStringLiteral("rule"), e.rule);
    o.insert(QStringLiteral("state"), stateName(e.state));
    o.insert(QStringLiteral("severity"), severityName(e.severity));
    o.insert(QStringLiteral("sensor"), e.sensor ? QJsonValue(*e.sensor) : QJsonValue());
    o.insert(QStringLiteral("value"), number(e.value));
    o.insert(QStringLiteral("limit"), number(e.limit));
    o.insert(QStringLiteral("since"), time(e.since));
    o.insert(QStringLiteral("at"), time(e.at));
    // The site's clock keeps no zone: its date-time goes as the page gave it.
    o.insert(QStringLiteral("site_time"),
             e.siteTime && e.siteTime->isValid() ? QJsonValue(e.siteTime->toString(Qt::ISODate)) : QJsonValue());
    o.insert(QStringLiteral("text"), e.text);
    o.insert(QStringLiteral("late"), e.late);
    o.insert(QStringLiteral("test"), e.test);
    return o;
}

std::optional<AlertEvent> eventFromJson(const QJsonObject& o)
{
    static const AlertEvent::State states[] = {AlertEvent::State::Firing, AlertEvent::State::Reminder,
                                               AlertEvent::State::Resolved, AlertEvent::State::Acknowledged};
    AlertEvent e;
    // Without a rule and a state the event cannot be tied to a condition, so the object is
    // refused; other fields fall back to a default.
    if (!o.value(QStringLiteral("rule")).isString() || !o.value(QStringLiteral("state")).isString())
        return std::nullopt;
    const QString state = o.value(QStringLiteral("state")).toString();
    bool known = false;
    for (AlertEvent::State s : states)
        if (stateName(s) == state) {
            e.state = s;
            known = true;
        }
    if (!known)
        return std::nullopt;
    e.site = o.value(QStringLiteral("site")).toString();
    e.address = o.value(QStringLiteral("address")).toString();
    e.rule = o.value(QStringLiteral("rule")).toString();
    // Anything but "warning", a missing key included, counts as an alarm, so a damaged severity
    // errs on the louder side.
    e.severity = o.value(QStringLiteral("severity")).toString() == QLatin1String("warning")
        ? AlertEvent::Severity::Warning
        : AlertEvent::Severity::Alarm;
    if (const QJsonValue s = o.value(QStringLiteral("sensor")); s.isDouble())
        e.sensor = s.toInt();
    e.value = optionalNumber(o.value(QStringLiteral("value")));
    e.limit = optionalNumber(o.value(QStringLiteral("limit")));
    e.since = parsedTime(o.value(QStringLiteral("since")));
    e.at = parsedTime(o.value(QStringLiteral("at")));
    // Written without an offset and parsed without a shift, so the site's clock reading stays as
    // it was.
    if (const QJsonValue t = o.value(QStringLiteral("site_time")); t.isString())
        e.siteTime = QDateTime::fromString(t.toString(), Qt::ISODate);
    e.text = o.value(QStringLiteral("text")).toString();
    e.late = o.value(QStringLiteral("late")).toBool();
    e.test = o.value(QStringLiteral("test")).toBool();
    return e;
}

} // namespace kx53
