// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications, on the private session bus of this test run, with a
// test notification server that records what it is sent.
#include "app/TKX53f1.h"
#include "desktop/Notifications.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "support/WatcherFixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace kx53;
using namespace kx53::test;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

class TestNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app;
        QString icon;
        QString summary;
        QString body;
        int urgency = -1;
    };
    QList<Call> calls;
    bool holdReplies = false; // a server that takes calls and never answers

public Q_SLOTS:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int)
    {
        calls.append({app, icon, summary, body, hints.value(QStringLiteral("urgency"), -1).toInt()});
        if (holdReplies)
            setDelayedReply(true);
        return static_cast<uint>(calls.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

// The server has a connection of its own, so that calls go through the bus
// as they do between two programs.
class NotificationTest : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        ASSERT_TRUE(qEnvironmentVariableIsSet("KX53_TEST_SESSION_BUS")) << "run through dbus-run-session (ctest)";
        ASSERT_TRUE(bus.isConnected()) << bus.lastError().message().toStdString();
        ASSERT_TRUE(bus.registerObject(kPath, &server, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(kService));
    }
    void TearDown() override
    {
        WatcherTest::TearDown();
        bus.unregisterService(kService);
        bus.unregisterObject(kPath);
    }
    void start(const QByteArray& settings, float tture = 71.5f)
    {
        test::writeFile(dir->file("KX53ini.txt"), "[Time Zone]\r\nDiff=0\r\n" + settings);
        WatcherOptions o = quietOptions();
        o.readIdleTimeoutMs = 2000;
        startWatcher(o);
        ASSERT_TRUE(w().notifier()->busConnected());
        site.enqueue(Reply::http(200, "OK",
                                 statusPage(dateTimeLine(clockNow), QByteArray::number(tture, 'f', 1) + "  69.2")));
        w().eToMonitor->setText(site.address(QStringLiteral("/page.htm")));
    }
    // Waits until the notifier has its answers; nothing is sent after them
    // without a further entry.
    void waitForAnswers(int n)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return w().notifier()->answered() + w().notifier()->failed() >= n; }, 10000));
    }

    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-server"));
    TestNotificationServer server;
    LoopbackServer site;
};

const QByteArray kAlarmBelow60 = "[Watch]\r\nTemperature=60\r\n";
const QByteArray kAlarmBelow90 = "[Watch]\r\nTemperature=90\r\n";

} // namespace

TEST_F(NotificationTest, AlarmReadSendsOneCriticalNotificationWithTheAlarmText)
{
    start(kAlarmBelow90);
    w().buReadTtures->click();
    waitForRead();
    ASSERT_EQ(w().AlarmIndex, 2) << "the read raised one alarm";
    waitForAnswers(1);
    ASSERT_EQ(server.calls.size(), 1);
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Alarm"));
    EXPECT_EQ(server.calls[0].body, QStringLiteral("Watched Tture is below 90"));
    EXPECT_EQ(server.calls[0].urgency, 2);
    EXPECT_EQ(server.calls[0].icon, QStringLiteral("kx53"));
    EXPECT_EQ(w().notifier()->failed(), 0);
}

// A read that raises nothing sends nothing: the first call the server sees is
// the test alarm pressed after it.
TEST_F(NotificationTest, QuietReadSendsNothing)
{
    start(kAlarmBelow60);
    w().buReadTtures->click();
    waitForRead();
    ASSERT_EQ(w().AlarmIndex, 1);
    ASSERT_EQ(w().WarnIndex, 1);
    w().Button1->click();
    waitForAnswers(1);
    ASSERT_EQ(server.calls.size(), 1);
    EXPECT_EQ(server.calls[0].body, QStringLiteral("A Test Alarm. (Invoked with button)"));
}

TEST_F(NotificationTest, AlarmsTurnedOffSendNothingWhileWarningsStillGo)
{
    start(kAlarmBelow90 + "[Notifications]\r\nAlarms=0\r\n");
    w().buReadTtures->click();
    waitForRead();
    ASSERT_EQ(w().AlarmIndex, 2);
    w().Button2->click();
    waitForAnswers(1);
    ASSERT_EQ(server.calls.size(), 1);
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Warning"));
    EXPECT_EQ(server.calls[0].body, QStringLiteral("A Test Warning. (Invoked with button)"));
    EXPECT_EQ(server.calls[0].urgency, 1);
}

