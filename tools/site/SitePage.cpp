// SPDX-License-Identifier: GPL-3.0-or-later
#include "SitePage.h"

#include <QTimeZone>
#include <array>
#include <cmath>
#include <numbers>

namespace kx53::site {

namespace {

// Far enough for any test of a drifting clock, small enough that adding it
// to a date can never leave the range QDateTime handles.
constexpr int kMaxClockOffsetMinutes = 525600;
constexpr int kMaxTimeZoneHours = 24;
// The redirects setting goes no higher. answerPage() caps the number in a /r/ path with its own
// literal 50, so raise both together or longer chains are cut back.
constexpr int kMaxRedirects = 50;

// Case and surrounding blanks are ignored; empty or other text is refused and leaves `value`
// untouched.
bool parseFlag(const QString& text, bool& value)
{
    const QString t = text.trimmed().toLower();
    if (t == u"1" || t == u"true" || t == u"yes" || t == u"on") {
        value = true;
        return true;
    }
    if (t == u"0" || t == u"false" || t == u"no" || t == u"off") {
        value = false;
        return true;
    }
    return false;
}

// Both bounds are inclusive and `value` is written only on success. Text that is empty, fractional
// or too large for an int makes toInt() clear ok, so it is refused like a number out of range.
bool parseInt(const QString& text, int low, int high, int& value)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    value = v;
    return true;
}

QString flagText(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

// Smooth, bounded, repeatable wobble: a few sines whose periods share no
// common factor, so the sum never visibly repeats within a day.
double wobble(double minutes, double phase)
{
    constexpr double tau = 2.0 * std::numbers::pi;
    // The weights 0.5, 0.3 and 0.2 add up to 1, so the result stays within -1 to 1;
    // temperaturesAt() counts on that bound to keep the two sensors apart.
    return 0.5 * std::sin(tau * minutes / 47.0 + phase) + 0.3 * std::sin(tau * minutes / 131.0 + 1.3 + phase)
        + 0.2 * std::sin(tau * minutes / 293.0 + 2.1 + phase);
}

} // namespace

// settingsSummary() pairs these names with its values by position, so a new key must take the same
// place in both lists, and it needs its own branch in applySettingItems().
QStringList settingKeys()
{
    return {QStringLiteral("cold"),      QStringLiteral("fail-rate"),    QStringLiteral("status"),
            QStringLiteral("redirects"), QStringLiteral("chunked"),      QStringLiteral("stall"),
            QStringLiteral("garbage"),   QStringLiteral("clock-offset"), QStringLiteral("time-zone-hours")};
}

QString applySettingItems(const SettingItems& items, SiteSettings& settings)
{
    // Items take effect in order, so the last of a repeated key wins, though a bad earlier one
    // still refuses the lot. An empty list succeeds and changes nothing, which lets /control
    // without a query just report the settings.
    SiteSettings next = settings;
    for (const auto& [key, value] : items) {
        bool ok = true;
        if (key == u"cold") {
            ok = parseFlag(value, next.cold);
        } else if (key == u"chunked") {
            ok = parseFlag(value, next.chunked);
        } else if (key == u"stall") {
            ok = parseFlag(value, next.stall);
        } else if (key == u"garbage") {
            ok = parseFlag(value, next.garbage);
        } else if (key == u"fail-rate") {
            const double rate = value.trimmed().toDouble(&ok);
            ok = ok && std::isfinite(rate) && rate >= 0.0 && rate <= 1.0;
            if (ok)
                next.failRate = rate;
        } else if (key == u"status") {
            int code = 0;
            // Zero switches the override off. 1 to 199 are refused, since HTTP has no final
            // answers in that range. 200 means the normal page and is stored as 0: 199 fails, 200
            // becomes 0, 204 stays 204.
            ok = parseInt(value, 0, 599, code) && (code == 0 || code >= 200);
            if (ok)
                next.status = code == 200 ? 0 : code;
        } else if (key == u"redirects") {
            ok = parseInt(value, 0, kMaxRedirects, next.redirects);
        } else if (key == u"clock-offset") {
            ok = parseInt(value, -kMaxClockOffsetMinutes, kMaxClockOffsetMinutes, next.clockOffsetMinutes);
        } else if (key == u"time-zone-hours") {
            ok = parseInt(value, -kMaxTimeZoneHours, kMaxTimeZoneHours, next.timeZoneHours);
        } else {
            return QStringLiteral("unknown setting \"%1\"").arg(key);
        }
        if (!ok)
            return QStringLiteral("bad value \"%1\" for %2").arg(value, key);
    }
    settings = next;
    return {};
}

QString settingsSummary(const SiteSettings& s)
{
    const QStringList values = {
        flagText(s.cold),
        QString::number(s.failRate),
        QString::number(s.status),
        QString::number(s.redirects),
        flagText(s.chunked),
        flagText(s.stall),
        flagText(s.garbage),
        QString::number(s.clockOffsetMinutes),
        QString::number(s.timeZoneHours),
    };
    const QStringList keys = settingKeys();
    QString text;
    for (qsizetype i = 0; i < keys.size(); ++i)
        text += keys[i] + u'=' + values[i] + u'\n';
    return text;
}

QDateTime siteTime(const QDateTime& machineTime, const SiteSettings& settings)
{
    // The local clock reading is relabelled as UTC before it is shifted. With 23:30 on the
    // machine, 2 zone hours and a clock offset of -15 minutes, the shift is 7200 - 900 = 6300
    // seconds, which gives 01:15 the next day.
    const QDateTime local = machineTime.toLocalTime();
    const QDateTime wall(local.date(), local.time(), QTimeZone::utc());
    return wall.addSecs(qint64(settings.timeZoneHours) * 3600 + qint64(settings.clockOffsetMinutes) * 60);
}

QString dateTimeLine(const QDateTime& siteTime)
{
    // Fixed names keep the page independent of the machine's language. The date has to be valid:
    // month() is 0 for an invalid one, and the index below needs 1 to 12.
    static constexpr std::array<const char*, 12> months
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = siteTime.date();
    const QTime t = siteTime.time();
    return QStringLiteral("%1-%2-%3  %4:%5")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[std::size_t(d.month() - 1)]))
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

