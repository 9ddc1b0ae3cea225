// SPDX-License-Identifier: GPL-3.0-or-later
// The service as an operator runs it: a whole run against the simulated site,
// what the journal would get, a changed threshold picked up on SIGHUP, a clean
// end on SIGTERM, what a bad start or a bad scraper does to it, and the
// folder it shares with no other Watcher.
#include "MetricsText.h"
#include "ServiceProcess.h"
#include "app/Watcher.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsLock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

using kx53::test::metricSamples;
using kx53::test::promtoolComplaints;
using kx53::test::ServiceTest;

namespace {

auto startsWith(const char* text)
{
    return [text](const QString& line) { return line.startsWith(QLatin1String(text)); };
}

QString value(const QByteArray& metrics, const char* name) { return metricSamples(metrics).value(QLatin1String(name)); }

} // namespace

TEST_F(ServiceTest, AWholeRunReadsRecordsAlarmsReloadsAndEndsCleanly)
{
    // Above anything the site serves: every reading raises the threshold alarm.
    writeSettings(200);
    startService({QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});

    ASSERT_TRUE(waitForLine(startsWith("<6>Watching \"127.0.0.1:")));
    ASSERT_NE(metricsPort(), 0);
    // kx53 --headless handed the process over to the windowless program:
    // none of the window's libraries is in a service's memory.
    const QString proc = QStringLiteral("/proc/%1/").arg(service.processId());
    EXPECT_TRUE(QFileInfo(proc + QStringLiteral("exe")).symLinkTarget().endsWith(u"/kx53-headless"));
    QFile maps(proc + QStringLiteral("maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    ASSERT_TRUE(mapped.contains("libQt6Core"));
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6DBus", "libQt6Charts"})
        EXPECT_FALSE(mapped.contains(library)) << library;
    ASSERT_TRUE(QTest::qWaitFor([this] { return dataFileLines().size() >= 3; }, 60000));
    ASSERT_TRUE(waitForLine(startsWith("<2>")));
    EXPECT_TRUE(waitForLine(startsWith("<7>")));
    EXPECT_TRUE(waitForLine(startsWith("<6>Reading: sensor 1 ")));
    // Every line carries a priority the journal reads, and nothing else is written.
    for (const QString& line : lines())
        EXPECT_TRUE(line.size() > 3 && line[0] == u'<' && line[1] >= u'2' && line[1] <= u'7' && line[2] == u'>')
            << line.toStdString();

    // The scrape agrees with the data file: its count of reads names the
    // record written by the read it shows (every read here succeeds).
    const QByteArray metrics = scrape();
    EXPECT_EQ(promtoolComplaints(metrics), QString());
    const int reads = value(metrics, "kx53_reads_total").toInt();
    ASSERT_GE(reads, 3);
    const QStringList record = dataFileLines().value(reads - 1).split(u' ');
    ASSERT_EQ(record.size(), 4);
    EXPECT_EQ(value(metrics, "kx53_temperature_degrees{sensor=\"1\"}").toFloat(), record[2].toFloat());
    EXPECT_EQ(value(metrics, "kx53_temperature_degrees{sensor=\"2\"}").toFloat(), record[3].toFloat());
    EXPECT_EQ(value(metrics, "kx53_up"), QStringLiteral("1"));
    EXPECT_EQ(value(metrics, "kx53_alarm_below_degrees"), QStringLiteral("200"));
    EXPECT_EQ(value(metrics, "kx53_alarm_active{rule=\"threshold\"}"), QStringLiteral("1"));
    EXPECT_EQ(value(metrics, "kx53_alarms_total{rule=\"threshold\"}"), QString::number(reads));
    EXPECT_TRUE(scrape("/status").contains("\"up\":true"));

    // A new threshold, below anything the site serves, taken on SIGHUP.
    writeSettings(-100);
    ::kill(static_cast<pid_t>(service.processId()), SIGHUP);
    ASSERT_TRUE(waitForLine(
        [](const QString& l) { return l == QStringLiteral("<5>Settings read again: AlarmBelow: 200 -> -100"); }));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            const QByteArray m = scrape();
            return value(m, "kx53_alarm_below_degrees") == QStringLiteral("-100")
                && value(m, "kx53_alarm_active{rule=\"threshold\"}") == QStringLiteral("0");
        },
        60000));

    // An unreadable file keeps the settings in force.
    QFile::remove(dir.file(QStringLiteral("KX53ini.txt")));
    ::kill(static_cast<pid_t>(service.processId()), SIGHUP);
    ASSERT_TRUE(waitForLine([](const QString& l) {
        return l.startsWith(QStringLiteral("<4>Warning: the settings file KX53ini.txt cannot be read"))
            && l.endsWith(QStringLiteral("the settings in force are kept"));
    }));
    const int readsBefore = value(scrape(), "kx53_reads_total").toInt();
    ASSERT_TRUE(QTest::qWaitFor([&] { return value(scrape(), "kx53_reads_total").toInt() > readsBefore + 1; }, 60000));
    EXPECT_EQ(value(scrape(), "kx53_alarm_below_degrees"), QStringLiteral("-100"));

    // SIGTERM: a clean end, whole records only.
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
    EXPECT_TRUE(lines().last().startsWith(QStringLiteral("<6>Stopped; data file ")));
    QFile data(dataFileName());
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    const QByteArray all = data.readAll();
    EXPECT_TRUE(all.endsWith("\r\n"));
    for (const QString& line : dataFileLines())
        EXPECT_EQ(line.split(u' ').size(), 4) << line.toStdString();
}

