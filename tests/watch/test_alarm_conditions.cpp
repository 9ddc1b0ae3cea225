// SPDX-License-Identifier: GPL-3.0-or-later
// The conditions behind the log entries, read by read, with the clock in the
// test's hand.
#include "watch/AlarmConditions.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace kx53;

namespace {

const QString kSite = QStringLiteral("site.example/page.htm");

class AlarmConditionsTest : public ::testing::Test {
protected:
    AlarmConditionsTest()
    {
        QObject::connect(&conditions, &AlarmConditions::changed,
                         [this](const ConditionChange& c) { changes.append(c); });
    }

    // A warning the next read raises, in its own words.
    void warningRaised(const QString& text) { queued << text; }
    // A read the rules judged, `minutes` after the last one.
    void read(ReadOutcome o, int minutes = 2)
    {
        if (!queued.isEmpty()) {
            o.entries.clear();
            for (const QString& text : std::exchange(queued, {}))
                o.entries.append({LogEntry::Warning, text, {}});
        }
        now = now.addSecs(minutes * 60);
        o.startedAt = now;
        o.endedAt = now;
        o.watchChannel = 1;
        o.alarmBelow = 58;
        conditions.judge(o, kSite);
    }
    static ReadOutcome page(float tture1, bool clockAlarm = false, int warnings = 0)
    {
        ReadOutcome o;
        o.completed = true;
        o.reading = Reading{};
        o.reading->ttures.fill(kNoReading);
        o.reading->ttures[1] = tture1;
        o.reading->ttures[2] = 20.0f;
        o.thresholdAlarm = tture1 < 58.0f;
        o.clockAlarm = clockAlarm;
        o.clockOffsetSeconds = clockAlarm ? 3.0 * 3600 : 10.0;
        for (int i = 0; i < warnings; ++i)
            o.entries.append({LogEntry::Warning, QStringLiteral("warning %1").arg(i + 1), {}});
        return o;
    }
    static ReadOutcome cold() { return page(51.2f); }
    static ReadOutcome warm() { return page(61.0f); }
    static ReadOutcome failedRead(std::uint32_t failCount)
    {
        ReadOutcome o;
        o.failCount = failCount;
        o.failedReadsAlarm = failCount > 5;
        return o;
    }
    // Moves the clock on and lets the reminders due by then go.
    void after(int minutes)
    {
        now = now.addSecs(qint64(minutes) * 60);
        conditions.checkReminders();
    }
    // The changes so far as "Began Threshold: Tture 1 is 51.2, below 58", for a readable diff.
    QStringList told() const
    {
        static const char* types[] = {"Began", "Reminder", "Ended", "Acknowledged", "Updated"};
        static const char* kinds[] = {"Threshold", "Clock", "FailedReads", "ReadsFailing", "PageWarnings"};
        QStringList out;
        for (const ConditionChange& c : changes) {
            const Condition& k = c.condition;
            const QString& detail = c.type == ConditionChange::Ended ? k.clearDetail : k.detail;
            out << QStringLiteral("%1 %2: %3")
                       .arg(QLatin1String(types[c.type]), QLatin1String(kinds[static_cast<int>(k.kind)]), detail);
        }
        return out;
    }
    QStringList toldOfType(ConditionChange::Type type) const
    {
        QStringList out;
        const QStringList all = told();
        for (qsizetype i = 0; i < changes.size(); ++i)
            if (changes[i].type == type)
                out << all[i];
        return out;
    }

    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(3, 0));
    AlarmConditions conditions{ConditionOptions{[this] { return now; }, 1}};
    QList<ConditionChange> changes;
    QStringList queued;
};

} // namespace

