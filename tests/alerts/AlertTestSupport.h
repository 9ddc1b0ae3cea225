// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An alert engine for tests: in the test's working folder, with a settable
// clock, short waits and no jitter, everything it tells recorded.
#include "alerts/AlertDispatcher.h"
#include "alerts/AlertJson.h"
#include "support/Files.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kx53::test {

// Builds an alert dispatcher under a test's control and records what it signals. A test derived
// from AlertTest calls make(), which takes options(), creates the dispatcher, connects the
// recorder and applies the settings; waitFor() then runs until told holds what the test expects.
// coldEvent() and warningEvent() supply ready-made events. The dispatcher is given clockNow as its
// time, which moves only when a test assigns it.
struct Delivery {
    QString channel;
    AlertEvent event;
    QString outcome;
};

struct AlertRecorder {
    QList<Delivery> deliveries;
    QStringList warnings;
    // The lambdas capture this recorder by address and have no context object, so the connections
    // last as long as d does, and a copy of the recorder hears nothing.
    void hear(AlertDispatcher& d)
    {
        QObject::connect(&d, &AlertDispatcher::delivery,
                         [this](const QString& c, const AlertEvent& e, const QString& o) {
                             deliveries << Delivery{c, e, o};
                         });
        QObject::connect(&d, &AlertDispatcher::warning, [this](const QString& w) { warnings << w; });
    }
    QStringList outcomes() const
    {
        QStringList out;
        for (const Delivery& d : deliveries)
            out << d.outcome;
        return out;
    }
};

// A reading of 51.2 against a limit of 58. Without a valid time, since and at are both 01:30, the
// fixture's starting clock; siteTime stays at 01:29 whatever time is passed.
inline AlertEvent coldEvent(AlertEvent::State state = AlertEvent::State::Firing, const QDateTime& at = {})
{
    AlertEvent e;
    e.site = QStringLiteral("greenhouse");
    e.address = QStringLiteral("127.0.0.1:8080/status.htm");
    e.rule = QStringLiteral("threshold");
    e.state = state;
    e.severity = AlertEvent::Severity::Alarm;
    e.sensor = 1;
    e.value = 51.2;
    e.limit = 58;
    e.since = at.isValid() ? at : QDateTime(QDate(2026, 3, 7), QTime(1, 30));
    e.at = e.since;
    e.siteTime = QDateTime(QDate(2026, 3, 7), QTime(1, 29));
    e.text = state == AlertEvent::State::Resolved ? QStringLiteral("Tture 1 is 61.0")
                                                  : QStringLiteral("Tture 1 is 51.2, below 58");
    return e;
}

// The time is used as given, with no fallback; sensor, limit and siteTime keep the values
// AlertEvent starts with.
inline AlertEvent warningEvent(AlertEvent::State state, const QDateTime& at)
{
    AlertEvent e;
    e.site = QStringLiteral("greenhouse");
    e.address = QStringLiteral("127.0.0.1:8080/status.htm");
    e.rule = QStringLiteral("reads_failing");
    e.state = state;
    e.severity = AlertEvent::Severity::Warning;
    e.since = at;
    e.at = at;
    e.value = 1;
    e.text = state == AlertEvent::State::Resolved ? QStringLiteral("Reads work again")
                                                  : QStringLiteral("Warning: Failed to read web page.");
    return e;
}

class AlertTest : public ::testing::Test {
protected:
    AlertOptions options()
    {
        AlertOptions o;
        o.clock = [this] { return clockNow; };
        o.folder = dir.path();
        o.connectTimeoutMs = 2000;
        o.attemptTimeoutMs = 5000;
        o.commandTimeoutMs = 10000;
        o.retryFirstMs = 50;
        o.retryCapMs = 400;
        o.resendMs = 60000;
        o.random = [] { return 0.5; };
        return o;
    }
    // An engine with these settings (and options changed by tweak), heard by told.
    QStringList make(const AlertSettings& settings, const std::function<void(AlertOptions&)>& tweak = {})
    {
        AlertOptions o = options();
        // Runs after the defaults are filled in and before the dispatcher exists, so a tweak
        // overrides them.
        if (tweak)
            tweak(o);
        alerts = std::make_unique<AlertDispatcher>(o);
        // Cleared once the previous dispatcher is gone, and connected before configure(), so told
        // holds only the new one's signals, including those sent while it is configured.
        told = {};
        told.hear(*alerts);
        return alerts->configure(settings);
    }
    static AlertSettings webhook(const QString& url, const QString& format = QStringLiteral("json"))
    {
        AlertSettings s;
        s.given = true;
        s.webhooks = {url};
        s.webhookFormat = format;
        return s;
    }
    // Events are processed during the wait, so timers and sockets go on working; false means the
    // time ran out.
    bool waitFor(const std::function<bool()>& done, int ms = 30000) { return QTest::qWaitFor(done, ms); }
    // A body that is not valid JSON, or whose top level is an array, gives an empty object.
    static QJsonObject json(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

    // Declared ahead of alerts and so destroyed after it: the folder outlasts the dispatcher that
    // works in it.
    ScopedWorkDir dir;
    QDateTime clockNow = QDateTime(QDate(2026, 3, 7), QTime(1, 30));
    std::unique_ptr<AlertDispatcher> alerts;
    AlertRecorder told;
};

// A program of Debian's, or empty when it is not installed.
inline QString program(const QString& name)
{
    // PATH is not consulted, and a name found in both folders resolves to /usr/bin.
    for (const QString& dir : {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin")})
        if (QFileInfo(dir + u'/' + name).isExecutable())
            return dir + u'/' + name;
    return {};
}

} // namespace kx53::test
