// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications, on the private session bus of this test run, with a
// test notification server that records what it is sent.
#include "app/TKX53f1.h"
#include "attention/NotificationServer.h"
#include "desktop/Notifications.h"
#include "site/WatchedSite.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "support/WatcherFixture.h"
#include "widgets/UpDown.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

using namespace kx53;
using namespace kx53::test;

namespace {

const QString kService = kNotificationsService;
const QString kPath = kNotificationsPath;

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
        ASSERT_FALSE(w().notifier()->busTried()) << "the bus waits for the first notice";
        site.enqueue(
            Reply::http(200, "OK", statusPage(dateTimeLine(clockNow), QByteArray::number(tture, 'f', 1) + "  69.2")));
        w().eToMonitor->setText(site.address(QStringLiteral("/page.htm")));
    }
    // Waits until the notifier has its answers; nothing is sent after them
    // without a further entry.
    void waitForAnswers(int n)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return w().notifier()->answered() + w().notifier()->failed() >= n; }, 10000));
    }

    // A read `minutes` after the last one, of a page with this temperature
    // on sensor 1 and the site's clock in step with ours.
    struct Page {
        float tture1;
    };
    static Page page(float tture1) { return {tture1}; }
    void judged(Page p, int minutes = 2)
    {
        clockNow = clockNow.addSecs(minutes * 60);
        pages.enqueue(Reply::http(200, "OK",
                                  statusPage(dateTimeLine(clockNow), QByteArray::number(p.tture1, 'f', 1) + "  69.2")));
        w().eToMonitor->setText(pageAddress());
        w().ReadRemoteSite();
        waitForRead();
    }
    // Reads that fail, refused at once, until this many have failed in a row.
    struct FailedRead {
        std::uint32_t failCount;
    };
    static FailedRead failedRead(std::uint32_t failCount) { return {failCount}; }
    void judged(FailedRead f, int minutes = 2)
    {
        clockNow = clockNow.addSecs(minutes * 60);
        w().eToMonitor->setText(QStringLiteral("127.0.0.1:%1/page.htm").arg(unusedLoopbackPort()));
        while (w().watch().FailCount() < f.failCount) {
            w().ReadRemoteSite();
            waitForRead();
        }
    }
    QString pageAddress() const { return pages.address(QStringLiteral("/page.htm")); }
    // Moves the clock on by whole minutes, letting each minute's reminders go.
    void minutesPass(int minutes)
    {
        for (int i = 0; i < minutes; ++i) {
            clockNow = clockNow.addSecs(60);
            w().site().checkReminders();
        }
    }
    // Waits for n calls and a little longer, to see that no more come.
    void expectCalls(qsizetype n)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.calls.size() >= n; }, 10000)) << server.calls.size();
        QTest::qWait(50);
        ASSERT_EQ(server.calls.size(), n);
    }

    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-server"));
    TestNotificationServer server;
    LoopbackServer site;
    LoopbackServer pages; // the pages of judged reads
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
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Alarm: Tture 1 is 71.5, below 90"));
    EXPECT_EQ(server.calls[0].body, site.address(QStringLiteral("/page.htm")) + QStringLiteral("\nsince 09:05:00"));
    EXPECT_EQ(server.calls[0].urgency, 2);
    EXPECT_EQ(server.calls[0].icon, QStringLiteral("kx53"));
    EXPECT_EQ(w().notifier()->failed(), 0);
}

