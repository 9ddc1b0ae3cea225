// SPDX-License-Identifier: GPL-3.0-or-later
// The guarded metrics listener as the programs run it: a start that cannot
// guard it as asked ends at once with the reason, a socket handed over by
// systemd-socket-activate as a socket unit would, and a fleet served over
// TLS to its users only.
#include "ServiceProcess.h"
#include "WebTestSupport.h"
#include "support/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>

using kx53::test::askServer;
using kx53::test::basicAuthorization;
using kx53::test::ServiceTest;
using kx53::test::webRequest;

namespace {

// Runs the built program as a process of its own and checks how its metrics listener refuses a
// start, takes over a socket and serves over TLS. The fixture writes settings, site folders and
// web configurations into the test's folder; the tests then start the program there, wait for what
// it prints and ask its port for metrics. Starts that must fail use a local QProcess, while those
// that go on serving use the base fixture's process, whose lines also tell the port when the
// address asked for port 0. The serving runs end with SIGTERM and must exit with 0.
class WebRunTest : public ServiceTest {
protected:
    QString sites() const { return dir.file(QStringLiteral("sites")); }
    void makeSite(const QString& name)
    {
        ASSERT_TRUE(QDir(sites()).mkpath(name));
        QFile f(sites() + u'/' + name + QStringLiteral("/KX53ini.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[IP Settings]\r\nToMonitor=127.0.0.1:" + QByteArray::number(site->port()) + "/" + name.toUtf8()
                + "\r\n[Watch]\r\nTemperature=5\r\n[Time Zone]\r\nDiff=0\r\n");
    }
    // Replaces the whole text, so a second call with the same name leaves nothing of the first.
    // The folder must exist already, as QFile makes none. The file is closed on return, before a
    // program is started or signalled to read it.
    void writeFile(const QString& name, const QByteArray& text)
    {
        QFile f(dir.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // The environment startService gives the service, for a process started otherwise.
    static QProcessEnvironment serviceEnvironment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KX53_TEST_TIMER_DIVISOR"), QStringLiteral("600"));
        // No bus answers at this address, which keeps the program off the desktop session of
        // whoever runs the tests.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        // Lets the cases that open a window run on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
    // A port nothing listens on now.
    static quint16 freePort()
    {
        // Given no port, listen() has the system choose a free one. The probe lets go of it on
        // return, so that the next process can bind it; 0 means that listening failed.
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
    }
    quint16 servedPort(const char* scheme)
    {
        const QRegularExpression at(QStringLiteral("metrics at %1://127\\.0\\.0\\.1:(\\d+)/metrics").arg(scheme));
        for (const QString& l : lines())
            if (const auto m = at.match(l); m.hasMatch())
                return static_cast<quint16>(m.captured(1).toUInt());
        return 0;
    }
};

} // namespace

// The window, the service and the fleet alike: nothing watched, nothing
// written, exit 1 and one line that names what to mend.
TEST_F(WebRunTest, AListenerThatCannotBeGuardedAsAskedStopsTheStart)
{
    writeSettings(5);
    makeSite(QStringLiteral("greenhouse"));
    // Neither a.pem nor a.key is ever written: the type must be refused by name even though the
    // certificate files are missing too.
    writeFile(QStringLiteral("web.yml"),
              "tls_server_config:\n  cert_file: a.pem\n  key_file: a.key\n  client_auth_type: Always\n");
    const QString config = dir.file(QStringLiteral("web.yml"));
    const QString badType = config + QStringLiteral(": tls_server_config.client_auth_type: \"Always\" is not one of");
    const QString noSocket = QStringLiteral("--web.systemd-socket: systemd passed no socket");
    struct Case {
        const char* name;
        QStringList arguments;
        QString says; // after "kx53: "
        // 1 is a start that failed on what it found; the cases that misuse the options set 2.
        int status = 1;
    };
    const QStringList service{QStringLiteral("--headless"), QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")};
    // No --metrics address here, yet a web configuration that is refused must still stop the
    // fleet.
    const QStringList fleet{QStringLiteral("--headless"), QStringLiteral("--sites"), sites()};
    const Case cases[] = {
        {"the service, a web configuration refused", service + QStringList{"--web.config.file", config}, badType},
        {"the fleet, a web configuration refused", fleet + QStringList{"--web.config.file=" + config}, badType},
        {"the window, a web configuration refused", {"--web.config.file", config}, badType},
        {"the service, no socket passed", {"--headless", "--web.systemd-socket"}, noSocket},
        {"the fleet, no socket passed", fleet + QStringList{"--web.systemd-socket"}, noSocket},
        {"the window, no socket passed", {"--web.systemd-socket"}, noSocket},
        {"a web configuration that is not there",
         service + QStringList{"--web.config.file", dir.file(QStringLiteral("none.yml"))},
         dir.file(QStringLiteral("none.yml")) + QStringLiteral(": cannot read the web configuration: ")},
        // Misuses of the options, told as any other.
        {"a socket and an address",
         {"--headless", "--web.systemd-socket", "--metrics", "127.0.0.1:9531"},
         "--web.systemd-socket listens where systemd says: give no --metrics address with it",
         2},
        {"the window, a socket and an address",
         {"--metrics=9531", "--web.systemd-socket"},
         "--web.systemd-socket listens where systemd says: give no --metrics address with it",
         2},
        {"a web configuration without its file",
         {"--headless", "--web.config.file="},
         "--web.config.file needs a file",
         2},
    };
    // Kept from before the runs and compared after the last one, since a start that is refused
    // must not write the settings back.
    QFile settings(dir.file(QStringLiteral("KX53ini.txt")));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray settingsBefore = settings.readAll();
    settings.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess run;
        run.setWorkingDirectory(dir.path());
        run.setProcessEnvironment(serviceEnvironment());
        run.start(QStringLiteral(KX53_EXE), c.arguments);
        // Nothing here ends the program: one that started serving in spite of the fault would run
        // into this timeout.
        ASSERT_TRUE(run.waitForFinished(60000));
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), c.status);
        // A misuse adds where to read more.
        const QStringList said = QString::fromUtf8(run.readAllStandardError())
                                     .split(u'\n', Qt::SkipEmptyParts)
                                     .filter(QRegularExpression(QStringLiteral("^(<3>)?kx53: ")));
        // Must hold before front() is called, which needs a list that is not empty.
        ASSERT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
        // Only a part of the line is compared, as it may begin with "<3>" and go on after the
        // tested words, for example with the list of types allowed.
        EXPECT_TRUE(said.front().contains(QStringLiteral("kx53: ") + c.says)) << said.front().toStdString();
        EXPECT_TRUE(dataFileName().isEmpty());
        EXPECT_TRUE(QDir(sites() + QStringLiteral("/greenhouse")).entryList({QStringLiteral("KX53d*")}).isEmpty());
    }
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), settingsBefore);
}

