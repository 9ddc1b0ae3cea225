// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's rules read by read: series of readings, each with the
// conditions it must leave holding and the log entries it must give.
#include "rules/RuleEngine.h"

#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kx53;

namespace {

// Minute and day offsets in the helpers below count from this instant. It is in UTC, and the
// expected texts print UTC times, such as 2025-04-06 10:00 for an expiry 20 days later.
const QDateTime kStart(QDate(2025, 3, 17), QTime(10, 0), Qt::UTC);
const QString kPeer = QStringLiteral("dev.example:443");
// Written in upper case with colons. The last certificate row presents aa11bb22 and expects it to
// match, so the comparison must ignore both case and separators.
const QString kPinned = QStringLiteral("AA:11:BB:22");

// The site's date-time of 17 Mar 2025 at 10:00 plus minutes, as a day count.
double siteAt(int minutes) { return QDate(1899, 12, 30).daysTo(QDate(2025, 3, 17)) + (600.0 + minutes) / 1440.0; }

// A page that gave sensor 2 (sensor 1 stays at 20, the others none).
RuleInput tture2(double minute, float value)
{
    RuleInput in;
    // Minutes are a double so that a row can place a reading at 60.5, which becomes 3,630,000 ms
    // after kStart.
    in.at = kStart.addMSecs(qRound64(minute * 60000.0));
    RuleReading r;
    // Sensors not set below carry the no-reading mark, so a limit on one of them, such as sensor 3
    // in the table, neither begins a condition nor gives an entry.
    r.ttures.fill(kNoReading);
    r.ttures[1] = 20.0f;
    r.ttures[2] = value;
    // The site's clock moves on with the minute, so pages at different whole minutes do not look
    // stale. The cast drops a fraction: a page at 60.5 shows the site's minute 60.
    r.siteDateTime = siteAt(int(minute));
    in.reading = r;
    return in;
}

RuleInput failed(int minute)
{
    // The reading and the certificate stay unset, which is how a read without a page reaches the
    // engine. It still has a time.
    RuleInput in;
    in.at = kStart.addSecs(minute * 60);
    return in;
}

// A page whose date-time is the site's at `siteMinute`; none: not composed.
RuleInput siteClock(int minute, std::optional<int> siteMinute)
{
    // The sensor value stays at 20 so that the date-time is what varies between these pages. An
    // empty siteMinute still leaves a page that was read, unlike failed().
    RuleInput in = tture2(minute, 20.0f);
    in.reading->siteDateTime = siteMinute ? std::optional<double>(siteAt(*siteMinute)) : std::nullopt;
    return in;
}

// Both day numbers count from kStart, not from each other: read on day 6, a certificate expiring
// on day 20 has 14 days left. An empty pinned fingerprint stands for a host with none on record.
RuleInput certificate(int day, int expiresOnDay, const QString& fingerprint, const QString& pinned = kPinned)
{
    RuleInput in = tture2(day * 24 * 60, 20.0f);
    in.certificate = CertificateInput{kPeer, kStart.addDays(expiresOnDay), fingerprint, pinned};
    return in;
}

// One row of the table. The rule and sensor pick the condition that the holds string follows,
// while entries must list what all the rules report, so an unexpected entry from another rule
// fails the row too.
struct Series {
    const char* name;
    std::function<void(RuleSettings&)> set;
    RuleKind rule;
    std::optional<int> sensor;
    std::vector<RuleInput> reads;
    const char* holds; // per read: '#' the condition holds after it, '.' not
    QStringList entries;
};

// Each read's entries, "3 alarm began: text", and whether the condition
// holds after it.
std::pair<QString, QStringList> run(const Series& s)
{
    RuleSettings settings;
    // Set before the row's own changes, so that a row can still clear the unit or replace it.
    settings.unit = QStringLiteral("°C");
    s.set(settings);
    // One engine judges the whole series, because runs of readings, deadbands and rates depend on
    // what earlier reads left behind.
    RuleEngine engine(settings);
    QString holds;
    QStringList entries;
    for (std::size_t i = 0; i < s.reads.size(); ++i) {
        const RuleOutcome o = engine.judge(s.reads[i]);
        // One character is added per read, failed ones included, so the string's positions match
        // the read numbers that prefix the entries.
        holds += o.holds(s.rule, s.sensor) ? u'#' : u'.';
        for (const RuleEntry& e : o.entries)
            entries << QStringLiteral("%1 %2 %3: %4")
                           .arg(i)
                           .arg(e.alarm ? QStringLiteral("alarm") : QStringLiteral("warning"))
                           .arg(e.change == RuleEntry::Began ? QStringLiteral("began") : QStringLiteral("ended"))
                           .arg(e.text);
    }
    return {holds, entries};
}

} // namespace