// A value that wobbles across an upper limit inside its deadband is one
// condition, so one notice, not one a crossing.
TEST_F(NotificationTest, AWobbleInsideTheDeadbandIsOneNotice)
{
    start("[Watch]\r\nTemperature=-100\r\n[Rules]\r\nSensor1Above=30\r\nDeadband=1\r\n");
    for (const float tture : {29.5f, 30.5f, 29.5f, 30.3f, 29.3f, 30.5f})
        judged(page(tture));
    expectCalls(1);
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Alarm: Tture 1 is 30.5, above 30"));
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

// Six failed reads in a row: the warning's condition began with the first
// and is not told again; the alarm's begins with the sixth, a notice of its own.
TEST_F(NotificationTest, SixFailedReadsSendTheWarningOnceAndTheAlarmAtTheSixth)
{
    start(kAlarmBelow60);
    w().eToMonitor->setText(QStringLiteral("127.0.0.1:%1/page.htm").arg(unusedLoopbackPort())); // refused at once
    for (int i = 0; i < 6; ++i) {
        w().buReadTtures->click();
        waitForRead();
    }
    ASSERT_EQ(w().AlarmIndex, 2);
    ASSERT_EQ(w().WarnIndex, 7);
    waitForAnswers(2);
    ASSERT_EQ(server.calls.size(), 2);
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Warning: Reads fail"));
    EXPECT_EQ(server.calls[1].summary, QStringLiteral("Alarm: 6 reads in a row failed"));
}

TEST_F(NotificationTest, NoServerOrAHangingServerLeavesTheReadsTimeUnchanged)
{
    auto timedAlarmRead = [this](const QByteArray& settings) {
        start(kAlarmBelow90 + settings);
        QElapsedTimer t;
        t.start();
        w().buReadTtures->click();
        waitForRead();
        w().notices()->flush(); // whatever is gathered goes inside the timed span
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
    const DesktopNotice alarm{QStringLiteral("Alarm"), QStringLiteral("a1\na2"), NoticeUrgency::Critical,
                              noticeKey(Severity::Alarm), true};
    const DesktopNotice warning{QStringLiteral("Warning"), QStringLiteral("w1"), NoticeUrgency::Normal,
                                noticeKey(Severity::Warning), true};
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

    struct Case {
        int entries;
        int length;
        QString first; // the first line as the notice shows it
        QString last;
    };
    const QString full(kNoticeLineLength, QLatin1Char('x'));
    const QString cut = QString(kNoticeLineLength - 3, QLatin1Char('x')) + QStringLiteral("...");
    const Case cases[] = {
        {kNoticeLines + 5, 1000, cut, QStringLiteral("(and 5 more)")},
        {kNoticeLines + 1, kNoticeLineLength + 1, cut, QStringLiteral("(and 1 more)")},
        {kNoticeLines, kNoticeLineLength, full, full}, // exactly at both limits: nothing cut, nothing added
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries of " + std::to_string(c.length));
        const QStringList entries(c.entries, QString(c.length, QLatin1Char('x')));
        const QStringList lines = noticesFor(entries, {}, {})[0].body.split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), std::min(c.entries, kNoticeLines + 1));
        EXPECT_EQ(lines.first(), c.first);
        EXPECT_EQ(lines.last(), c.last);
    }
}

// A cold site read ten times: one notice; a reminder 60 minutes after it and
// the next 120 minutes later, each in place of the last; two warm readings
// give one "back to normal" in the same place.
TEST_F(NotificationTest, ColdSiteNotifiesOnceRemindsAndTellsBackToNormalInOnePlace)
{
    server.capabilities << QStringLiteral("actions");
    start({});
    for (int i = 0; i < 10; ++i)
        judged(page(51.2f));
    expectCalls(1);
    const uint id = server.calls[0].id;
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Alarm: Tture 1 is 51.2, below 58"));
    EXPECT_EQ(server.calls[0].body, pageAddress() + QStringLiteral("\nsince 09:07:00"));
    EXPECT_EQ(server.calls[0].urgency, 2);
    EXPECT_EQ(server.calls[0].replaces, 0u);
    EXPECT_EQ(server.calls[0].actions, (QStringList{QStringLiteral("acknowledge"), QStringLiteral("Acknowledge")}));

    minutesPass(60 - 18 - 1);
    expectCalls(1);
    minutesPass(1);
    expectCalls(2);
    minutesPass(119);
    expectCalls(2);
    minutesPass(1);
    expectCalls(3);
    for (int i : {1, 2}) {
        EXPECT_EQ(server.calls[i].replaces, id);
        EXPECT_EQ(server.calls[i].summary, QStringLiteral("Still: Tture 1 is 51.2, below 58"));
        EXPECT_EQ(server.calls[i].urgency, 2);
    }
    EXPECT_EQ(server.calls[2].body, pageAddress() + QStringLiteral("\nsince 09:07:00 (3 h ago), not acknowledged"));

    judged(page(61.0f));
    judged(page(61.0f));
    expectCalls(4);
    EXPECT_EQ(server.calls[3].summary, QStringLiteral("Back to normal: Tture 1 is 61.0"));
    EXPECT_EQ(server.calls[3].urgency, 1);
    EXPECT_EQ(server.calls[3].replaces, id);
    EXPECT_TRUE(server.calls[3].actions.isEmpty());
    EXPECT_TRUE(server.closed.isEmpty());
}

