// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: what it asks for, and how a run starts from it.
#include "MetricsText.h"
#include "e2e/SiteFixture.h"
#include "settings/SettingsFile.h"
#include "support/LoopbackServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>

using namespace kx53;
using namespace kx53::test;

namespace {

struct ParseCase {
    QStringList arguments; // after the program's name
    std::optional<Program> forced = std::nullopt;
    Program program = Program::Window;
    bool notice = false;
    std::optional<int> interval = std::nullopt;
    bool start = false;
    bool history = false;
    const char* metrics = nullptr; // none given
    const char* trust = "";
    bool help = false;
    const char* error = nullptr; // the whole error; none
};

} // namespace

// The window's, the service's and the trust command's arguments, read by the
// one reader: what each program takes, what the window leaves alone and the
// service refuses.
TEST(CommandLine, EachProgramTakesItsOptionsAndTheServiceRefusesTheRest)
{
    const std::vector<ParseCase> cases = {
        {.arguments = {}, .notice = true},
        {.arguments = {"x"}},
        {.arguments = {""}},
        {.arguments = {"-platform", "offscreen"}},
        {.arguments = {"--start"}, .start = true},
        {.arguments = {"--history"}, .history = true},
        {.arguments = {"--interval", "2", "--start"}, .interval = 2, .start = true},
        {.arguments = {"--start", "--interval=120"}, .interval = 120, .start = true},
        {.arguments = {"--interval", "60"}, .interval = 60},
        {.arguments = {"--interval", "2", "extra", "--interval", "10"}, .interval = 10},
        {.arguments = {"--interval", "7"}, .error = "--interval takes 2, 10, 20, 30, 60 or 120 (minutes), not \"7\""},
        {.arguments = {"--interval", "1 Hour"},
         .error = "--interval takes 2, 10, 20, 30, 60 or 120 (minutes), not \"1 Hour\""},
        {.arguments = {"--interval="}, .error = "--interval takes 2, 10, 20, 30, 60 or 120 (minutes), not \"\""},
        {.arguments = {"--interval"}, .error = "--interval needs a value"},
        {.arguments = {"--intervals", "7"}},
        {.arguments = {"--start=yes"}},
        {.arguments = {"--metrics=127.0.0.1:9531"}, .metrics = "127.0.0.1:9531"},
        {.arguments = {"--metrics", "9531", "--metrics", "127.0.0.1:9532"}, .metrics = "127.0.0.1:9532"},
        {.arguments = {"--metrics", ""}, .metrics = ""},
        {.arguments = {"--metrics"}, .error = "--metrics needs a value"},
        {.arguments = {"--help"}, .help = true},
        {.arguments = {"-h", "--start"}, .start = true, .help = true},
        // The service.
        {.arguments = {"--headless"}, .program = Program::Service},
        {.arguments = {"--headless", "--interval", "10", "--metrics", "127.0.0.1:9531"},
         .program = Program::Service,
         .interval = 10,
         .metrics = "127.0.0.1:9531"},
        {.arguments = {"--interval=120", "--headless", "--metrics="},
         .program = Program::Service,
         .interval = 120,
         .metrics = ""},
        {.arguments = {"--headless", "--interval", "5"},
         .program = Program::Service,
         .error = "--interval takes 2, 10, 20, 30, 60 or 120 (minutes), not \"5\""},
        {.arguments = {"--headless", "--interval"}, .program = Program::Service, .error = "--interval needs a value"},
        {.arguments = {"--headless", "--start"},
         .program = Program::Service,
         .error = "unknown option \"--start\" in --headless mode"},
        {.arguments = {"--headless", "extra", "-h"},
         .program = Program::Service,
         .help = true,
         .error = "unknown option \"extra\" in --headless mode"},
        // kx53-headless, which kx53 --headless hands its arguments over to, or started by itself.
        {.arguments = {"--headless", "--interval", "30"},
         .forced = Program::Service,
         .program = Program::Service,
         .interval = 30},
        {.arguments = {"--interval", "30"}, .forced = Program::Service, .program = Program::Service, .interval = 30},
        {.arguments = {"--trust-certificate", "h"},
         .forced = Program::Service,
         .program = Program::Service,
         .error = "unknown option \"--trust-certificate\" in --headless mode"},
        // The trust command leaves the window's options alone.
        {.arguments = {"--trust-certificate", "192.168.1.20:443"},
         .program = Program::TrustCommand,
         .trust = "192.168.1.20:443"},
        {.arguments = {"--start", "--trust-certificate=https://h/", "--interval", "7", "--headless"},
         .program = Program::TrustCommand,
         .trust = "https://h/"},
        {.arguments = {"--trust-certificate"},
         .program = Program::TrustCommand,
         .error = "--trust-certificate needs a value"},
    };
    for (const ParseCase& c : cases) {
        const CommandLine got = parseCommandLine(QStringList{"kx53"} + c.arguments, c.forced);
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(got.program, c.program);
        EXPECT_EQ(got.startupNotice, c.notice);
        EXPECT_EQ(got.intervalMinutes, c.interval);
        EXPECT_EQ(got.startReading, c.start);
        EXPECT_EQ(got.openHistory, c.history);
        EXPECT_EQ(got.metrics, c.metrics ? std::optional<QString>(QString::fromUtf8(c.metrics)) : std::nullopt);
        EXPECT_EQ(got.trustTarget, QString::fromUtf8(c.trust));
        EXPECT_EQ(got.helpRequested, c.help);
        EXPECT_EQ(got.error, c.error ? QString::fromUtf8(c.error) : QString());
    }
    // Each program's mistakes send to its own help.
    EXPECT_EQ(
        commandLineMistakeText(parseCommandLine({"kx53", "--interval", "7"})),
        QStringLiteral("kx53: --interval takes 2, 10, 20, 30, 60 or 120 (minutes), not \"7\"\nTry kx53 --help.\n"));
    EXPECT_EQ(commandLineMistakeText(parseCommandLine({"kx53", "--headless", "--start"})),
              QStringLiteral("kx53: unknown option \"--start\" in --headless mode\nTry kx53 --headless --help.\n"));
}