TEST_F(ServiceTest, AStartThatCannotGoOnIsOneLineAndAFailedExit)
{
    struct Case {
        const char* name;
        bool settings;
        QByteArray extra;
        QStringList arguments;
        const char* says;
        int status;
    };
    const Case cases[] = {
        {"malformed",
         true,
         {},
         {QStringLiteral("--metrics=localhost:http")},
         "<3>kx53: cannot listen for metrics: ",
         1},
        {"no settings file", false, {}, {}, "<3>kx53: the settings file KX53ini.txt cannot be read", 1},
        {"port switched off", true, "[IP Settings]\r\nPort=8o\r\n", {}, "<3>kx53: reading is switched off", 1},
        {"unknown option", true, {}, {QStringLiteral("--start")}, "kx53: unknown option \"--start\"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir.file(QStringLiteral("KX53ini.txt")));
        if (c.settings) {
            // A second [IP Settings] is not read: the first section wins, so
            // the port case writes its own file.
            if (c.extra.startsWith("[IP Settings]")) {
                QFile f(dir.file(QStringLiteral("KX53ini.txt")));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(c.extra + "ToMonitor=127.0.0.1:1/\r\n");
            } else {
                writeSettings(58, c.extra);
            }
        }
        stderrText.clear();
        startService(c.arguments);
        EXPECT_EQ(waitForExit(), c.status);
        const QStringList said = lines();
        ASSERT_FALSE(said.isEmpty());
        EXPECT_TRUE(said.front().startsWith(QLatin1String(c.says))) << said.front().toStdString();
        if (c.status == 1) {
            EXPECT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
        }
        EXPECT_TRUE(dataFileName().isEmpty());
    }
}

TEST_F(ServiceTest, AMetricsAddressThatCannotBeBoundIsTriedAgainWhileTheWatchGoesOn)
{
    auto taken = std::make_unique<QTcpServer>();
    ASSERT_TRUE(taken->listen(QHostAddress::LocalHost));
    const QString takenAddress = QStringLiteral("127.0.0.1:%1").arg(taken->serverPort());
    struct Case {
        const char* name;
        QByteArray extra;
        QStringList arguments;
        QString says; // the warning line, whole
        bool freed;   // the address becomes free while the service runs
    };
    // The 30 s between tries, divided by the test setting of 600.
    const Case cases[] = {
        {"address taken, then freed",
         {},
         {QStringLiteral("--metrics"), takenAddress},
         QStringLiteral("<4>Warning: metrics not served: cannot listen on %1: Address already in use; "
                        "trying again every 0.05 s")
             .arg(takenAddress),
         true},
        {"not our address",
         "[Metrics]\r\nListen=192.0.2.1:9100\r\n",
         {},
         QStringLiteral("<4>Warning: metrics not served: cannot listen on 192.0.2.1:9100: Cannot assign requested "
                        "address; trying again every 0.05 s"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(58, c.extra);
        stderrText.clear();
        startService(c.arguments);
        ASSERT_TRUE(waitForLine(startsWith("<6>Watching ")));
        EXPECT_TRUE(waitForLine([&](const QString& l) { return l == c.says; }));
        // The watch reads on, and the warning is not repeated at every try.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return lines().filter(QStringLiteral("<6>Reading: sensor 1 ")).size() >= 3; }, 60000));
        EXPECT_EQ(lines().filter(QStringLiteral("<4>Warning: metrics not served")).size(), 1);
        EXPECT_EQ(metricsPort(), 0);
        if (c.freed) {
            taken.reset();
            EXPECT_TRUE(waitForLine([&](const QString& l) {
                return l == QStringLiteral("<5>Serving metrics at http://%1/metrics").arg(takenAddress);
            }));
            ASSERT_NE(metricsPort(), 0);
            EXPECT_GE(value(scrape(), "kx53_reads_total").toInt(), 3);
        }
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        EXPECT_EQ(waitForExit(), 0);
    }
}

TEST_F(ServiceTest, TheClockOffsetIsTheSitesClockAfterTheConfiguredDifference)
{
    // The site's zone two hours ahead of ours and three hours configured:
    // after the difference, the site's clock is an hour behind.
    kx53::site::SiteSettings ahead;
    ahead.timeZoneHours = 2;
    site->setSettings(ahead);
    writeSettings(58, {}, 3);
    startService({QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});
    ASSERT_TRUE(waitForLine(startsWith("<6>Reading: sensor 1 ")));
    const QByteArray metrics = scrape();
    // The page gives whole minutes, and the read takes a moment.
    const double offset = value(metrics, "kx53_site_clock_offset_seconds").toDouble();
    EXPECT_GT(offset, -3600.0 - 90.0) << offset;
    EXPECT_LE(offset, -3600.0 + 30.0) << offset;
    EXPECT_EQ(value(metrics, "kx53_alarm_active{rule=\"clock\"}"), QStringLiteral("1"));
}

TEST_F(ServiceTest, HostileScrapersDoNotHoldTheReads)
{
    writeSettings(58);
    // A tick every 200 ms.
    startService({QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")}, 600);
    ASSERT_TRUE(waitForLine(startsWith("<6>Watching ")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return dataFileLines().size() >= 2; }, 60000));

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // A thousand connections that send nothing, then one that sends a
    // request line without end.
    for (int i = 0; i < 1000; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QStringLiteral("127.0.0.1"), metricsPort());
    }
    QTcpSocket endless;
    endless.connectToHost(QStringLiteral("127.0.0.1"), metricsPort());
    ASSERT_TRUE(endless.waitForConnected(30000));
    endless.write("GET /");
    const QByteArray chunk(1 << 20, 'A');
    const int readsAtStart = dataFileLines().size();
    for (int i = 0; i < 64 && endless.state() == QAbstractSocket::ConnectedState; ++i) {
        endless.write(chunk);
        endless.waitForBytesWritten(100);
        QCoreApplication::processEvents(); // the site is served from this thread
    }
    // Reads go on while all that is open: ten more records.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dataFileLines().size() >= readsAtStart + 10; }, 60000));
    EXPECT_EQ(service.state(), QProcess::Running);
    clients.clear();
    // And a scrape is served again once the flood has gone.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !value(scrape(), "kx53_reads_total").isEmpty(); }, 60000));
}

// A reload never weakens the watch: a settings file that is empty, garbage,
// cut short or without the address keeps every setting in force, and says
// why; a value that cannot be read keeps its own value in force and names
// its key. Two reloads in a row are two reloads.
TEST_F(ServiceTest, AReloadNeverWeakensTheWatch)
{
    writeSettings(200);
    startService({QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});
    // The values in force are in the metrics from the first read on.
    ASSERT_TRUE(waitForLine(startsWith("<6>Reading: ")));
    const QString settings = dir.file(QStringLiteral("KX53ini.txt"));
    auto reload = [this] { ::kill(static_cast<pid_t>(service.processId()), SIGHUP); };
    auto lineAppears
        = [this](const QString& text) { return waitForLine([&text](const QString& l) { return l == text; }); };
    struct Case {
        const char* name;
        QByteArray text;
        QString reason;
    };
    const Case cases[] = {
        {"empty", "", QStringLiteral("the settings file KX53ini.txt is empty")},
        {"garbage", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         QStringLiteral("line 1 of the settings file KX53ini.txt is neither a [section], a key=value nor a comment "
                        "(a file cut short or overwritten?)")},
        {"cut short", "[IP Settings]\r\nPort=80\r\nToMoni",
         QStringLiteral("line 3 of the settings file KX53ini.txt is neither a [section], a key=value nor a comment "
                        "(a file cut short or overwritten?)")},
        {"without the address", "[Watch]\r\nTemperature=20\r\n",
         QStringLiteral("the settings file KX53ini.txt names no address to watch ([IP Settings] ToMonitor)")},
        // The file a start would refuse.
        {"a port that is not a number",
         "[IP Settings]\r\nPort=8o\r\nToMonitor=127.0.0.1:" + QByteArray::number(site->port())
             + "/\r\n[Watch]\r\nTemperature=20\r\n",
         QStringLiteral("the Port \"8o\" in KX53ini.txt is not a number")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        reload();
        ASSERT_TRUE(lineAppears(QStringLiteral("<4>Warning: %1; the settings in force are kept").arg(c.reason)));
        EXPECT_EQ(value(scrape(), "kx53_alarm_below_degrees"), QStringLiteral("200"));
    }

    writeSettings(200, "[Watch]\r\nChannel=2\r\n");
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray text = f.readAll();
    text.replace("Temperature=200", "Temperature=6O");
    ASSERT_TRUE(f.resize(0) && f.write(text) == text.size());
    f.close();
    reload();
    ASSERT_TRUE(lineAppears(
        QStringLiteral("<4>Warning: KX53ini.txt: Temperature=\"6O\" in [Watch] is not a number; 200 stays in force")));
    reload();
    ASSERT_TRUE(waitForLine([this](const QString&) {
        return lines().count(QStringLiteral("<4>Warning: KX53ini.txt: Temperature=\"6O\" in [Watch] is not a number; "
                                            "200 stays in force"))
            == 2;
    }));
    ASSERT_TRUE(lineAppears(QStringLiteral("<5>Settings read again: nothing changed")));
    EXPECT_EQ(value(scrape(), "kx53_alarm_below_degrees"), QStringLiteral("200"));

    // A time difference the file no longer gives is told at the reload that
    // lost it, not again at every reload after.
    const QString lost = QStringLiteral("<4>Warning: no valid time difference in KX53ini.txt; 0 hours is used");
    const auto unchanged = [this] { return lines().count(QStringLiteral("<5>Settings read again: nothing changed")); };
    writeSettings(200, {}, 99);
    reload();
    ASSERT_TRUE(lineAppears(lost));
    const qsizetype before = unchanged();
    reload();
    ASSERT_TRUE(waitForLine([&](const QString&) { return unchanged() > before; }));
    writeSettings(150, {}, 99);
    reload();
    ASSERT_TRUE(lineAppears(QStringLiteral("<5>Settings read again: AlarmBelow: 200 -> 150")));
    EXPECT_EQ(lines().count(lost), 1);
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}

// The same files refuse the start, and a value that cannot be read is named.
TEST_F(ServiceTest, ABrokenSettingsFileRefusesTheStartAndAnUnreadableValueIsNamed)
{
    const QString settings = dir.file(QStringLiteral("KX53ini.txt"));
    for (const QByteArray& text : {QByteArray(), QByteArray("[IP Settings]\r\nPort=80\r\nToMoni"),
                                   QByteArray("[Watch]\r\nTemperature=20\r\n")}) {
        SCOPED_TRACE(text.toStdString());
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        stderrText.clear();
        startService({});
        EXPECT_EQ(waitForExit(), 1);
        ASSERT_EQ(lines().size(), 1);
        EXPECT_TRUE(lines()[0].startsWith(QStringLiteral("<3>kx53: "))) << lines()[0].toStdString();
        EXPECT_TRUE(dataFileName().isEmpty());
    }

    writeSettings(20);
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray text = f.readAll();
    text.replace("Temperature=20", "Temperature=6O");
    ASSERT_TRUE(f.resize(0) && f.write(text) == text.size());
    f.close();
    stderrText.clear();
    startService({});
    ASSERT_TRUE(waitForLine([](const QString& l) {
        return l
            == QStringLiteral("<4>Warning: KX53ini.txt: Temperature=\"6O\" in [Watch] is not a number; 58 is used");
    }));
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}

// Where no operator reads the logs, each line says why a read failed and
// with what value an alarm sounded, after the words the logs use, and a copy
// of the page that cannot be made is told once for the run of such reads.
TEST_F(ServiceTest, TheJournalSaysWhyAReadFailedAndWhatAnAlarmSaw)
{
    writeSettings(200);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("TmpCopy.txt")));
    startService({});
    ASSERT_TRUE(waitForLine([](const QString& l) {
        static const QRegularExpression alarm(
            QStringLiteral("^<2>Watched Tture is below 200 \\(sensor 1 reads -?[0-9.]+\\)$"));
        return alarm.match(l).hasMatch();
    }));
    site.reset(); // the site goes down: its port refuses
    ASSERT_TRUE(waitForLine([](const QString& l) {
        return l.startsWith(QStringLiteral("<4>Warning: Failed to read web page. 1 time(s) in a row so far. (404 "))
            && l.contains(QStringLiteral("Connection refused"));
    }));
    EXPECT_EQ(
        lines().count(QStringLiteral("<4>Warning: Cannot create file ./TmpCopy.txt; the page was read in memory")), 1);
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}

// One Watcher works in a folder: the service does not start where a window
// works, and while it watches, neither a window nor a second service starts
// there; the trust command may add a certificate meanwhile.
TEST_F(ServiceTest, OneWatcherWorksInAFolderWithAWindowOrWithout)
{
    writeSettings(58);
    const QString settings = dir.file(QStringLiteral("KX53ini.txt"));
    const QByteArray settingsBytes = kx53::test::readFile(settings);
    const QString folder = QDir(dir.path()).absolutePath();
    {
        // As the window holds it (from this process).
        const kx53::FolderClaim window = kx53::claimFolder(settings, kx53::FolderUse::Window);
        ASSERT_TRUE(window.granted());
        startService({});
        EXPECT_EQ(waitForExit(), 1);
        EXPECT_EQ(lines().join(u'\n').toStdString(),
                  QStringLiteral("<3>kx53: a Watcher with a window (process %1) works in %2 already; two in one "
                                 "folder would write over each other's data file")
                      .arg(QCoreApplication::applicationPid())
                      .arg(folder)
                      .toStdString());
        EXPECT_TRUE(dataFileName().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("TmpCopy.txt"))));
    }

    stderrText.clear();
    startService({});
    ASSERT_TRUE(waitForLine(startsWith("<6>Watching ")));
    const QString holder = QStringLiteral("the service kx53 --headless (process %1) works in %2 already")
                               .arg(service.processId())
                               .arg(folder);

    // A window started there, as the program starts one.
    kx53::test::MessageBoxRecorder boxes;
    {
        const kx53::WatcherWindows second = kx53::launchWatcher(
            kx53::WatcherOptions{}, kx53::parseCommandLine({QStringLiteral("kx53"), QStringLiteral("--start")}),
            [] { return kx53::claimFolder(QString::fromLatin1(kx53::kSettingsFileName), kx53::FolderUse::Window); });
        EXPECT_EQ(second.endStatus, std::optional<int>(kx53::kFolderTakenStatus));
        EXPECT_EQ(second.main, nullptr);
    }
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts()[0].startsWith(QStringLiteral("T") + holder.mid(1) + QStringLiteral(".\r")))
        << boxes.texts()[0].toStdString();
    EXPECT_EQ(kx53::test::readFile(settings), settingsBytes);

    // A second service.
    QProcess second;
    QByteArray secondSaid;
    startService(second, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
    secondSaid = second.readAllStandardError();
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(secondSaid.toStdString(),
              (QStringLiteral("<3>kx53: ") + holder
               + QStringLiteral("; two in one folder would write over each other's data file\n"))
                  .toStdString());

    // The trust command writes only the settings, which the service never does.
    EXPECT_TRUE(kx53::claimFolder(settings, kx53::FolderUse::TrustCommand).granted());

    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("KX53d*.txt")}, QDir::Files).size(), 1);
}