// "Acknowledge" chosen on the notice does what the button does: the log stops
// flashing, the bubble goes, reminders stop until the condition ends; a new
// beginning is news again.
TEST_F(NotificationTest, AcknowledgeOnTheNoticeAcknowledgesAndSilencesUntilTheEnd)
{
    server.capabilities << QStringLiteral("actions");
    start({});
    judged(page(51.2f));
    expectCalls(1);
    ASSERT_TRUE(w().AlarmPending);
    server.invokeAction(bus, server.calls[0].id + 100, QStringLiteral("acknowledge")); // not ours
    server.invokeAction(bus, server.calls[0].id, QStringLiteral("acknowledge"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w().AlarmPending; }, 10000));
    EXPECT_FALSE(w().conditions().holdsUnacknowledged(Severity::Alarm));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.closed.contains(server.calls[0].id); }, 10000));

    for (int i = 0; i < 5; ++i) {
        judged(page(51.2f), 60);
        minutesPass(1);
    }
    expectCalls(1);

    judged(page(61.0f));
    judged(page(61.0f));
    judged(page(50.0f));
    expectCalls(3);
    EXPECT_EQ(server.calls[1].summary, QStringLiteral("Back to normal: Tture 1 is 61.0"));
    EXPECT_EQ(server.calls[2].summary, QStringLiteral("Alarm: Tture 1 is 50.0, below 58"));
    // The button, too, closes the condition's bubble.
    w().buAckAlar->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.closed.contains(server.calls[2].id); }, 10000));
}

// Reads that fail: one notice at the first, one alarm at the sixth, one
// "back to normal" when they work again, and the warning's bubble goes with it.
TEST_F(NotificationTest, FailedReadsNotifyAtTheFirstTheSixthAndWhenReadsWorkAgain)
{
    start({});
    for (std::uint32_t n = 1; n <= 10; ++n)
        judged(failedRead(n));
    expectCalls(2);
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Warning: Reads fail"));
    EXPECT_EQ(server.calls[0].urgency, 1);
    EXPECT_TRUE(server.calls[0].actions.isEmpty()) << "the server offers no actions";
    EXPECT_EQ(server.calls[1].summary, QStringLiteral("Alarm: 6 reads in a row failed"));
    EXPECT_EQ(server.calls[1].urgency, 2);
    judged(page(61.0f));
    judged(failedRead(1));
    judged(page(61.0f));
    expectCalls(2);
    judged(page(61.0f));
    expectCalls(3);
    EXPECT_EQ(server.calls[2].summary, QStringLiteral("Back to normal: Reads work again"));
    EXPECT_EQ(server.calls[2].replaces, server.calls[1].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.closed.contains(server.calls[0].id); }, 10000));
}

// Each kind can be turned off, and the reminders' pace comes from the settings.
TEST_F(NotificationTest, SettingsTurnKindsOffAndSetTheRemindersPace)
{
    start("[Notifications]\r\nAlarms=0\r\n");
    for (int i = 0; i < 3; ++i)
        judged(page(51.2f));
    minutesPass(120);
    judged(failedRead(1));
    expectCalls(1);
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Warning: Reads fail"));
    endWatcher();

    struct Case {
        QByteArray setting;
        QList<int> remindedAfter; // minutes after the beginning, over 8 hours
    };
    const Case cases[] = {
        {"", {60, 180, 420}},
        {"[Notifications]\r\nRemindMinutes=15\r\n", {15, 45, 105, 225, 465}},
        {"[Notifications]\r\nRemindMinutes=0\r\n", {}},
    };
    for (const Case& c : cases) {
        server.calls.clear();
        start(c.setting);
        judged(page(51.2f));
        expectCalls(1);
        QList<int> reminded;
        const QDateTime began = clockNow;
        QObject::connect(&w().site(), &WatchedSite::conditionChanged, &w(), [&](const ConditionChange& change) {
            if (change.type == ConditionChange::Reminder)
                reminded << static_cast<int>(began.secsTo(clockNow) / 60);
        });
        minutesPass(8 * 60);
        // Reminders made while the last one is on its way go as one, the latest.
        if (reminded.isEmpty()) {
            expectCalls(1);
        } else {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return server.calls.size() > 1
                        && server.calls.last().body.contains(QStringLiteral("(%1 h").arg(reminded.last() / 60));
                },
                10000))
                << c.setting.toStdString();
            EXPECT_EQ(server.calls.last().summary, QStringLiteral("Still: Tture 1 is 51.2, below 58"));
            EXPECT_EQ(server.calls.last().replaces, server.calls[0].id);
        }
        EXPECT_EQ(reminded, c.remindedAfter) << c.setting.toStdString();
        endWatcher();
    }
}