TEST_F(AlarmConditionsTest, ColdSiteBeginsOnceRemindsAtSixtyThenOneHundredTwentyMoreAndEndsAfterTwoWarmReads)
{
    for (int i = 0; i < 10; ++i)
        read(cold());
    EXPECT_EQ(told(), QStringList{QStringLiteral("Began Threshold: Tture 1 is 51.2, below 58")});
    // Ten reads two minutes apart put the first one 9 * 2 = 18 minutes back.
    EXPECT_EQ(conditions.holding().first().since, now.addSecs(-18 * 60)) << "since the first cold read";

    // Reminders by the clock from the beginning: 60, then 120, 240, and 240 again.
    const QDateTime began = conditions.holding().first().since;
    QList<qint64> remindedAt;
    QObject::connect(&conditions, &AlarmConditions::changed, [&](const ConditionChange& c) {
        if (c.type == ConditionChange::Reminder)
            remindedAt << began.secsTo(now) / 60;
    });
    // Starts at 18 because the reads used up that much; the last pass brings the clock to exactly
    // 660 minutes, where the fourth reminder is due.
    for (int minute = 18; minute < 11 * 60; ++minute)
        after(1);
    EXPECT_EQ(remindedAt, (QList<qint64>{60, 180, 420, 660}));

    read(warm());
    EXPECT_TRUE(toldOfType(ConditionChange::Ended).isEmpty()) << "one warm read does not end it";
    read(warm());
    EXPECT_EQ(toldOfType(ConditionChange::Ended), QStringList{QStringLiteral("Ended Threshold: Tture 1 is 61.0")});
    EXPECT_TRUE(conditions.holding().isEmpty());
    EXPECT_FALSE(conditions.reminderTimer()->isActive()) << "nothing left to remind of";
}

TEST_F(AlarmConditionsTest, FlappingSiteStaysOneCondition)
{
    // Even reads are cold and odd ones warm, so two warm reads never come in a row. The 38 minutes
    // from first to last stay short of the first reminder.
    for (int i = 0; i < 20; ++i)
        read(i % 2 ? warm() : cold());
    EXPECT_EQ(told(), QStringList{QStringLiteral("Began Threshold: Tture 1 is 51.2, below 58")});
    // The last read was warm, yet `detail` keeps the cold value; the warm one goes to
    // `clearDetail`, ready for the end.
    EXPECT_EQ(conditions.holding().first().detail, QStringLiteral("Tture 1 is 51.2, below 58"));
    EXPECT_EQ(conditions.holding().first().clearDetail, QStringLiteral("Tture 1 is 61.0"));
}

// Acknowledged by its rule's name, as a message names it: every sensor the
// rule holds for, nothing of another rule; a name no rule has is refused.
TEST_F(AlarmConditionsTest, AcknowledgingARuleByNameTakesEverySensorOfItAndNoOtherRule)
{
    ReadOutcome o = cold();
    for (int sensor : {1, 2})
        o.ruleConditions.append({RuleKind::SensorBelow, sensor, true, true, now, 10.0, 30.0, QStringLiteral("cold")});
    o.ruleConditions.append({RuleKind::Fall, 1, true, true, now, 9.0, 5.0, QStringLiteral("falling")});
    read(o);
    ASSERT_EQ(conditions.holding().size(), 4);

    EXPECT_FALSE(conditions.acknowledge(QStringLiteral("sensor")));
    EXPECT_FALSE(conditions.acknowledge(QStringLiteral("Sensor_Below")));
    EXPECT_TRUE(conditions.acknowledge(QStringLiteral("stale"))) << "a rule that holds nothing now is still a rule";
    EXPECT_TRUE(toldOfType(ConditionChange::Acknowledged).isEmpty());

    EXPECT_TRUE(conditions.acknowledge(QStringLiteral("sensor_below")));
    QList<std::pair<QString, bool>> state;
    for (const Condition& c : conditions.holding())
        state.append({c.rule + QString::number(c.sensor.value_or(0)), c.acknowledged});
    EXPECT_EQ(state,
              (QList<std::pair<QString, bool>>{{QStringLiteral("threshold1"), false},
                                               {QStringLiteral("sensor_below1"), true},
                                               {QStringLiteral("sensor_below2"), true},
                                               {QStringLiteral("fall1"), false}}));
    EXPECT_EQ(toldOfType(ConditionChange::Acknowledged).size(), 2);
    EXPECT_TRUE(conditions.acknowledge(QStringLiteral("sensor_below")));
    EXPECT_EQ(toldOfType(ConditionChange::Acknowledged).size(), 2) << "told once";
}