// Each row gets a fresh engine through run(), so rows do not affect one another and can be added
// or reordered freely.
TEST(RuleEngine, SeriesOfReadingsGiveTheirConditionsAndEntries)
{
    const Series series[] = {
        {"a crossing of an upper limit",
         [](RuleSettings& r) { r.sensor(2).above = 30.0f; },
         RuleKind::SensorAbove,
         2,
         {tture2(0, 29.0f), tture2(2, 31.5f), tture2(4, 32.0f), tture2(6, 30.0f), tture2(8, 31.0f)},
         ".##.#",
         {"1 alarm began: Tture 2 is 31.5 °C, above 30 °C",
          "3 alarm ended: Tture 2 is 30 °C, back within limits (was above 30 °C)",
          "4 alarm began: Tture 2 is 31 °C, above 30 °C"}},
        {"a wobble inside the deadband stays one condition",
         [](RuleSettings& r) {
             // The limit itself is not a crossing: a reading must be greater than 30 to begin the
             // condition.
             r.sensor(2).above = 30.0f;
             // The condition ends at 30 - 1 = 29 or lower. So 29.5 and 29.25 keep it, 29 ends it,
             // and the 29.5 after that does not begin it again.
             r.deadband = 1.0f;
         },
         RuleKind::SensorAbove,
         2,
         {tture2(0, 29.5f), tture2(2, 30.5f), tture2(4, 29.5f), tture2(6, 30.25f), tture2(8, 29.25f), tture2(10, 30.5f),
          tture2(12, 29.0f), tture2(14, 29.5f)},
         ".#####..",
         {"1 alarm began: Tture 2 is 30.5 °C, above 30 °C",
          "6 alarm ended: Tture 2 is 29 °C, back within limits (was above 30 °C)"}},
        {"the same wobble without a deadband",
         [](RuleSettings& r) { r.sensor(2).above = 30.0f; },
         RuleKind::SensorAbove,
         2,
         {tture2(0, 29.5f), tture2(2, 30.5f), tture2(4, 29.5f), tture2(6, 30.25f), tture2(8, 29.25f)},
         ".#.#.",
         {"1 alarm began: Tture 2 is 30.5 °C, above 30 °C",
          "2 alarm ended: Tture 2 is 29.5 °C, back within limits (was above 30 °C)",
          "3 alarm began: Tture 2 is 30.25 °C, above 30 °C",
          "4 alarm ended: Tture 2 is 29.25 °C, back within limits (was above 30 °C)"}},
        {"a lower limit ends at the limit plus the deadband",
         [](RuleSettings& r) {
             // A reading of exactly -5 does not begin the condition; -7.5 does.
             r.sensor(2).below = -5.0f;
             // The end moves up to -5 + 0.5 = -4.5, so -4.75 still holds and -4.5 ends it. These
             // values are exact in a float, which keeps the boundary checks free of rounding.
             r.deadband = 0.5f;
         },
         RuleKind::SensorBelow,
         2,
         {tture2(0, -5.0f), tture2(2, -7.5f), tture2(4, -5.0f), tture2(6, -4.75f), tture2(8, -4.5f)},
         ".###.",
         {"1 alarm began: Tture 2 is -7.5 °C, below -5 °C",
          "4 alarm ended: Tture 2 is -4.5 °C, back within limits (was below -5 °C)"}},
        {"For: readings in a row, a reading back within the limit starts the count again",
         [](RuleSettings& r) {
             r.sensor(2).below = 5.0f;
             // The two readings of 4 count to 2, then 6 sets the count back to nothing. The next
             // three, 4, 4 and 3, reach 3 at read 5, whose value the entry quotes. Ending needs no
             // such run: the single 5 at read 7 is enough.
             r.forReadings = 3;
         },
         RuleKind::SensorBelow,
         2,
         {tture2(0, 4.0f), tture2(2, 4.0f), tture2(4, 6.0f), tture2(6, 4.0f), tture2(8, 4.0f), tture2(10, 3.0f),
          tture2(12, 4.0f), tture2(14, 5.0f)},
         ".....##.",
         {"5 alarm began: Tture 2 is 3 °C, below 5 °C",
          "7 alarm ended: Tture 2 is 5 °C, back within limits (was "
          "below 5 °C)"}},
        {"failed reads neither begin, end nor break a run",
         [](RuleSettings& r) {
             r.sensor(2).above = 30.0f;
             // Reads 0 and 2 make the run of two despite the failed read between them. The
             // condition then holds through the failed reads 3 and 4, until read 5 gives 29.
             r.forReadings = 2;
         },
         RuleKind::SensorAbove,
         2,
         {tture2(0, 31.0f), failed(2), tture2(4, 31.0f), failed(6), failed(8), tture2(10, 29.0f)},
         "..###.",
         {"2 alarm began: Tture 2 is 31 °C, above 30 °C",
          "5 alarm ended: Tture 2 is 29 °C, back within limits (was above 30 °C)"}},
        {"a rate over the last hour, judged once the readings span a quarter of an hour",
         [](RuleSettings& r) { r.sensor(2).risePerHour = 5.0f; },
         RuleKind::Rise,
         2,
         {tture2(0, 20.0f), tture2(10, 21.5f), tture2(20, 22.0f), tture2(30, 23.0f), tture2(40, 23.0f),
          tture2(50, 23.0f)},
         "..##..",
         {"2 alarm began: Tture 2 rises by 6 °C per hour, faster than 5 °C per hour",
          "4 alarm ended: Tture 2 rises by 4.5 °C per hour, back within limits (was rising faster than 5 °C per "
          "hour)"}},
        {"a fall, with readings just over an hour apart still making a rate",
         [](RuleSettings& r) {
             // From 20 to 18 in 30 minutes is a fall of 4 per hour, over the limit of 3. At the
             // end, 14.5 to 15.5 in 60.5 minutes is a rise of 0.99 per hour; a window cut at
             // exactly 60 minutes would leave that last reading with nothing to compare against.
             r.sensor(2).fallPerHour = 3.0f;
             // Takes away the unit that run() set, to check that the texts then read "4 per hour"
             // with no stray space or sign.
             r.unit.clear();
         },
         RuleKind::Fall,
         2,
         {tture2(0, 20.0f), tture2(30, 18.0f), tture2(60.5, 16.5f), tture2(90, 14.5f), tture2(150.5, 15.5f)},
         ".###.",
         {"1 alarm began: Tture 2 falls by 4 per hour, faster than 3 per hour",
          "4 alarm ended: Tture 2 rises by 0.99 per hour, back within limits (was falling faster than 3 per hour)"}},
        {"a rate after a gap of more than an hour waits for new readings",
         [](RuleSettings& r) { r.sensor(2).risePerHour = 5.0f; },
         RuleKind::Rise,
         2,
         {tture2(0, 20.0f), tture2(20, 22.0f), tture2(100, 30.0f), tture2(110, 30.0f), tture2(120, 30.0f)},
         ".###.",
         {"1 alarm began: Tture 2 rises by 6 °C per hour, faster than 5 °C per hour",
          "4 alarm ended: Tture 2 holds steady, back within limits (was rising faster than 5 °C per hour)"}},
        {"a sensor the page does not give is never judged",
         [](RuleSettings& r) { r.sensor(3).below = 5.0f; },
         RuleKind::SensorBelow,
         3,
         {tture2(0, 20.0f), tture2(2, 20.0f)},
         "..",
         {}},
        {"a stale page: the site's date-time stands still over successful reads",
         [](RuleSettings& r) { r.staleReadings = 2; },
         RuleKind::Stale,
         std::nullopt,
         {siteClock(0, 5), siteClock(2, 5), failed(4), siteClock(6, std::nullopt), siteClock(8, 5), siteClock(10, 5),
          siteClock(12, 7)},
         "....##.",
         {"4 alarm began: The site's date-time has stood at 2025-03-17 10:05 for 2 reads in a row: the site's "
          "program may have stopped",
          "6 alarm ended: The site's date-time moves again: 2025-03-17 10:07"}},
        {"a certificate near its expiry, then renewed",
         [](RuleSettings& r) { r.certificateDays = 14; },
         RuleKind::CertificateExpiry,
         std::nullopt,
         {certificate(0, 20, kPinned), certificate(6, 20, kPinned), certificate(7, 20, kPinned),
          certificate(21, 20, kPinned), certificate(22, 400, kPinned)},
         ".###.",
         {"1 warning began: The certificate of dev.example:443 expires on 2025-04-06 10:00 UTC, 14 day(s) left "
          "(warned 14 days ahead)",
          "4 warning ended: The certificate of dev.example:443 was renewed: it now expires on 2026-04-21 10:00 UTC, "
          "378 day(s) left"}},
        {"a certificate that is not the one trusted for the host",
         [](RuleSettings&) {},
         RuleKind::CertificateChanged,
         std::nullopt,
         {certificate(0, 300, kPinned), certificate(1, 300, QStringLiteral("CC:33:DD:44")),
          certificate(2, 300, QStringLiteral("CC:33:DD:44"), QString()),
          certificate(3, 300, QStringLiteral("aa11bb22"))},
         ".##.",
         {"1 alarm began: dev.example:443 presents a certificate that is not the one trusted for it: SHA-256 "
          "CC:33:DD:44, trusted AA:11:BB:22",
          "3 alarm ended: dev.example:443 presents the certificate trusted for it again (SHA-256 aa11bb22)"}},
    };
    for (const Series& s : series) {
        // Puts the row's name into the message of a failed check, since the rows share the same
        // two checks.
        SCOPED_TRACE(s.name);
        const auto [holds, entries] = run(s);
        EXPECT_EQ(holds.toStdString(), s.holds);
        // Joined into one text, the entries are compared in order and in number, and a failure
        // shows the whole log of the row.
        EXPECT_EQ(entries.join(u'\n').toStdString(), s.entries.join(u'\n').toStdString());
    }
}

