// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A watched site for tests of the widget-free layer: made in the test's
// working folder with a settable clock and short timers, with everything it
// tells recorded in order.
#include "site/WatchedSite.h"
#include "support/Files.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kx53::test {

// Everything a site told, in order.
struct SiteRecorder {
    QStringList activity;
    QStringList progress;
    QList<QStringList> pages;
    QList<SiteOutcome> outcomes;
    QList<ConditionChange> changes;

    void hear(WatchedSite& site)
    {
        QObject::connect(&site, &WatchedSite::activity, [this](const QString& l) { activity << l; });
        QObject::connect(&site, &WatchedSite::progress, [this](const QString& c, bool) { progress << c; });
        QObject::connect(&site, &WatchedSite::pageLines, [this](const QStringList& l) { pages << l; });
        QObject::connect(&site, &WatchedSite::readDone, [this](const SiteOutcome& o) { outcomes << o; });
        QObject::connect(&site, &WatchedSite::conditionChanged, [this](const ConditionChange& c) { changes << c; });
    }
    const ReadOutcome& last() const { return outcomes.last().read; }
    // Every entry of every read so far, "warning: ..." or "alarm: ...".
    QStringList entries() const
    {
        QStringList out;
        for (const SiteOutcome& o : outcomes)
            for (const LogEntry& e : o.read.entries)
                out << (e.kind == LogEntry::Alarm ? QStringLiteral("alarm: ") : QStringLiteral("warning: ")) + e.text;
        return out;
    }
    QStringList only(LogEntry::Kind kind) const
    {
        QStringList out;
        for (const SiteOutcome& o : outcomes)
            for (const LogEntry& e : o.read.entries)
                if (e.kind == kind)
                    out << e.text;
        return out;
    }
};

class SiteTest : public ::testing::Test {
protected:
    // A site watching path on the loopback server, 2 minutes between reads
    // shortened to 50 ms, a read that hears nothing for 400 ms failing.
    void makeSite(const QString& address, SiteSettings settings = {})
    {
        WatchOptions o;
        o.clock = [this] { return clockNow; };
        o.timerDivisor = 2400;
        o.readIdleTimeoutMs = idleTimeoutMs;
        settings.address = address;
        settings.timeDiffHours = settings.timeDiffHours.value_or(0);
        settings.intervalMs = 120000;
        site = std::make_unique<WatchedSite>(settings, o);
        told.hear(*site);
    }
    // Reads once and waits for the read's end.
    void readOnce()
    {
        const qsizetype before = told.outcomes.size();
        site->readOnce();
        ASSERT_TRUE(QTest::qWaitFor([&] { return told.outcomes.size() > before; }, 120000)) << "the read did not end";
    }
    void configure(const std::function<void(SiteSettings&)>& change)
    {
        SiteSettings s = site->settings();
        change(s);
        site->configure(s);
    }
    QByteArray page(const QByteArray& ttures, int siteAheadMinutes = 0) const
    {
        return statusPage(dateTimeLine(clockNow.addSecs(siteAheadMinutes * 60)), ttures);
    }

    // Before the site, so that they outlive it.
    ScopedWorkDir dir;
    LoopbackServer server;
    int idleTimeoutMs = 400;
    QDateTime clockNow = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 0));
    std::unique_ptr<WatchedSite> site;
    SiteRecorder told;
};

} // namespace kx53::test