// Nothing goes on the bus until there is something to tell: the program,
// started as the operator starts it, is on the bus only once its first read
// raised an alarm.
TEST_F(NotificationTest, TheProgramJoinsTheBusAtItsFirstNoticeNotAtStart)
{
    const auto names = [&] { return bus.interface()->registeredServiceNames().value(); };
    const QStringList before = names();
    site.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine(QDateTime::currentDateTime()), "51.2  20.0")));
    test::writeFile(dir->file("KX53ini.txt"),
                    "[Time Zone]\r\nDiff=0\r\n[Watch]\r\nTemperature=58\r\n"
                    "[IP Settings]\r\nPort=80\r\nToMonitor="
                        + site.address(QStringLiteral("/page.htm")).toUtf8() + "\r\n");
    QProcess program;
    program.setWorkingDirectory(dir->path());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KX53_PROGRAM), {QStringLiteral("--start")});
    ASSERT_TRUE(program.waitForStarted(10000));
    // The request arrives once the window is up and its first read under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.connectionCount() == 1; }, 60000));
    EXPECT_EQ(names(), before) << "on the bus before anything was to be told";
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.calls.size() == 1; }, 60000));
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Alarm: Tture 1 is 51.2, below 58"));
    EXPECT_EQ(names().size(), before.size() + 1);
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(30000));
}

// The notice says what the rule judges by: once the operator has changed the
// threshold or the watched sensor, the next read rewrites the bubble in place,
// in the words it had. A temperature that moves a little rewrites nothing,
// and a bubble dismissed or acknowledged does not come back for a change
// (a reminder is news again).
TEST_F(NotificationTest, AThresholdOrSensorChangeRewritesTheBubbleInPlace)
{
    const auto setThreshold = [this](int below) {
        w().udAlarmBelow->setPosition(below);
        w().udAlarmBelowClick();
    };
    const auto watchSensor = [this](int sensor) {
        w().udWatch->setPosition(sensor);
        w().udWatchClick();
    };
    start({});
    judged(page(51.2f));
    ASSERT_NO_FATAL_FAILURE(expectCalls(1));
    const uint id = server.calls[0].id;
    judged(page(50.9f));
    ASSERT_NO_FATAL_FAILURE(expectCalls(1));

    setThreshold(60);
    judged(page(50.9f));
    ASSERT_NO_FATAL_FAILURE(expectCalls(2));
    EXPECT_EQ(server.calls[1].summary, QStringLiteral("Alarm: Tture 1 is 50.9, below 60"));
    EXPECT_EQ(server.calls[1].replaces, id);
    EXPECT_EQ(server.calls[1].body, server.calls[0].body) << "the same condition, since its beginning";
    EXPECT_EQ(server.calls[1].urgency, 2);
    setThreshold(70);
    watchSensor(2); // the pages' sensor 2 reads 69.2
    judged(page(50.9f));
    ASSERT_NO_FATAL_FAILURE(expectCalls(3));
    EXPECT_EQ(server.calls[2].summary, QStringLiteral("Alarm: Tture 2 is 69.2, below 70"));
    EXPECT_EQ(server.calls[2].replaces, id);
    EXPECT_TRUE(server.closed.isEmpty());

    const QString key = noticeKey(ConditionKind::Threshold);
    server.notificationClosed(bus, id, 2); // dismissed by the operator
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w().notifier()->showing(key); }, 10000));
    setThreshold(71);
    judged(page(50.9f));
    ASSERT_NO_FATAL_FAILURE(expectCalls(3));
    minutesPass(60);
    ASSERT_NO_FATAL_FAILURE(expectCalls(4));
    EXPECT_EQ(server.calls[3].summary, QStringLiteral("Still: Tture 2 is 69.2, below 71"));
    EXPECT_EQ(server.calls[3].replaces, 0u);
    const uint reminded = server.calls[3].id;
    watchSensor(1);
    judged(page(50.0f));
    ASSERT_NO_FATAL_FAILURE(expectCalls(5));
    EXPECT_EQ(server.calls[4].summary, QStringLiteral("Still: Tture 1 is 50.0, below 71"));
    EXPECT_EQ(server.calls[4].replaces, reminded);

    w().buAckAlar->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.closed.contains(reminded); }, 10000));
    setThreshold(72);
    judged(page(50.0f));
    ASSERT_NO_FATAL_FAILURE(expectCalls(5));
}

