// SPDX-License-Identifier: GPL-3.0-or-later
// What a plain site costs a host of ten thousand: the heap a watched site
// holds between reads, counted by the allocator itself, and the rules that
// are only made when they have something to judge still judging as before.
#include "SiteServer.h"
#include "site/WatchedSite.h"
#include "support/Files.h"

#include <QTest>

#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <vector>

using namespace kx53;
using namespace kx53::test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorCounts = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAllocatorCounts = false;
#else
constexpr bool kAllocatorCounts = true;
#endif
#else
constexpr bool kAllocatorCounts = true;
#endif

std::size_t heapInUse() { return mallinfo2().uordblks; }

WatchOptions fleetOptions(const QString& folder)
{
    WatchOptions o;
    o.ownTimer = false;
    o.folder = folder;
    return o;
}

} // namespace

// Ten thousand sites in 50 MiB leave a site a few kilobytes, the process's
// own share and the fleet's bookkeeping apart: what the watch, its
// conditions and metrics hold for a site with no rule of its own, as a
// fleet makes it, stays within 3 KiB.
TEST(SiteCost, APlainSiteHoldsAtMostThreeKibibytesOfHeap)
{
    if (!kAllocatorCounts)
        GTEST_SKIP() << "the sanitizer's allocator keeps its own counts";
    ScopedWorkDir dir;
    SiteSettings settings;
    settings.address = QStringLiteral("127.0.0.1:8080/status.htm");
    settings.timeDiffHours = 0;
    constexpr int kSites = 500;
    std::vector<std::unique_ptr<WatchedSite>> sites;
    sites.reserve(kSites);
    const QString folder = dir.path();
    const std::size_t before = heapInUse();
    for (int i = 0; i < kSites; ++i)
        sites.push_back(
            std::make_unique<WatchedSite>(settings, fleetOptions(folder), nullptr, QStringLiteral("site-%1").arg(i)));
    const std::size_t perSite = (heapInUse() - before) / kSites;
    EXPECT_LE(perSite, 3072u) << "bytes of heap a site";
}

namespace {

// A site whose clock stands still: every read gives the same date-time.
class LateRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        site::SiteSettings pageSettings;
        server = std::make_unique<site::SiteServer>(
            pageSettings, [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0)); }, 3);
        ASSERT_TRUE(server->listen());
        SiteSettings s;
        s.address = QStringLiteral("127.0.0.1:%1/").arg(server->port());
        s.timeDiffHours = 0;
        settings = s;
        watched = std::make_unique<WatchedSite>(settings, fleetOptions(dir.path()), nullptr, QStringLiteral("a"));
        QObject::connect(watched.get(), &WatchedSite::readDone, [this](const SiteOutcome& o) { outcomes << o; });
    }
    const ReadOutcome& read()
    {
        const qsizetype before = outcomes.size();
        watched->readOnce();
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcomes.size() > before; }, 60000)) << "the read did not end";
        return outcomes.last().read;
    }
    static bool stale(const ReadOutcome& r)
    {
        return std::any_of(r.ruleConditions.begin(), r.ruleConditions.end(),
                           [](const RuleCondition& c) { return c.rule == RuleKind::Stale && c.holds; });
    }

    ScopedWorkDir dir;
    std::unique_ptr<site::SiteServer> server;
    SiteSettings settings;
    std::unique_ptr<WatchedSite> watched;
    QList<SiteOutcome> outcomes;
};

} // namespace

// Reads without a rule tell the rules nothing: a rule switched on later
// counts from the next read, a condition of a sensor begins and ends with
// the readings, and a site without rules lists no rule's condition.
TEST_F(LateRules, ARuleSwitchedOnAfterReadsJudgesFromTheNextRead)
{
    for (int i = 0; i < 3; ++i) {
        const ReadOutcome& r = read();
        ASSERT_TRUE(r.completed) << r.failureReason.toStdString();
        EXPECT_TRUE(r.ruleConditions.isEmpty());
    }
    SiteSettings next = settings;
    next.rules.staleReadings = 2;
    next.rules.sensor(1).below = 500.0f; // every reading of the simulated site is below
    EXPECT_TRUE(watched->configure(next).size() > 0);
    // Three reads of one date-time stand still from the third on, counted
    // from the first read the rule saw.
    EXPECT_FALSE(stale(read()));
    EXPECT_FALSE(stale(read()));
    const ReadOutcome& third = read();
    EXPECT_TRUE(stale(third));
    ASSERT_TRUE(third.ruleConditions.size() >= 2);
    EXPECT_EQ(third.ruleConditions[0].rule, RuleKind::SensorBelow);
    EXPECT_TRUE(third.ruleConditions[0].holds);

    // Switched off again: each condition that held ends, told at once.
    QList<LogEntry> ended;
    QObject::connect(watched.get(), &WatchedSite::logEntries,
                     [&ended](const QList<LogEntry>& entries) { ended << entries; });
    next.rules = {};
    watched->configure(next);
    ASSERT_EQ(ended.size(), 2);
    for (const LogEntry& e : ended)
        EXPECT_TRUE(e.text.endsWith(QStringLiteral(": no longer judged, the rule was switched off")))
            << e.text.toStdString();
    EXPECT_TRUE(read().ruleConditions.isEmpty());
}