// Adds nothing to SiteTest but a suite name of its own for the runs below.
class CommandLineRun : public SiteTest {};

TEST_F(CommandLineRun, IntervalSelectsItsButtonAfterTheSettingsAreRead)
{
    struct Case {
        QStringList arguments;
        const char* button;
        int intervalMs;
    };
    // The period is the minutes times 60000, so 10 minutes make 600000 ms. The first row has no
    // arguments and shows the 30 minutes that apply without the option.
    const std::vector<Case> cases = {
        {{}, "rb30Min", 1800000},
        {{"--interval", "2"}, "rb2Min", 120000},
        {{"--interval", "10"}, "rb10min", 600000},
        {{"--interval", "20"}, "rb20Min", 1200000},
        {{"--interval", "30"}, "rb30Min", 1800000},
        {{"--interval", "60"}, "rb1Hr", 3600000},
        {{"--interval", "120"}, "rb2Hr", 7200000},
    };
    for (const Case& c : cases) {
        const std::string label = c.arguments.join(u' ').toStdString();
        // One recorder serves all the cases, so boxes of the case before must not be counted
        // again.
        boxes->clear();
        startWatching(c.arguments);
        auto* button = w().findChild<QRadioButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        EXPECT_TRUE(button->isChecked()) << label;
        EXPECT_EQ(w().Timer1->interval(), c.intervalMs) << label;
        // Only the start-up notice can raise a box here; any argument suppresses it.
        EXPECT_EQ(boxes->requests().size(), c.arguments.isEmpty() ? 1u : 0u) << label;
        // "1 Hour" is asked for, not unlocked: its button waits for the first stop.
        EXPECT_FALSE(w().rb1Hr->isEnabled()) << label;
        EXPECT_FALSE(w().Timer1->isActive()) << label;
        // Each case needs a new window, since the arguments take effect at the start.
        endWatcher();
    }
    // Choosing an interval does not by itself begin a read.
    EXPECT_EQ(servedRequests, 0);
}

TEST_F(CommandLineRun, StartBeginsTheRunOnceTheWindowShowsAsAClickWould)
{
    startWatching({"--start"});
    // Nothing before the event loop runs: the window is shown first.
    EXPECT_FALSE(w().Timer1->isActive());
    EXPECT_EQ(servedRequests, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return servedRequests == 1; }, 5000)) << servedRequests;
    waitForRead();
    EXPECT_TRUE(w().Timer1->isActive());
    EXPECT_EQ(w().buReadRepeatedly->text(), QStringLiteral("Stop Reading Repeatedly"));
    EXPECT_TRUE(w().watch().DataFileOpen());
    EXPECT_EQ(dataFileLines(), servedRecords);
}

TEST_F(CommandLineRun, StartDoesNothingWhileTheReadButtonsAreDisabled)
{
    portText = "8o";
    startWatching({"--start"});
    ASSERT_FALSE(w().buReadRepeatedly->isEnabled());
    // Zero-time calls run in order: once this one has run, so has the start.
    bool turned = false;
    QTimer::singleShot(0, &w(), [&turned] { turned = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return turned; }, 5000));
    EXPECT_FALSE(w().Timer1->isActive());
    EXPECT_EQ(w().buReadRepeatedly->text(), QStringLiteral("Read Repeatedly"));
    EXPECT_EQ(servedRequests, 0);
}

namespace {

// GET /metrics at 127.0.0.1:port, as a scraper asks; empty when nothing answers there.
QByteArray scrapeMetrics(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(10000))
        return {};
    s.write("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(10000))
        answer += s.readAll();
    answer += s.readAll();
    const qsizetype body = answer.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : answer.mid(body + 4);
}

quint16 freshPort(std::vector<quint16>& taken)
{
    quint16 port = 0;
    do
        port = unusedLoopbackPort();
    while (std::find(taken.begin(), taken.end(), port) != taken.end());
    taken.push_back(port);
    return port;
}

} // namespace