// Acknowledged, a condition reminds no more; once it has ended, the next
// beginning is news again and reminds again.
TEST_F(AlarmConditionsTest, AcknowledgingStopsRemindersUntilTheConditionEnds)
{
    read(cold());
    after(30);
    conditions.acknowledge(Severity::Warning);
    EXPECT_TRUE(conditions.holdsUnacknowledged(Severity::Alarm)) << "a warning's acknowledgement is not an alarm's";
    conditions.acknowledge(Severity::Alarm);
    EXPECT_FALSE(conditions.holdsUnacknowledged(Severity::Alarm));
    EXPECT_TRUE(conditions.holds(Severity::Alarm));
    for (int i = 0; i < 10; ++i) {
        read(cold(), 30);
        conditions.checkReminders();
    }
    EXPECT_EQ(told(),
              (QStringList{QStringLiteral("Began Threshold: Tture 1 is 51.2, below 58"),
                           QStringLiteral("Acknowledged Threshold: Tture 1 is 51.2, below 58")}));

    read(warm());
    read(warm());
    read(cold());
    after(60);
    EXPECT_EQ(told().mid(2),
              (QStringList{QStringLiteral("Ended Threshold: Tture 1 is 61.0"),
                           QStringLiteral("Began Threshold: Tture 1 is 51.2, below 58"),
                           QStringLiteral("Reminder Threshold: Tture 1 is 51.2, below 58")}));
}

// Reads that fail: a warning at the first, the alarm at the sixth, and one end
// told for both once two reads arrive. A single read that arrives between
// failures ends neither, and a failed read says nothing about the temperature.
TEST_F(AlarmConditionsTest, FailedReadsBeginAtTheFirstAndTheSixthAndEndTogether)
{
    read(cold());
    warningRaised(QStringLiteral("Failed : 404 Not Found"));
    read(failedRead(1));
    for (std::uint32_t n = 2; n <= 8; ++n)
        read(failedRead(n));
    read(cold());
    read(failedRead(1));
    for (std::uint32_t n = 2; n <= 4; ++n)
        read(failedRead(n));
    EXPECT_EQ(told(),
              (QStringList{QStringLiteral("Began Threshold: Tture 1 is 51.2, below 58"),
                           QStringLiteral("Began ReadsFailing: Failed : 404 Not Found"),
                           QStringLiteral("Began FailedReads: 6 reads in a row failed")}));
    read(warm());
    read(warm());
    EXPECT_EQ(told().mid(3),
              (QStringList{QStringLiteral("Ended Threshold: Tture 1 is 61.0"),
                           QStringLiteral("Ended FailedReads: Reads work again"),
                           QStringLiteral("Ended ReadsFailing: Reads work again")}));
    EXPECT_FALSE(changes[4].toldByAlarm);
    EXPECT_TRUE(changes[5].toldByAlarm) << "the alarm's end says it for the warning";

    // Without the alarm, the warning's end is its own news.
    read(failedRead(1));
    read(warm());
    read(warm());
    ASSERT_EQ(changes.size(), 8);
    EXPECT_EQ(changes[7].type, ConditionChange::Ended);
    EXPECT_FALSE(changes[7].toldByAlarm);
}

