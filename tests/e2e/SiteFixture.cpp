// SPDX-License-Identifier: GPL-3.0-or-later
#include "e2e/SiteFixture.h"

#include <QRegularExpression>

namespace kx53::test {

namespace {

// The part of a log line after its number and time stamp.
QStringList messagesOf(const QStringList& lines)
{
    // The date part may hold no colon, so the first time found ends the prefix and the message
    // keeps its own colons: "3: @... 12:34:56: Warning: x" gives 3 and "Warning: x".
    static const QRegularExpression entry(QStringLiteral("^(\\d+): @[^:]*\\d\\d:\\d\\d:\\d\\d: (.*)$"));
    QStringList messages;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = entry.match(line);
        EXPECT_TRUE(m.hasMatch()) << line.toStdString();
        // Numbers must run from 1 without gaps. A line that does not match is still appended, as
        // an empty string, so later lines are checked against the right count.
        EXPECT_EQ(m.captured(1).toInt(), messages.size() + 1) << line.toStdString();
        messages.append(m.captured(2));
    }
    return messages;
}

} // namespace

void SiteTest::SetUp()
{
    WatcherTest::SetUp();
    site = std::make_unique<site::SiteServer>(
        site::SiteSettings{}, [this] { return clockNow; }, 1);
    ASSERT_TRUE(site->listen()) << site->errorString().toStdString();
    QObject::connect(site.get(), &site::SiteServer::requestServed, site.get(), [this](const QString& line) {
        ++servedRequests;
        // The record must be taken before the clock moves below, because expectedRecord renders
        // the page for clockNow.
        if (line.contains(QStringLiteral(" 200 ")))
            servedRecords.append(expectedRecord());
        clockNow = clockNow.addSecs(60 * minutesPerRequest);
    });
}

void SiteTest::TearDown()
{
    // The base fixture is torn down while the site still exists, the reverse of SetUp.
    WatcherTest::TearDown();
    site.reset();
}

QByteArray SiteTest::settingsFile() const
{
    // The port is known only once the site listens. The extra settings come last so they can open
    // a section of their own; a bare key would land under [Time Zone].
    return "[IP Settings]\r\nPort=" + portText + "\r\nToMonitor=127.0.0.1:" + QByteArray::number(site->port())
        + "/status.htm\r\n[Watch]\r\nChannel=1\r\nTemperature=" + QByteArray::number(alarmBelow)
        + "\r\n[Time Zone]\r\nDiff=" + QByteArray::number(timeDiffHours) + "\r\n" + extraSettings;
}

void SiteTest::startWatching(const QStringList& arguments, int timerDivisor, int readIdleTimeoutMs)
{
    // Written before the launch, so a test must set the fields that feed the file before calling
    // this.
    writeFile(dir->file(QStringLiteral("KX53ini.txt")), settingsFile());
    WatcherOptions o;
    o.clock = [this] { return clockNow; };
    o.timerDivisor = timerDivisor;
    o.readIdleTimeoutMs = readIdleTimeoutMs;
    m_windows = launchWatcher(o, parseCommandLine(QStringList{QStringLiteral("kx53")} + arguments));
}

QString SiteTest::expectedRecord() const
{
    // Rendered directly rather than fetched, so it does not count as a served request.
    const QStringList page
        = QString::fromUtf8(site::statusPage(site::siteTime(clockNow, site->settings()), site->settings()))
              .split(QStringLiteral("\r\n"));
    // The page gives no seconds, so a record's time ends in :00: "05-Mar-2024  14:30" becomes
    // "2024/03/05 14:30:00".
    const QDateTime when = QDateTime::fromString(page[5], QStringLiteral("dd-MMM-yyyy  HH:mm"));
    EXPECT_TRUE(when.isValid()) << page[5].toStdString();
    // Dropping empty parts evens out padding: " 61  58" is recorded as "61 58".
    const QStringList temperatures = page[16].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    EXPECT_EQ(temperatures.size(), 2) << page[16].toStdString();
    return when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss ")) + temperatures.join(QLatin1Char(' '));
}

QStringList SiteTest::alarmMessages() const { return messagesOf(m_windows.alarms->lines()); }
QStringList SiteTest::warningMessages() const { return messagesOf(m_windows.warnings->lines()); }

QStringList SiteTest::dataFileLines() const
{
    return QString::fromLatin1(readFile(dir->file(QStringLiteral("KX53Data.txt"))))
        .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

} // namespace kx53::test