// A change to a condition whose notice was never shown (alarm notices were
// off when it began) shows nothing, even as the program's first notice, sent
// before the server has said what it can do.
TEST_F(NotificationTest, AChangeToAConditionNeverShownShowsNothingAtTheFirstNotice)
{
    start("[Notifications]\r\nAlarms=0\r\n");
    judged(page(51.2f));
    ASSERT_FALSE(w().notifier()->busTried());
    w().applyNotificationSettings(NotificationSettings{});
    w().udAlarmBelow->setPosition(60);
    w().udAlarmBelowClick();
    judged(page(50.9f));
    // A notice that must go: once it has arrived, anything sent before it has.
    judged(failedRead(1));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !server.calls.isEmpty() && server.calls.last().summary.startsWith(QStringLiteral("Warning: ")); },
        10000));
    ASSERT_EQ(server.calls.size(), 1) << server.calls[0].summary.toStdString();
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Warning: Reads fail"));
}

// Text from the page or the site's address reaches a notice's body escaped,
// since servers may read it as markup, and bounded however long it was; the
// summaries are in our own words.
TEST_F(NotificationTest, ConditionNoticesQuoteThePageAndTheAddressAsBoundedText)
{
    server.capabilities << QStringLiteral("actions");
    start({});
    const QString address = pages.address(QStringLiteral("/<b>page</b>.htm?a=1&b=2"));
    const QString addressText = address.toHtmlEscaped();
    ASSERT_TRUE(addressText.contains(QStringLiteral("&lt;b&gt;page&lt;/b&gt;.htm?a=1&amp;b=2")));
    const auto read = [&](const QByteArray& dateTimeLine, const char* ttures) {
        clockNow = clockNow.addSecs(120);
        pages.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine, ttures)));
        w().eToMonitor->setText(address);
        w().ReadRemoteSite();
        waitForRead();
    };
    // A date-time line of markup, far longer than a quote: every field of it
    // is warned about, and the clock cannot be judged.
    read("<i>Day</i> & 'x' " + QByteArray(5000, '<'), "51.2  69.2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.calls.size() >= 2; }, 10000));
    minutesPass(60);
    read(dateTimeLine(clockNow), "61.0  69.2");
    read(dateTimeLine(clockNow), "61.0  69.2");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::count_if(server.calls.cbegin(), server.calls.cend(),
                                 [](const auto& c) { return c.summary.startsWith(QStringLiteral("Back to normal: ")); })
                >= 2;
        },
        10000));
    bool pageQuoted = false;
    for (const auto& call : server.calls) {
        SCOPED_TRACE(call.summary.toStdString());
        for (const QString& bad : {QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("& ")})
            EXPECT_FALSE(call.body.contains(bad)) << call.body.left(300).toStdString();
        EXPECT_TRUE(call.body.contains(addressText)) << call.body.left(300).toStdString();
        EXPECT_FALSE(call.summary.contains(QLatin1Char('<')));
        EXPECT_LT(call.body.size(), 3000);
        pageQuoted = pageQuoted || call.body.contains(QStringLiteral("&lt;i&gt;Day&lt;/i&gt; &amp; "));
    }
    EXPECT_TRUE(pageQuoted) << "no notice quoted the page's warning";
}

// "Acknowledge" pressed while the notice's Notify is still on its way: the
// close waits for the notice's id and is made once the server gives it.
TEST_F(NotificationTest, ACloseAskedForWhileTheNoticeIsOnTheBusIsMadeWhenItArrives)
{
    server.holdReplies = true;
    start({});
    judged(page(51.2f));
    ASSERT_NO_FATAL_FAILURE(expectCalls(1));
    w().buAckAlar->click();
    // A notice sent after the acknowledgement reaches the server after any
    // close sent before it.
    w().Button1->click();
    ASSERT_NO_FATAL_FAILURE(expectCalls(2));
    EXPECT_TRUE(server.closed.isEmpty()) << "no id to close yet";
    server.releaseReplies(bus);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.closed.contains(server.calls[0].id); }, 10000));
    EXPECT_EQ(server.calls.size(), 2);
}

