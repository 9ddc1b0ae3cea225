// SPDX-License-Identifier: GPL-3.0-or-later
#include "interpret/AlarmRules.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <optional>

using namespace kx53;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// A reading as the page parser leaves it: sensors 3 to 7 have none.
Ttures parsed(float sensor1, float sensor2)
{
    Ttures t;
    t.fill(kNoReading);
    t[1] = sensor1;
    t[2] = sensor2;
    return t;
}

constexpr double kMinute = 1.0 / 1440.0;
constexpr double kMarch15th2009 = 39887.0;
const QString kDisagree = QStringLiteral(
    "Clocks disagree by > 48 mins. (Skyloupe program may have stopped running, or there may be a Daylight Savings "
    "time problem.)");

QString differBy(const char* hours)
{
    return q("(Further to previous:) Clocks differ by: ") + q(hours) + q(" hour(s)");
}

} // namespace

TEST(ThresholdRule, AlarmsStrictlyBelowAndNamesTheThreshold)
{
    struct Case {
        Ttures t;
        int channel;
        qint32 below;
        std::optional<const char*> alarm;
    };
    const Case cases[] = {
        {parsed(19.9f, 25), 1, 20, "Watched Tture is below 20"},
        {parsed(20.0f, 25), 1, 20, {}},
        {parsed(20.1f, 25), 1, 20, {}},
        {parsed(25, -7.5f), 2, -5, "Watched Tture is below -5"},
        {parsed(25, -5.0f), 2, -5, {}},
        {parsed(-7.5f, 25), 2, -5, {}}, // only the watched sensor counts
        {parsed(25, 25), 3, -30, "Watched Tture is below -30"},
        {parsed(25, 25), 7, -30, "Watched Tture is below -30"},
        {parsed(-100, -100), 0, 20, {}},
        {parsed(-100, -100), 8, 20, {}},
        {parsed(-100, -100), 255, 20, {}},
        {parsed(-100, -100), -1, 20, {}},
        {Ttures{}, 1, 1, "Watched Tture is below 1"}, // before the first parse every sensor reads 0
        // Exactness: the float just under 20 alarms, and a threshold that a
        // float cannot hold is still told apart from its nearest float.
        {parsed(std::nextafter(20.0f, 0.0f), 0), 1, 20, "Watched Tture is below 20"},
        {parsed(16777216.0f, 0), 1, 16777217, "Watched Tture is below 16777217"},
    };
    for (const auto& c : cases) {
        const auto got = thresholdAlarm(c.t, c.channel, c.below);
        const std::string label = "channel " + std::to_string(c.channel) + " below " + std::to_string(c.below);
        ASSERT_EQ(got.has_value(), c.alarm.has_value()) << label;
        if (got) {
            EXPECT_EQ(*got, q(*c.alarm)) << label;
        }
    }
}

// The clock rule's two steps as the watch takes them: the clock is read a
// second time, for the hours, only once the first step has alarmed.
QStringList clockAlarms(double firstNow, double remoteDateTime, float timeDiffDays,
                        const std::function<double()>& secondNow, QStringView decimalSeparator)
{
    if (!clocksDisagree(firstNow, remoteDateTime, timeDiffDays))
        return {};
    return {clocksDisagreeAlarm(), clocksDifferAlarm(secondNow(), remoteDateTime, timeDiffDays, decimalSeparator)};
}

TEST(ClockRule, FortyEightMinutesAreTolerated)
{
    const double remote = kMarch15th2009 + 14.0 / 24.0;
    int secondReads = 0;
    auto secondNow = [&](double now) {
        return [&secondReads, now] {
            ++secondReads;
            return now;
        };
    };

    EXPECT_TRUE(clockAlarms(remote + 47 * kMinute, remote, 0.0f, secondNow(remote + 47 * kMinute), u".").isEmpty());
    EXPECT_TRUE(clockAlarms(remote - 47 * kMinute, remote, 0.0f, secondNow(remote - 47 * kMinute), u".").isEmpty());
    EXPECT_EQ(secondReads, 0);

    EXPECT_EQ(clockAlarms(remote + 49 * kMinute, remote, 0.0f, secondNow(remote + 49 * kMinute), u"."),
              (QStringList{kDisagree, differBy("0.8")}));
    EXPECT_EQ(clockAlarms(remote - 49 * kMinute, remote, 0.0f, secondNow(remote - 49 * kMinute), u","),
              (QStringList{kDisagree, differBy("0,8")}));
    EXPECT_EQ(secondReads, 2);

    // Exactly 48 minutes, on values that hold 1/30 without rounding.
    EXPECT_TRUE(clockAlarms(1.0 / 30.0, 0.0, 0.0f, secondNow(0), u".").isEmpty());
    EXPECT_EQ(clockAlarms(std::nextafter(1.0 / 30.0, 1.0), 0.0, 0.0f, secondNow(1.0 / 30.0), u".").size(), 2);
}

TEST(ClockRule, TimeDifferenceIsAllowedFor)
{
    // The watched site reports 17:00 while the local clock reads 12:00.
    const double remote = kMarch15th2009 + 17.0 / 24.0;
    const double now = kMarch15th2009 + 12.0 / 24.0;
    auto fixed = [now] { return now; };
    EXPECT_TRUE(clockAlarms(now, remote, 5.0f / 24.0f, fixed, u".").isEmpty());
    EXPECT_EQ(clockAlarms(now, remote, 0.0f, fixed, u"."), (QStringList{kDisagree, differBy("5.0")}));
    EXPECT_EQ(clockAlarms(now, remote, -5.0f / 24.0f, fixed, u"."), (QStringList{kDisagree, differBy("10.0")}));
}

TEST(ClockRule, HoursComeFromTheSecondReadingOfTheClock)
{
    const double remote = kMarch15th2009 + 14.0 / 24.0;
    const auto alarms = clockAlarms(
        remote + 49 * kMinute, remote, 0.0f, [remote] { return remote + 3.0 / 24.0 + 49 * kMinute; }, u".");
    EXPECT_EQ(alarms, (QStringList{kDisagree, differBy("3.8")}));
}

TEST(ClockRule, UncomposedDateTimeGivesScientificHours)
{
    const double now = kMarch15th2009 + 12.0 / 24.0;
    auto fixed = [now] { return now; };
    EXPECT_EQ(clockAlarms(now, 0.0, 0.0f, fixed, u"."), (QStringList{kDisagree, differBy("9.57E5")}));
    // Only the time fraction composed (the date was invalid): no better.
    EXPECT_EQ(clockAlarms(now, 17.0 / 24.0, 0.0f, fixed, u"."), (QStringList{kDisagree, differBy("9.57E5")}));
}