// The window serves its readings where --metrics says, in either form, or
// else where the settings file's [Metrics] Listen says; an empty --metrics
// turns the listener off.
TEST_F(CommandLineRun, TheWindowServesMetricsWhereTheCommandLineOrTheSettingsSay)
{
    std::vector<quint16> ports;
    struct Case {
        const char* name;
        QStringList arguments; // %1 stands for the port asked for on the command line
        bool listenInSettings; // [Metrics] Listen names a port of its own
        bool servedAtArgument;
        bool servedAtSettings;
    };
    const Case cases[] = {
        {"--metrics=HOST:PORT", {"--metrics=127.0.0.1:%1"}, false, true, false},
        {"--metrics HOST:PORT", {"--metrics", "127.0.0.1:%1"}, false, true, false},
        {"[Metrics] Listen", {}, true, false, true},
        {"the option wins", {"--metrics=127.0.0.1:%1"}, true, true, false},
        {"an empty option turns it off", {"--metrics="}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const quint16 argumentPort = freshPort(ports);
        const quint16 settingsPort = freshPort(ports);
        QStringList arguments;
        for (const QString& a : c.arguments)
            arguments.append(a.contains(u'%') ? a.arg(argumentPort) : a);
        extraSettings = c.listenInSettings
            ? "[Metrics]\r\nListen=127.0.0.1:" + QByteArray::number(settingsPort) + "\r\n"
            : QByteArray();
        startWatching(arguments);
        w().buReadTtures->click();
        waitForRead();
        ASSERT_EQ(w().watch().FailCount(), 0u);
        const auto readsServedAt = [](quint16 port) {
            return metricSamples(scrapeMetrics(port)).value(QStringLiteral("kx53_reads_total")).toStdString();
        };
        EXPECT_EQ(readsServedAt(argumentPort), c.servedAtArgument ? "1" : "");
        EXPECT_EQ(readsServedAt(settingsPort), c.servedAtSettings ? "1" : "");
        EXPECT_TRUE(warningMessages().isEmpty()) << warningMessages().join(u'\n').toStdString();
        endWatcher();
    }
}

namespace {

// Every file of the folder, hidden ones too, with its bytes and the time of
// its last change to the nanosecond.
QStringList folderState(const QString& path)
{
    QStringList state;
    for (const QFileInfo& f :
         QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        struct stat st {};
        ::stat(QFile::encodeName(f.filePath()).constData(), &st);
        state.append(QStringLiteral("%1 %2 bytes, changed %3.%4, md5 %5")
                         .arg(f.fileName())
                         .arg(f.size())
                         .arg(st.st_mtim.tv_sec)
                         .arg(st.st_mtim.tv_nsec, 9, 10, QLatin1Char('0'))
                         .arg(QString::fromLatin1(
                             QCryptographicHash::hash(readFile(f.filePath()), QCryptographicHash::Md5).toHex())));
    }
    return state;
}

} // namespace

// A Watcher with a window already works in the folder, its data file open:
// a second one started there, as the program starts it, says so in a box
// naming the first one's process, and ends before any window shows, without
// a file written, renamed or touched.
TEST_F(CommandLineRun, ASecondWatcherInTheFolderSaysWhoWorksThereAndChangesNothing)
{
    writeFile(dir->file(QStringLiteral("KX53ini.txt")), settingsFile());
    QProcess first;
    first.setWorkingDirectory(dir->path());
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(KX53_EXE),
                {QStringLiteral("--interval"), QStringLiteral("2"), QStringLiteral("--start")});
    ASSERT_TRUE(first.waitForStarted(30000));
    // Its first reading recorded: the data file is open, the scratch copy there.
    ASSERT_TRUE(QTest::qWaitFor([this] { return dataFileLines().size() == 1; }, 60000));
    const QStringList before = folderState(dir->path());
    ASSERT_TRUE(before.filter(QStringLiteral("TmpCopy.txt ")).size() == 1) << before.join(u'\n').toStdString();

    // Without an argument the notice would wait in the window's building:
    // the refusal comes first, and alone.
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("--start")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        boxes->clear();
        {
            const WatcherWindows second
                = launchWatcher(WatcherOptions{}, parseCommandLine(QStringList{QStringLiteral("kx53")} + arguments),
                                [] { return claimFolder(QString::fromLatin1(kSettingsFileName), FolderUse::Window); });
            EXPECT_EQ(second.endStatus, std::optional<int>(kFolderTakenStatus));
            EXPECT_EQ(second.main, nullptr);
            EXPECT_EQ(second.warnings, nullptr);
            // Whatever the start left for the event loop runs.
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(boxes->texts().size(), 1);
        EXPECT_TRUE(
            boxes->texts()[0].startsWith(QStringLiteral("A Watcher with a window (process %1) works in %2 already.\r")
                                             .arg(first.processId())
                                             .arg(dir->path())))
            << boxes->texts()[0].toStdString();
        EXPECT_EQ(boxes->requests()[0].kind, MessageBoxRequest::Kind::Error);
        EXPECT_EQ(folderState(dir->path()).join(u'\n').toStdString(), before.join(u'\n').toStdString());
    }

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(first.exitCode(), 0);
}