// Several rules at one read: their entries come in the order of the rules,
// then of the sensors, and every rule that is on has a condition for the
// metrics, named as their labels name it.
TEST(RuleEngine, EntriesAndConditionsComeInAFixedOrder)
{
    RuleSettings settings;
    // The limits are set in a different order from the one expected below, so the result cannot
    // simply follow the order of assignment.
    settings.sensor(2).above = 30.0f;
    settings.sensor(1).below = 25.0f;
    settings.sensor(2).below = 10.0f;
    settings.sensor(1).risePerHour = 1.0f;
    // The first sight of a date-time does not count, only its repeats. With 1, the second page
    // showing the same date-time already begins the condition.
    settings.staleReadings = 1;
    // The second argument is the decimal separator for the texts, hence "22,5" and "31,5" below.
    RuleEngine engine(settings, QStringLiteral(","));

    RuleInput first = tture2(0, 20.0f);
    // Above sensor 1's lower limit of 25, so that its condition begins at the second read,
    // together with the others.
    first.reading->ttures[1] = 30.0f;
    engine.judge(first);
    RuleInput second = tture2(30, 31.5f);
    // From 30 to 22.5 in half an hour is a fall of 15 per hour, and also below the limit of 25.
    second.reading->ttures[1] = 22.5f;
    // Replaces the date-time of 10:30 that tture2() gave, so that the site's clock stands still.
    second.reading->siteDateTime = first.reading->siteDateTime;
    // It is the pinned certificate with 100 days left, so both certificate conditions are listed
    // below but neither holds.
    second.certificate = CertificateInput{kPeer, kStart.addDays(100), kPinned, kPinned};
    const RuleOutcome o = engine.judge(second);

    QStringList entries;
    for (const RuleEntry& e : o.entries)
        entries << ruleName(e.rule) + u' ' + (e.sensor ? QString::number(*e.sensor) : QStringLiteral("-"))
                + QStringLiteral(": ") + e.text;
    EXPECT_EQ(entries.join(u'\n').toStdString(),
              "sensor_below 1: Tture 1 is 22,5, below 25\n"
              "sensor_above 2: Tture 2 is 31,5, above 30\n"
              "stale -: The site's date-time has stood at 2025-03-17 10:00 for 1 reads in a row: the site's program "
              "may have stopped");

    QStringList conditions;
    for (const RuleCondition& c : o.conditions)
        conditions << QStringLiteral("%1 %2 %3")
                          .arg(ruleName(c.rule), c.sensor ? QString::number(*c.sensor) : QStringLiteral("-"),
                               c.holds ? QStringLiteral("1") : QStringLiteral("0"));
    // Conditions that do not hold are listed as well, with a 0, whereas the entries above name
    // only what began at this read.
    EXPECT_EQ(conditions.join(u'\n').toStdString(),
              "sensor_below 1 1\nsensor_below 2 0\nsensor_above 2 1\nrise 1 0\n"
              "stale - 1\ncertificate_expiry - 0\ncertificate_changed - 0");
    const RuleCondition* above = o.condition(RuleKind::SensorAbove, 2);
    // The lookup gives a pointer, so this must stop the test before the lines below follow a null
    // one.
    ASSERT_TRUE(above);
    EXPECT_EQ(above->value, 31.5);
    EXPECT_EQ(above->limit, 30.0);
    // The condition dates from the read that began it.
    EXPECT_EQ(above->since, second.at);
    // Falling by 15 degrees an hour is no rise.
    EXPECT_EQ(o.condition(RuleKind::Rise, 1)->text.toStdString(), "Tture 1 falls by 15 per hour");
}

