// SPDX-License-Identifier: GPL-3.0-or-later
// The service in this process, against the simulated site: what its command
// line and its settings file reach in the watch, at their real values.
#include "SiteServer.h"
#include "metrics/MetricsEndpoint.h"
#include "service/Service.h"
#include "support/TestSupport.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kx53;

namespace {

class ServiceWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        site = std::make_unique<site::SiteServer>(site::SiteSettings{}, site::machineNow, 7);
        ASSERT_TRUE(site->listen());
    }

    // A service started with these arguments after the program's name, on a
    // settings file that watches `channel` below `alarmBelow`.
    std::unique_ptr<Service> start(const QStringList& arguments, int channel = 1, int alarmBelow = 58,
                                   int timerDivisor = 1)
    {
        test::writeFile(dir.file(QStringLiteral("KX53ini.txt")),
                        "[IP Settings]\r\nPort=80\r\nToMonitor=127.0.0.1:" + QByteArray::number(site->port())
                            + "/\r\n[Watch]\r\nChannel=" + QByteArray::number(channel)
                            + "\r\nTemperature=" + QByteArray::number(alarmBelow) + "\r\n[Time Zone]\r\nDiff=0\r\n");
        ServiceOptions options;
        options.watch.timerDivisor = timerDivisor;
        options.settingsPath = dir.file(QStringLiteral("KX53ini.txt"));
        options.output = [this](const QByteArray& line) { said.append(QString::fromUtf8(line).trimmed()); };
        said.clear();
        auto service = std::make_unique<Service>(
            parseCommandLine(QStringList{QStringLiteral("kx53")} + arguments, Program::Service), options);
        EXPECT_EQ(service->start(), 0) << said.join(u'\n').toStdString();
        return service;
    }

    test::ScopedWorkDir dir;
    std::unique_ptr<site::SiteServer> site;
    QStringList said;
};

} // namespace

// No test divisor here: the interval the command line asks for is the one the
// watch's timer runs at, and the journal says it.
TEST_F(ServiceWiring, TheIntervalAskedForIsTheWatchsTimer)
{
    struct Case {
        QStringList arguments;
        int minutes;
    };
    const Case cases[] = {
        {{QStringLiteral("--headless")}, 2},
        {{QStringLiteral("--interval"), QStringLiteral("10")}, 10},
        {{QStringLiteral("--interval=120"), QStringLiteral("--headless")}, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const std::unique_ptr<Service> service = start(c.arguments);
        EXPECT_EQ(service->site().watch().intervalMs(), c.minutes * 60 * 1000);
        const QTimer* timer = service->site().readTimer();
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), c.minutes * 60 * 1000);
        EXPECT_EQ(said.filter(QStringLiteral("<6>Watching ")).value(0).section(u';', 0, 0),
                  QStringLiteral("<6>Watching \"127.0.0.1:%1/\" every %2 minutes").arg(site->port()).arg(c.minutes));
        EXPECT_EQ(service->stop(), 0);
    }
}

// The sensor the settings name is the one judged: sensors 3 to 7 hold no
// reading (-999), below any threshold, so watching sensor 7 alarms on every
// reading where watching sensor 1 does not.
TEST_F(ServiceWiring, TheWatchedSensorOfTheSettingsIsTheOneJudged)
{
    struct Case {
        int channel;
        bool alarms;
    };
    for (const Case c : {Case{7, true}, Case{1, false}}) {
        SCOPED_TRACE(c.channel);
        // A tick every 200 ms.
        const std::unique_ptr<Service> service
            = start({QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")}, c.channel, -100, 600);
        EXPECT_EQ(int{service->site().watch().WatchChannel()}, c.channel);
        ASSERT_TRUE(QTest::qWaitFor([this] { return said.filter(QStringLiteral("<6>Reading: ")).size() >= 3; }, 60000))
            << said.join(u'\n').toStdString();
        EXPECT_EQ(service->stop(), 0);
        const QStringList readings = said.filter(QStringLiteral("<6>Reading: "));
        const QStringList alarms = said.filter(QStringLiteral("<2>"));
        EXPECT_EQ(alarms.size(), c.alarms ? readings.size() : 0) << said.join(u'\n').toStdString();
        for (const QString& alarm : alarms)
            EXPECT_EQ(alarm.toStdString(), "<2>Watched Tture is below -100 (sensor 7 has no reading)");
        ASSERT_NE(service->metrics(), nullptr);
        const QByteArray metrics = service->site().metrics().prometheusText();
        EXPECT_TRUE(metrics.contains("\nkx53_watched_sensor " + QByteArray::number(c.channel) + "\n"))
            << metrics.constData();
    }
}