// With the alarms' notices off, reads that fail still tell their warning and
// its end, also when they failed long enough for the alarm that is not told.
TEST_F(NotificationTest, WithAlarmNoticesOffTheFailedReadsWarningStillEnds)
{
    start("[Notifications]\r\nAlarms=0\r\n");
    judged(failedRead(7));
    ASSERT_NO_FATAL_FAILURE(expectCalls(1));
    EXPECT_EQ(server.calls[0].summary, QStringLiteral("Warning: Reads fail"));
    judged(page(61.0f));
    judged(page(61.0f));
    // No alarm's notice tells the end here, so the warning's own does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.calls.size() == 2; }, 10000)) << "the warning's bubble stayed";
    EXPECT_EQ(server.calls[1].replaces, server.calls[0].id);
    EXPECT_EQ(server.calls[1].summary, QStringLiteral("Back to normal: Reads work again"));
}

// The program takes its bubbles with it when it ends, asked to end from
// outside as a session's end does: every bubble is closed before the program
// lets go of the bus, also those whose ids the server gives only while the
// program ends (here: once it has closed the first). A server that never
// answers holds the end a bounded moment, far less than the bus's 25 s
// timeout, and the bubbles whose ids are known are closed all the same.
TEST_F(NotificationTest, TheProgramClosesItsBubblesAsItEnds)
{
    enum class Server { Answers, GivesIdsOnlyAtTheEnd, AnswersOneHangsTheRest, Hangs };
    for (const Server kind :
         {Server::Answers, Server::GivesIdsOnlyAtTheEnd, Server::AnswersOneHangsTheRest, Server::Hangs}) {
        SCOPED_TRACE(int(kind));
        server.calls.clear();
        server.closed.clear();
        server.holdReplies = kind != Server::Answers;
        server.answerFirst = kind == Server::GivesIdsOnlyAtTheEnd || kind == Server::AnswersOneHangsTheRest ? 1 : 0;
        server.releaseOnClose = kind == Server::GivesIdsOnlyAtTheEnd;
        // Cold, and a date-time that cannot be read: an alarm and a warning
        // of the page, each with a bubble of its own.
        site.enqueue(Reply::http(200, "OK", statusPage("no date here", "51.2  20.0")));
        test::writeFile(dir->file("KX53ini.txt"),
                        "[Time Zone]\r\nDiff=0\r\n[Watch]\r\nTemperature=58\r\n"
                        "[IP Settings]\r\nPort=80\r\nToMonitor="
                            + site.address(QStringLiteral("/page.htm")).toUtf8() + "\r\n");
        QProcess program;
        program.setWorkingDirectory(dir->path());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(KX53_PROGRAM), {QStringLiteral("--start")});
        ASSERT_TRUE(program.waitForStarted(10000));
        const auto told = [&](const QString& summary) {
            return std::any_of(server.calls.cbegin(), server.calls.cend(),
                               [&](const auto& c) { return c.summary.startsWith(summary); });
        };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return told(QStringLiteral("Alarm: Tture 1 is 51.2")) && told(QStringLiteral("Warning: ")); },
            60000));
        QElapsedTimer ending;
        ending.start();
        program.terminate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 60000));
        const qint64 endMs = ending.elapsed();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        if (kind == Server::Hangs || kind == Server::AnswersOneHangsTheRest) {
            EXPECT_LT(endMs, 10000) << "the end waited on the bus";
            server.holdReplies = false;
        }
        if (kind == Server::Hangs) {
            EXPECT_TRUE(server.closed.isEmpty()) << "no id was known";
            continue;
        }
        if (kind == Server::AnswersOneHangsTheRest) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return server.closed.contains(server.calls[0].id); }, 10000))
                << "the bubble whose id was known stayed";
            continue;
        }
        for (const auto& call : server.calls)
            EXPECT_TRUE(QTest::qWaitFor([&] { return server.closed.contains(call.id); }, 10000))
                << call.summary.toStdString() << ": the bubble stayed after the program had gone";
    }
}