Temperatures temperaturesAt(const QDateTime& siteTime, bool cold)
{
    constexpr double tau = 2.0 * std::numbers::pi;
    const QTime t = siteTime.time();
    // Hours with a fraction, so 15:30 is 15.5. At 15:00 the sine below gets (15 - 9) / 24, a
    // quarter turn, and swing is 1; at 03:00 it gets minus a quarter turn and swing is -1.
    const double hourOfDay = t.hour() + t.minute() / 60.0 + t.second() / 3600.0;
    // Lowest at three in the morning, highest at three in the afternoon.
    const double swing = std::sin(tau * (hourOfDay - 9.0) / 24.0);
    // Counted from the shifted site time, so a clock offset moves the noise along with the
    // displayed time.
    const double minutes = double(siteTime.toSecsSinceEpoch()) / 60.0;
    const double noise1 = wobble(minutes, 0.0);
    const double noise2 = 0.7 * wobble(minutes, 2.4);

    // Sensor 2 sits lower and swings a little less; the gap never closes
    // because the swing and noise terms are smaller than the offset.
    const double base = cold ? 44.0 : 71.0;
    const double amplitude = cold ? 4.0 : 5.0;
    // In the worst case the gap of 3.5 loses 0.5 to the swing, 1.0 to noise1 and 0.7 to noise2,
    // which leaves 1.3 degrees. Sensor 1 stays within 65 to 77 when warm and 39 to 49 when cold.
    return {base + amplitude * swing + noise1, base - 3.5 + (amplitude - 0.5) * swing + noise2};
}

QString temperatureLine(const Temperatures& temperatures)
{
    return QString::number(temperatures.sensor1, 'f', 1) + QStringLiteral("  ")
        + QString::number(temperatures.sensor2, 'f', 1);
}

QByteArray statusPage(const QDateTime& siteTime, const SiteSettings& settings)
{
    const QString dateTime = settings.garbage ? QString::fromLatin1(kGarbageDateTimeLine) : dateTimeLine(siteTime);
    const QString temperatures = settings.garbage ? QString::fromLatin1(kGarbageTemperatureLine)
                                                  : temperatureLine(temperaturesAt(siteTime, settings.cold));
    // The reader counts lines, so every line below keeps its place; only
    // lines 6 and 17 carry data and they hold nothing else.
    const QStringList lines = {
        QStringLiteral("<html>"),                                                // 1
        QStringLiteral("<head>"),                                                // 2
        QStringLiteral("<title>Site status</title>"),                            // 3
        QStringLiteral("</head>"),                                               // 4
        QStringLiteral("<body><h2>Site status</h2><p>Local date and time:<br>"), // 5
        dateTime,                                                                // 6
        QStringLiteral("</p>"),                                                  // 7
        QStringLiteral("<table border=\"1\">"),                                  // 8
        QStringLiteral("<tr><th>Sensor</th><th>Place</th></tr>"),                // 9
        QStringLiteral("<tr><td>1</td><td>Inside</td></tr>"),                    // 10
        QStringLiteral("<tr><td>2</td><td>Outside</td></tr>"),                   // 11
        QStringLiteral("</table>"),                                              // 12
        QStringLiteral("<p>Temperatures in degrees F,"),                         // 13
        QStringLiteral("sensor 1 first,"),                                       // 14
        QStringLiteral("then sensor 2:</p>"),                                    // 15
        QStringLiteral("<pre>"),                                                 // 16
        temperatures,                                                            // 17
        QStringLiteral("</pre>"),                                                // 18
        QStringLiteral("<p>This page is rewritten every minute.</p>"),           // 19
        QStringLiteral("</body>"),                                               // 20
        QStringLiteral("</html>"),                                               // 21
    };
    // join() only puts CR LF between lines; the extra one ends the last.
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

} // namespace kx53::site
