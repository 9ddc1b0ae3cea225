// SPDX-License-Identifier: GPL-3.0-or-later
// A fleet as an operator runs it: `kx53 --headless --sites DIR` against the
// simulated site, a reload that adds and removes a site, a clean end, and
// `--check-config`, which reads no site.
#include "MetricsText.h"
#include "ServiceProcess.h"
#include "alerts/MqttBroker.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

using kx53::test::ServiceTest;

namespace {

// Puts a folder of sites in the scratch folder, one folder with its own KX53ini.txt for each site.
// They all read the one simulated site, so they differ only in their name and threshold.
class FleetRunTest : public ServiceTest {
protected:
    QString sites() const { return dir.file(QStringLiteral("sites")); }
    void makeSite(const QString& name, int alarmBelow)
    {
        ASSERT_TRUE(QDir(sites()).mkpath(name));
        QFile f(sites() + u'/' + name + QStringLiteral("/KX53ini.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[IP Settings]\r\nToMonitor=127.0.0.1:" + QByteArray::number(site->port()) + "/" + name.toUtf8()
                + "\r\n[Watch]\r\nTemperature=" + QByteArray::number(alarmBelow) + "\r\n[Time Zone]\r\nDiff=0\r\n");
    }
    int dataFiles(const QString& name) const
    {
        return int(QDir(sites() + u'/' + name).entryList({QStringLiteral("KX53d*.txt")}, QDir::Files).size());
    }
    // With no data file, value(0) is an empty string and the path left is the folder itself, which
    // does not open, so the result is empty.
    QByteArray dataFile(const QString& name) const
    {
        const QStringList files = QDir(sites() + u'/' + name).entryList({QStringLiteral("KX53d*.txt")}, QDir::Files);
        QFile f(sites() + u'/' + name + u'/' + files.value(0));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Compares the whole line, with its "<5>" or other priority in front, so a message logged at
    // another level does not match.
    bool lineIs(const QString& text)
    {
        return waitForLine([&text](const QString& l) { return l == text; });
    }
    // Appends after the [Time Zone] section makeSite() wrote, so `extra` must begin with a section
    // header.
    void addSettings(const QString& name, const QByteArray& extra)
    {
        QFile f(sites() + u'/' + name + QStringLiteral("/KX53ini.txt"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(extra);
    }
};

// The broker's retained topics and their payloads, as a dashboard coming
// now would get them: everything heard before a marker of our own.
QMap<QString, QByteArray> retainedNow(const kx53::test::MqttBroker& broker, const kx53::test::MqttLogin& login)
{
    using namespace kx53::test;
    MqttSubscriber s;
    QMap<QString, QByteArray> out;
    // A random topic, so the marker of an earlier call cannot end the wait too soon.
    const QString marker = QStringLiteral("test-marker/%1").arg(QRandomGenerator::global()->generate());
    // The order matters: the marker is sent after the subscription has started, so once it is
    // heard the retained messages have been heard too. A failure on the way gives an empty map.
    if (!s.start(broker, QStringLiteral("#"), login) || !mqttPublish(broker, marker, "end", login)
        || !s.waitFor([&] { return !s.on(marker).isEmpty(); }))
        return out;
    for (const MqttMessage& m : s.messages())
        if (m.retained)
            out.insert(m.topic, m.payload);
    return out;
}

// Takes the name anywhere in the topic, so topics outside kx53/ count too. A QMap gives its keys
// in order, so two results can be compared directly.
QStringList topicsOf(const QMap<QString, QByteArray>& retained, const QString& name)
{
    QStringList out;
    for (const QString& topic : retained.keys())
        if (topic.contains(name))
            out << topic;
    return out;
}

} // namespace

// One run from start to end, where each part builds on the one before: two good sites and a broken
// one at the start, then the metrics and the status, then a reload, then the end.
TEST_F(FleetRunTest, AFleetReadsItsSitesReloadsAndEndsCleanly)
{
    // 200 is above what the simulated site reads, so greenhouse raises an alarm; -100 is below it,
    // so cellar stays quiet.
    makeSite(QStringLiteral("greenhouse"), 200);
    makeSite(QStringLiteral("cellar"), -100);
    ASSERT_TRUE(QDir(sites()).mkpath(QStringLiteral("broken")));
    {
        // Opening the file for writing is enough to create it empty, and the end of the scope
        // closes it before the service starts.
        QFile f(sites() + QStringLiteral("/broken/KX53ini.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Port 0 lets the system choose a free port; metricsPort() finds it in the journal.
    startService({QStringLiteral("--sites"), sites(), QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});
    ASSERT_TRUE(waitForLine([](const QString& l) { return l.startsWith(QStringLiteral("<6>Watching 2 sites in ")); }));
    // Looked up without a wait, so the warning has to come no later than the line that counts the
    // sites.
    EXPECT_TRUE(lines().contains(
        QStringLiteral("<4>Warning: site broken skipped: the settings file %1/broken/KX53ini.txt is empty")
            .arg(sites())))
        << lines().join(u'\n').toStdString();
    // The number in front is the syslog priority as the systemd journal reads it: 2 is critical, 4
    // a warning, 5 a notice, 6 information and 7 debugging.
    ASSERT_TRUE(waitForLine([](const QString& l) {
        return l.startsWith(QStringLiteral("<2>greenhouse: Watched Tture is below 200 (sensor 1 reads "));
    }));
    for (const QString& l : lines())
        EXPECT_FALSE(l.startsWith(QStringLiteral("<2>cellar"))) << l.toStdString();
    // The activity of each read stays out of the journal without --verbose.
    for (const QString& l : lines())
        EXPECT_FALSE(l.startsWith(QStringLiteral("<7>"))) << l.toStdString();

    // One endpoint: every site's series labelled with its site, the fleet's
    // own, in a text Prometheus takes.
    ASSERT_NE(metricsPort(), 0);
    // The endpoint can answer before a site has been read, so this waits for the first good read
    // of cellar. The alarm of greenhouse was already seen above.
    ASSERT_TRUE(QTest::qWaitFor([this] { return scrape().contains("kx53_up{site=\"cellar\"} 1"); }, 60000));
    const QByteArray metrics = scrape();
    EXPECT_EQ(kx53::test::promtoolComplaints(metrics), QString());
    EXPECT_TRUE(metrics.contains("kx53_alarm_active{site=\"greenhouse\",rule=\"threshold\"} 1")) << metrics.constData();
    EXPECT_TRUE(metrics.contains("kx53_alarm_active{site=\"cellar\",rule=\"threshold\"} 0"));
    // The line breaks on both sides make it the whole line: 20 would not match, nor would a series
    // with labels.
    EXPECT_TRUE(metrics.contains("\nkx53_fleet_sites 2\n"));
    // The Prometheus text format allows one TYPE line for each metric name, so two sites must
    // share it.
    EXPECT_EQ(metrics.count("# TYPE kx53_up gauge"), 1);
    const QJsonArray status = QJsonDocument::fromJson(scrape("/status")).array();
    ASSERT_EQ(status.size(), 2);
    // The list is in order of name: cellar comes first although greenhouse was made first. With
    // ?site= the answer is a single object, not a list.
    EXPECT_EQ(status[0].toObject()[u"site"].toString(), QStringLiteral("cellar"));
    EXPECT_EQ(QJsonDocument::fromJson(scrape("/status?site=greenhouse")).object()[u"alarm_below"].toInt(), 200);

    // Both changes are on disk before the signal, so a single reload has to find the site added
    // and the one removed.
    makeSite(QStringLiteral("attic"), 200);
    ASSERT_TRUE(QDir(sites() + QStringLiteral("/cellar")).removeRecursively());
    ::kill(static_cast<pid_t>(service.processId()), SIGHUP);
    ASSERT_TRUE(lineIs(QStringLiteral("<5>attic: site added")));
    ASSERT_TRUE(waitForLine(
        [](const QString& l) { return l.startsWith(QStringLiteral("<5>cellar: site removed; data file ")); }));
    // An alarm from attic shows that the new site is really read, not just listed.
    ASSERT_TRUE(waitForLine([](const QString& l) { return l.startsWith(QStringLiteral("<2>attic: Watched Tture")); }));

    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
    // The two are greenhouse and attic: the data file of cellar was already dealt with on the
    // reload, and broken was never watched.
    EXPECT_EQ(lines().last(), QStringLiteral("<6>Stopped; the data files of 2 sites closed"));
    for (const QString& name : {QStringLiteral("greenhouse"), QStringLiteral("attic")}) {
        ASSERT_EQ(dataFiles(name), 1) << name.toStdString();
        const QByteArray records = dataFile(name);
        EXPECT_FALSE(records.isEmpty()) << name.toStdString();
        // Each record ends in a line break, so this shows that the last one was written whole
        // before the end.
        EXPECT_TRUE(records.endsWith("\r\n")) << name.toStdString();
    }
}

// What would be watched and every problem, with no site read: exit 0 when
// there is nothing wrong, 1 otherwise; a folder that is missing is a problem.
TEST_F(FleetRunTest, CheckConfigSaysWhatWouldBeWatchedAndReadsNothing)
{
    makeSite(QStringLiteral("greenhouse"), 5);
    // A process of its own instead of the fixture's service, because it ends by itself and its
    // answer is on standard output.
    QProcess check;
    check.setWorkingDirectory(dir.path());
    check.start(QStringLiteral(KX53_EXE),
                {QStringLiteral("--headless"), QStringLiteral("--check-config"), QStringLiteral("--sites"), sites()});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    const QString out = QString::fromUtf8(check.readAllStandardOutput());
    EXPECT_TRUE(out.contains(
        QStringLiteral("would watch greenhouse: \"127.0.0.1:%1/greenhouse\", sensor 1 below 5").arg(site->port())))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("1 sites, 0 problems")));
    EXPECT_EQ(dataFiles(QStringLiteral("greenhouse")), 0) << "no site read, no data file made";

    ASSERT_TRUE(QDir(sites()).mkpath(QStringLiteral("bad name")));
    // The temporary creates an empty file and closes it at once. The space in the folder's name is
    // what the check has to report.
    QFile(sites() + QStringLiteral("/bad name/KX53ini.txt")).open(QIODevice::WriteOnly);
    // The same QProcess can be started again because its last run has finished; the output read
    // below is that of the new run.
    check.start(QStringLiteral(KX53_EXE),
                {QStringLiteral("--headless"), QStringLiteral("--check-config"), QStringLiteral("--sites"), sites()});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 1);
    EXPECT_TRUE(
        QString::fromUtf8(check.readAllStandardOutput()).contains(QStringLiteral("problem: folder \"bad name\"")));

    // A rule that cannot be used is a problem too, named by its site and key.
    QFile settings(sites() + QStringLiteral("/greenhouse/KX53ini.txt"));
    ASSERT_TRUE(settings.open(QIODevice::Append));
    // The folder with the bad name is still there and is enough for an exit code of 1, so it is
    // the message below that shows the rule was noticed.
    settings.write("[Rules]\r\nSensor1Below=abc\r\n");
    settings.close();
    check.start(QStringLiteral(KX53_EXE),
                {QStringLiteral("--headless"), QStringLiteral("--check-config"), QStringLiteral("--sites"), sites()});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 1);
    const QString withRule = QString::fromUtf8(check.readAllStandardOutput());
    EXPECT_TRUE(withRule.contains(QStringLiteral("problem: greenhouse: Sensor1Below=\"abc\" in [Rules]")))
        << withRule.toStdString();

    // Without --check-config this is a real start, which must end with an error on standard error
    // instead of running on with nothing to watch.
    check.start(QStringLiteral(KX53_EXE),
                {QStringLiteral("--headless"), QStringLiteral("--sites"), dir.file(QStringLiteral("nowhere"))});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 1);
    EXPECT_TRUE(
        QString::fromUtf8(check.readAllStandardError()).startsWith(QStringLiteral("<3>kx53: the sites folder ")));
}

// The fleet's own settings file in the folder of sites, what every site
// shares: a pipe there is a warning, not a fleet that waits for a writer,
// and the sites are read.
TEST_F(FleetRunTest, TheFleetsOwnSettingsFileIsNotWaitedOn)
{
    // Comes first because it creates the folder the pipe is made in.
    makeSite(QStringLiteral("greenhouse"), 200);
    const QString own = sites() + QStringLiteral("/KX53ini.txt");
    // Opening a pipe to read it normally blocks until something opens it to write, and nothing
    // here does, so a service that just opened the file would hang before its first line.
    ASSERT_EQ(::mkfifo(QFile::encodeName(own).constData(), 0600), 0);
    startService({QStringLiteral("--sites"), sites()});
    ASSERT_TRUE(lineIs(
        QStringLiteral("<4>Warning: %1 is not read: it is not a plain file; what every site shares takes its defaults")
            .arg(own)))
        << lines().join(u'\n').toStdString();
    // The alarm shows that the start went on past the pipe to reading the sites.
    ASSERT_TRUE(
        waitForLine([](const QString& l) { return l.startsWith(QStringLiteral("<2>greenhouse: Watched Tture")); }));
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}

// Each site of a fleet on the broker its [Alerts] names: its state retained
// after its reads, its device announced, online; the dashboard's Acknowledge
// acknowledges that site alone, told in the journal; a site removed on
// reload leaves nothing of itself retained there, and the others stay.
TEST_F(FleetRunTest, EachSitesStateIsOnTheBrokerAndARemovedSiteLeavesIt)
{
    using namespace kx53::test;
    if (!haveMosquitto())
        GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed (scripts/setup.sh installs them)";
    DashboardBroker mqtt;
    ASSERT_TRUE(mqtt.start()) << mqtt.broker.error.toStdString();
    const MqttBroker& broker = mqtt.broker;
    const MqttLogin& dashboard = mqtt.dashboard;
    for (const QString& name : {QStringLiteral("greenhouse"), QStringLiteral("cellar")}) {
        makeSite(name, 200);
        addSettings(name, mqtt.alertSettings());
        // Goes into each site's folder, since each site signs in to the broker with its own
        // [Alerts] settings.
        ASSERT_TRUE(DashboardBroker::writePasswordFile(sites() + u'/' + name));
    }
    // Subscribed before the service starts and kept to the end, so it hears each state as it is
    // published. retainedNow() connects anew each time and sees only what the broker has stored.
    MqttSubscriber live;
    ASSERT_TRUE(live.start(broker, QStringLiteral("#"), dashboard));
    startService({QStringLiteral("--sites"), sites()});
    for (const char* name : {"greenhouse", "cellar"})
        ASSERT_TRUE(live.waitForPayload(QStringLiteral("kx53/%1/state").arg(QLatin1String(name)), "\"up\":true"))
            << name << "\n"
            << lines().join(u'\n').toStdString();
    QMap<QString, QByteArray> retained;
    // Asked again until it holds, because a site's topics do not arrive all at once. More than 2
    // means that there is something besides the state and the availability.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            retained = retainedNow(broker, dashboard);
            return topicsOf(retained, QStringLiteral("cellar")).size() > 2
                && topicsOf(retained, QStringLiteral("greenhouse")).size() > 2;
        },
        30000))
        << QStringList(retained.keys()).join(u' ').toStdString();
    EXPECT_EQ(retained.value(QStringLiteral("kx53/cellar/availability")), "online");
    EXPECT_EQ(retained.value(QStringLiteral("kx53/greenhouse/availability")), "online");

    ASSERT_TRUE(mqttPublish(broker, QStringLiteral("kx53/greenhouse/acknowledge"), "PRESS", dashboard));
    EXPECT_TRUE(lineIs(QStringLiteral("<5>greenhouse: Acknowledged from the MQTT broker's dashboard")))
        << lines().join(u'\n').toStdString();
    // The journal line shows the command was taken; this shows the dashboard gets the result back
    // in the site's state.
    EXPECT_TRUE(live.waitForPayload(QStringLiteral("kx53/greenhouse/state"), "\"acknowledged\":true"));
    for (const MqttMessage& m : live.on(QStringLiteral("kx53/cellar/state")))
        EXPECT_FALSE(m.payload.contains("\"acknowledged\":true")) << "the other site is not acknowledged";
    retained = retainedNow(broker, dashboard);
    // Taken just before cellar is removed, to compare with what is left of greenhouse afterwards.
    const QStringList greenhouse = topicsOf(retained, QStringLiteral("greenhouse"));

    ASSERT_TRUE(QDir(sites() + QStringLiteral("/cellar")).removeRecursively());
    ::kill(static_cast<pid_t>(service.processId()), SIGHUP);
    ASSERT_TRUE(waitForLine(
        [](const QString& l) { return l.startsWith(QStringLiteral("<5>cellar: site removed; data file ")); }));
    // The journal can tell of the removal before the broker has dropped the last topic, so this
    // polls instead of looking once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            retained = retainedNow(broker, dashboard);
            return topicsOf(retained, QStringLiteral("cellar")).isEmpty();
        },
        30000))
        << topicsOf(retained, QStringLiteral("cellar")).join(u' ').toStdString();
    // Compares the topics and not their payloads, since the state of greenhouse goes on changing
    // with its reads.
    EXPECT_EQ(topicsOf(retained, QStringLiteral("greenhouse")), greenhouse) << "the other site stays as it was";
    // Also shows that taking cellar off the broker did not mark the other site as offline.
    EXPECT_EQ(retained.value(QStringLiteral("kx53/greenhouse/availability")), "online");

    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}