TEST_F(AlarmConditionsTest, ClockAndPageWarningsAreConditionsOfTheirOwn)
{
    warningRaised(QStringLiteral("Warning: <b>Day</b> not converted"));
    warningRaised(QStringLiteral("Warning: date not composed"));
    read(page(61.0f, true, 2));
    read(page(61.0f, true));
    read(page(61.0f));
    read(page(61.0f));
    EXPECT_EQ(told(),
              (QStringList{
                  QStringLiteral("Began Clock: The site's clock is 3.0 h ahead of ours"),
                  QStringLiteral("Began PageWarnings: Warning: <b>Day</b> not converted (and 1 more)"),
                  QStringLiteral("Ended PageWarnings: The page reads without warnings"),
                  QStringLiteral("Ended Clock: The site's clock agrees with ours"),
              }));
    EXPECT_EQ(severityOf(ConditionKind::Clock), Severity::Alarm);
    EXPECT_EQ(severityOf(ConditionKind::PageWarnings), Severity::Warning);
}

// Reads that fail say nothing of the page: a page-warnings condition that
// holds when the site goes down neither ends nor is told again during the
// outage; it ends after the pages that come back without warnings.
TEST_F(AlarmConditionsTest, PageWarningsHoldThroughAnOutage)
{
    warningRaised(QStringLiteral("Error in EncodeTime. wHr/wMi/wSe= 24 5 0"));
    read(page(61.0f, false, 1));
    for (std::uint32_t n = 1; n <= 8; ++n)
        read(failedRead(n));
    EXPECT_EQ(toldOfType(ConditionChange::Ended), QStringList{});
    read(page(61.0f));
    EXPECT_EQ(toldOfType(ConditionChange::Ended), QStringList{});
    read(page(61.0f));
    EXPECT_TRUE(toldOfType(ConditionChange::Ended)
                    .contains(QStringLiteral("Ended PageWarnings: The page reads without warnings")))
        << told().join(u'|').toStdString();
    EXPECT_EQ(toldOfType(ConditionChange::Began)
                  .count(QStringLiteral("Began PageWarnings: Error in EncodeTime. wHr/wMi/wSe= 24 5 0")),
              1);
}

TEST_F(AlarmConditionsTest, WarningsDoNotRemindAndRemindMinutesZeroNeverReminds)
{
    conditions.setRemindMinutes(0);
    read(cold());
    read(failedRead(1));
    after(24 * 60);
    EXPECT_TRUE(toldOfType(ConditionChange::Reminder).isEmpty());
    EXPECT_FALSE(conditions.reminderTimer()->isActive());

    conditions.setRemindMinutes(15);
    // Two warm reads end what was held under the zero setting, so the reminders counted below
    // belong to one condition begun under 15 minutes.
    read(warm());
    read(warm());
    read(cold());
    // Eight hours is 480 minutes: the fifth reminder at 465 fits, the sixth would come at 705.
    for (int minute = 0; minute < 8 * 60; ++minute)
        after(1);
    // 15, 30, 60, 120, 240 (the cap), 240: at 15, 45, 105, 225, 465 minutes.
    EXPECT_EQ(toldOfType(ConditionChange::Reminder).size(), 5);
}

// The reminder timer fires by itself: its wait is the clock's time to the
// next reminder over the divisor, so a clock that runs 60 times as fast and
// a divisor of 60 make an hour pass in a minute.
TEST(AlarmConditionsTimer, ReminderArrivesFromTheTimerWhenTheClockReachesIt)
{
    QDateTime now(QDate(2026, 3, 1), QTime(3, 0));
    AlarmConditions conditions(ConditionOptions{[&now] { return now; }, 1000});
    QSignalSpy spy(&conditions, &AlarmConditions::changed);
    ReadOutcome o;
    o.completed = true;
    o.reading = Reading{};
    o.thresholdAlarm = true;
    o.watchChannel = 1;
    o.endedAt = now;
    conditions.judge(o, kSite);
    ASSERT_EQ(spy.size(), 1);
    ASSERT_TRUE(conditions.reminderTimer()->isActive());
    EXPECT_LE(conditions.reminderTimer()->interval(), 60) << "at most a minute of the clock's time, over 1000";
    now = now.addSecs(61 * 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.size() == 2; }, 10000)) << spy.size();
    EXPECT_EQ(spy.last().first().value<ConditionChange>().type, ConditionChange::Reminder);
}