// As a socket unit has it: systemd-socket-activate holds the port and starts
// the program at the first connection, handing it the listening socket.
TEST_F(WebRunTest, SystemdSocketActivateHandsItsSocketToTheServiceAndTheFleet)
{
    writeSettings(5);
    makeSite(QStringLiteral("greenhouse"));
    struct Case {
        const char* name;
        QStringList arguments;
        // Text that appears once a site has been read; the fleet labels it with the name of the
        // site's folder, the single service does not.
        QByteArray series;
    };
    const Case cases[] = {
        {"the service", {"--headless", "--web.systemd-socket"}, "\nkx53_up 1\n"},
        {"the fleet", {"--headless", "--sites", sites(), "--web.systemd-socket"}, "kx53_up{site=\"greenhouse\"} 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The activator has to be told a port, so one is picked beforehand instead of asking for
        // port 0.
        const quint16 port = freePort();
        ASSERT_NE(port, 0);
        // Otherwise the first case's "Listening on " line could end the second case's wait before
        // its socket is open.
        stderrText.clear();
        service.setWorkingDirectory(dir.path());
        // It gives the program only the environment it is told to.
        QStringList arguments{QStringLiteral("-l"), QStringLiteral("127.0.0.1:%1").arg(port)};
        // QT_QPA_PLATFORM is left out, as both cases are headless and open no window.
        for (const char* name : {"KX53_TEST_TIMER_DIVISOR", "DBUS_SESSION_BUS_ADDRESS"})
            arguments << QStringLiteral("-E")
                      << QStringLiteral("%1=%2").arg(QLatin1String(name),
                                                     serviceEnvironment().value(QLatin1String(name)));
        service.start(QStringLiteral("systemd-socket-activate"),
                      arguments + QStringList{QStringLiteral(KX53_EXE)} + c.arguments);
        ASSERT_TRUE(service.waitForStarted(30000));
        // A request sent before this line could find the port closed.
        ASSERT_TRUE(waitForLine([&](const QString& l) { return l.startsWith(QStringLiteral("Listening on ")); }));
        // The first scrape starts it, and is answered once it has read a site.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return askServer(port, webRequest("GET", "/metrics")).body.contains(c.series); }, 60000));
        // The program names the port of the socket it was handed, not one it opened itself.
        EXPECT_EQ(servedPort("http"), port);
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        // The activator becomes the program by exec and keeps its process id, so the signal
        // reached the service and this exit code is the service's own.
        EXPECT_EQ(waitForExit(), 0);
    }
}

TEST_F(WebRunTest, AFleetIsServedOverTlsToItsUsersOnly)
{
    kx53::test::TestCertificates certs;
    ASSERT_EQ(certs.error(), QString());
    makeSite(QStringLiteral("greenhouse"));
    makeSite(QStringLiteral("cellar"));
    // Beside the configuration, named relative to it, as the program is
    // started from elsewhere.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("web")));
    ASSERT_TRUE(QFile::copy(certs.serverCertificateFile(), dir.file(QStringLiteral("web/site.pem"))));
    ASSERT_TRUE(QFile::copy(certs.serverKeyFile(), dir.file(QStringLiteral("web/site.key"))));
    // The configuration holds the bcrypt hash, while the client sends the password itself in its
    // Authorization header.
    writeFile(QStringLiteral("web/web.yml"),
              "tls_server_config:\n  cert_file: site.pem\n  key_file: site.key\n"
              "basic_auth_users:\n  prometheus: "
                  + kx53::test::bcryptHash("scrape-pw") + "\n");
    startService({QStringLiteral("--sites"), sites(), QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("--web.config.file"), QStringLiteral("web/web.yml")});
    ASSERT_TRUE(
        waitForLine([](const QString& l) { return l.startsWith(QStringLiteral("<5>Serving metrics at https://")); }));
    const quint16 port = servedPort("https");
    ASSERT_NE(port, 0);
    const kx53::test::TlsClient tls{certs.caFile(), {}, {}};
    const QByteArray authorized = basicAuthorization("prometheus", "scrape-pw");
    // Declared outside the lambda, so that the last answer can be shown on failure and its status
    // checked afterwards.
    kx53::test::WebAnswer answer;
    // Asks again until both sites are up, as one of them may have its first reading before the
    // other.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            answer = askServer(port, webRequest("GET", "/metrics", authorized), tls);
            return answer.body.contains("kx53_up{site=\"cellar\"} 1")
                && answer.body.contains("kx53_up{site=\"greenhouse\"} 1");
        },
        60000))
        << answer.body.constData();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(askServer(port, webRequest("GET", "/metrics"), tls).status, 401);
    EXPECT_EQ(askServer(port, webRequest("GET", "/metrics", basicAuthorization("prometheus", "guess")), tls).status,
              401);
    // The same valid password, but sent without TLS: status 0 stands for no HTTP answer at all.
    EXPECT_EQ(askServer(port, webRequest("GET", "/metrics", authorized)).status, 0) << "plain HTTP is not served";

    // A password changed, read again at SIGHUP.
    writeFile(QStringLiteral("web/web.yml"),
              "tls_server_config:\n  cert_file: site.pem\n  key_file: site.key\n"
              "basic_auth_users:\n  prometheus: "
                  + kx53::test::bcryptHash("rotated-pw") + "\n");
    ::kill(static_cast<pid_t>(service.processId()), SIGHUP);
    // The signal is handled some time after kill() returns; asked before this line, the service
    // could still accept the old password.
    ASSERT_TRUE(waitForLine(
        [](const QString& l) { return l == QStringLiteral("<5>Web configuration read again: web/web.yml"); }));
    // Reading again replaces the users instead of adding to them: the old password stops working,
    // and the new one works on the same port without a restart.
    EXPECT_EQ(askServer(port, webRequest("GET", "/metrics", authorized), tls).status, 401);
    EXPECT_EQ(
        askServer(port, webRequest("GET", "/metrics", basicAuthorization("prometheus", "rotated-pw")), tls).status,
        200);
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}