// All entries of one read make one notice of each kind: six failed reads in a
// row end in a warning and an alarm from the same read.
TEST_F(NotificationTest, AReadWithAWarningAndAnAlarmSendsOneOfEach)
{
    start(kAlarmBelow60);
    w().watch().FailCount = 5;
    w().eToMonitor->setText(QStringLiteral("127.0.0.1:1/page.htm")); // refused at once
    w().buReadTtures->click();
    waitForRead();
    ASSERT_EQ(w().AlarmIndex, 2);
    ASSERT_EQ(w().WarnIndex, 2);
    waitForAnswers(2);
    ASSERT_EQ(server.calls.size(), 2);
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Alarm"));
    EXPECT_EQ(server.calls[0].body, QStringLiteral("Failed to read web page MORE THAN FIVE TIMES"));
    EXPECT_EQ(server.calls[1].summary, QStringLiteral("Warning"));
    EXPECT_EQ(server.calls[1].urgency, 1);
}

// The read and the sending of its notice, timed together, against the same
// read with notices off. No server, or a server that never answers, must not
// add the bus's reply timeout (25 s) or anything like it.
TEST_F(NotificationTest, NoServerOrAHangingServerLeavesTheReadsTimeUnchanged)
{
    auto timedAlarmRead = [this](const QByteArray& settings) {
        start(kAlarmBelow90 + settings);
        QElapsedTimer t;
        t.start();
        w().buReadTtures->click();
        waitForRead();
        w().notices()->flush(); // the send happens inside the timed span
        const qint64 ms = t.elapsed();
        EXPECT_EQ(w().AlarmIndex, 2);
        return ms;
    };
    const qint64 off = timedAlarmRead("[Notifications]\r\nAlarms=0\r\n");
    endWatcher();

    server.holdReplies = true;
    const qint64 hanging = timedAlarmRead({});
    // The server took the call and holds it; the read was over long before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.calls.size() == 1; }, 10000));
    EXPECT_EQ(w().notifier()->answered() + w().notifier()->failed(), 0);
    endWatcher();

    bus.unregisterService(kService);
    const qint64 noServer = timedAlarmRead({});
    waitForAnswers(1);
    EXPECT_EQ(w().notifier()->failed(), 1);
    EXPECT_EQ(w().notifier()->lastError(), QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));

    EXPECT_LT(hanging, off + 1000) << "notices off " << off << " ms, hanging server " << hanging << " ms";
    EXPECT_LT(noServer, off + 1000) << "notices off " << off << " ms, no server " << noServer << " ms";
}

TEST(NoticesFor, OneNoticePerKindAlarmsFirstEachKindCanBeTurnedOff)
{
    const QStringList alarms{QStringLiteral("a1"), QStringLiteral("a2")};
    const QStringList warnings{QStringLiteral("w1")};
    const DesktopNotice alarm{QStringLiteral("Alarm"), QStringLiteral("a1\na2"), NoticeUrgency::Critical};
    const DesktopNotice warning{QStringLiteral("Warning"), QStringLiteral("w1"), NoticeUrgency::Normal};
    struct Case {
        NotificationSettings settings;
        QStringList alarms, warnings;
        QList<DesktopNotice> expected;
    };
    const Case cases[] = {
        {{true, true}, alarms, warnings, {alarm, warning}},
        {{false, true}, alarms, warnings, {warning}},
        {{true, false}, alarms, warnings, {alarm}},
        {{true, true}, {}, {}, {}},
        {{true, true}, {}, warnings, {warning}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(noticesFor(c.alarms, c.warnings, c.settings), c.expected);
}

// Entry texts can quote a page: markup reaches the desktop as text, and a flood
// of entries or a long line stays a notice of bounded size.
TEST(NoticesFor, BodyIsEscapedAndBounded)
{
    const QList<DesktopNotice> markup = noticesFor({QStringLiteral("<b>x</b> & <a href=\"u\">")}, {}, {});
    ASSERT_EQ(markup.size(), 1);
    EXPECT_EQ(markup[0].body, QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=&quot;u&quot;&gt;"));

    const QStringList many(kNoticeLines + 5, QString(1000, QLatin1Char('x')));
    const QString body = noticesFor(many, {}, {})[0].body;
    const QStringList lines = body.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), kNoticeLines + 1);
    EXPECT_EQ(lines[0].size(), kNoticeLineLength);
    EXPECT_EQ(lines.last(), QStringLiteral("(and 5 more)"));
}

#include "test_notifications.moc"