// A machine woken from sleep, or a clock set forward, finds a reminder long
// due: it sends one, not one for every gap it slept through nor a second soon
// after, and the next comes a whole gap after it. A clock set back holds no
// reminder back by the hours it went back: the wait that was left is kept.
TEST_F(AlarmConditionsTest, AfterASleepOrAClockJumpOneReminderThenTheNextAWholeGapLater)
{
    struct Case {
        const char* what;
        int minutesBefore; // from the beginning to the jump
        int jumpMinutes;
        QList<qint64> remindedAfter; // minutes after the jump, over six hours
    };
    const Case cases[] = {
        {"forward ten hours", 10, 10 * 60, {0, 120, 360}},
        {"forward to just before the rhythm's next", 10, 165, {0, 120, 360}},
        {"forward within the first wait", 10, 30, {20, 140}},
        {"back five hours", 30, -5 * 60, {30, 150}},
        {"back a day after a reminder", 70, -24 * 60, {110, 350}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AlarmConditions fresh{ConditionOptions{[this] { return now; }, 1}};
        QList<qint64> reminded;
        QDateTime landed;
        QObject::connect(&fresh, &AlarmConditions::changed, [&](const ConditionChange& change) {
            if (change.type == ConditionChange::Reminder && landed.isValid())
                reminded << landed.secsTo(now) / 60;
        });
        ReadOutcome o = cold();
        o.endedAt = now;
        o.watchChannel = 1;
        o.alarmBelow = 58;
        fresh.judge(o, kSite);
        for (int minute = 0; minute < c.minutesBefore; ++minute) {
            now = now.addSecs(60);
            fresh.checkReminders();
        }
        now = now.addSecs(qint64(c.jumpMinutes) * 60);
        landed = now;
        fresh.checkReminders();
        for (int minute = 0; minute < 6 * 60; ++minute) {
            now = now.addSecs(60);
            fresh.checkReminders();
        }
        EXPECT_EQ(reminded, c.remindedAfter);
    }
}

// The threshold's detail names the watched sensor and the threshold: a read
// that keeps the condition under another of either tells it (the notice
// follows), one whose figures alone moved does not.
TEST_F(AlarmConditionsTest, AThresholdOrSensorChangeWhileColdIsToldOnceAtTheNextRead)
{
    const auto judged = [this](int channel, int below, float t1, float t2) {
        ReadOutcome o = page(t1);
        o.reading->ttures[2] = t2;
        now = now.addSecs(120);
        o.endedAt = now;
        o.watchChannel = channel;
        o.alarmBelow = below;
        o.thresholdAlarm = o.reading->ttures[channel] < float(below);
        conditions.judge(o, kSite);
    };
    judged(1, 58, 51.2f, 20.0f);
    judged(1, 58, 50.8f, 20.0f);
    judged(1, 60, 50.8f, 20.0f);
    judged(1, 60, 50.1f, 20.0f);
    judged(2, 60, 50.1f, 20.0f);
    judged(2, 60, 61.0f, 65.0f); // no longer cold: counts to the end, tells nothing else
    judged(1, 70, 61.0f, 65.0f); // cold again under the new threshold
    EXPECT_EQ(told(),
              (QStringList{QStringLiteral("Began Threshold: Tture 1 is 51.2, below 58"),
                           QStringLiteral("Updated Threshold: Tture 1 is 50.8, below 60"),
                           QStringLiteral("Updated Threshold: Tture 2 is 20.0, below 60"),
                           QStringLiteral("Updated Threshold: Tture 1 is 61.0, below 70")}));
    ASSERT_EQ(conditions.holding().size(), 1);
    EXPECT_EQ(conditions.holding().first().clearReads, 0);
}