// New settings while conditions hold: a rule that stays keeps its condition
// and judges the next reading by its new limit; one switched off ends, and
// its end is told then, not at the next read.
TEST(RuleEngine, NewSettingsKeepOrEndTheConditions)
{
    RuleSettings settings;
    settings.sensor(1).below = 25.0f;
    settings.sensor(2).above = 30.0f;
    RuleEngine engine(settings);
    // Begins two conditions at once: sensor 2 is 35, above 30, and sensor 1 has the helper's fixed
    // 20, below 25.
    RuleInput cold = tture2(0, 35.0f);
    engine.judge(cold);

    RuleSettings next = settings;
    // An empty limit is what switches a rule off.
    next.sensor(1).below.reset();
    next.sensor(2).above = 40.0f;
    // One entry comes back, for sensor 1. Sensor 2's last value of 35 is within the new limit of
    // 40, but its condition is not ended here; that waits for the next reading.
    const QList<RuleEntry> ended = engine.configure(next);
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0].rule, RuleKind::SensorBelow);
    EXPECT_EQ(ended[0].change, RuleEntry::Ended);
    EXPECT_EQ(ended[0].text.toStdString(), "Tture 1 is 20, below 25: no longer judged, the rule was switched off");
    // The end was already told, so giving the same settings again must not report it twice.
    EXPECT_TRUE(engine.configure(next).isEmpty());

    ASSERT_EQ(engine.conditions().size(), 1);
    EXPECT_TRUE(engine.conditions()[0].holds);
    // The same 35 as before now ends the condition, since it is judged by 40.
    const RuleOutcome o = engine.judge(tture2(2, 35.0f));
    ASSERT_EQ(o.entries.size(), 1);
    // The text names the limit now in force, 40, although the condition began above 30.
    EXPECT_EQ(o.entries[0].text.toStdString(), "Tture 2 is 35, back within limits (was above 40)");
}
