// SPDX-License-Identifier: GPL-3.0-or-later
// A cold night played against every channel at once: a watched site goes
// below its threshold at 01:30, is reminded of, fails to answer for a while
// in the quiet hours, is acknowledged, and is warm again at 05:00. Each
// channel must hear the alarm's beginning, its reminders, its
// acknowledgement and its end as they happen, and the warnings of the quiet
// hours at their end: a digest where a person reads it, each change where
// an Alertmanager keeps state. What arrived where and when is recorded.
#include "alerts/AlertFeed.h"
#include "alerts/AlertServers.h"
#include "alerts/AlertTestSupport.h"
#include "alerts/Receiver.h"
#include "support/SiteRecorder.h"
#include "support/TestCertificates.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kx53;
using namespace kx53::test;

namespace {

class ColdNight : public SiteTest {};

} // namespace

TEST_F(ColdNight, EveryChannelHearsTheNightAsItHappens)
{
    if (!haveAiosmtpd())
        GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/setup.sh installs it)";
    if (program(QStringLiteral("prometheus-alertmanager")).isEmpty())
        GTEST_SKIP() << "prometheus-alertmanager is not installed (scripts/setup.sh installs it)";
    TestCertificates certificates;
    ASSERT_TRUE(certificates.error().isEmpty());
    MailServer mail;
    ASSERT_TRUE(mail.start(certificates.serverCertificateFile(), certificates.serverKeyFile(), "kx53:night"))
        << mail.process.error.toStdString();
    AlertmanagerServer am;
    ASSERT_TRUE(am.start()) << am.process.error.toStdString();
    Receiver json;
    writeFile(dir.file("pw"), "night\n");
    ::chmod(QFile::encodeName(dir.file("pw")).constData(), 0600);
    writeFile(dir.file("page-me"), "#!/bin/sh\necho \"$KX53_AT $KX53_RULE $KX53_STATE $KX53_HEADLINE\" >> paged.txt\n");
    ::chmod(QFile::encodeName(dir.file("page-me")).constData(), 0700);

    // Tonight. Alertmanager judges ends by its own clock, so it is only
    // asked to accept each change here; its own test follows its state.
    clockNow = QDateTime(QDate::currentDate(), QTime(1, 28));

    SiteSettings settings;
    settings.notifications.remindMinutes = 60;
    settings.alerts.given = true;
    settings.alerts.email = {"ops@example.org"};
    settings.alerts.smtpServer = QStringLiteral("smtp://127.0.0.1:%1").arg(mail.port);
    settings.alerts.smtpUser = "kx53";
    settings.alerts.smtpPasswordFile = "pw";
    settings.alerts.smtpFrom = "watcher@example.org";
    settings.alerts.webhooks = {json.url("/json")};
    settings.alerts.alertmanagers = {am.url()};
    settings.alerts.command = "page-me";
    settings.alerts.quietHours = "03:00-07:00";
    makeSite(server.address("/status.htm"), settings);

    AlertOptions o;
    o.clock = [this] { return clockNow; };
    o.folder = dir.path();
    o.authorities = QSslCertificate::fromPath(certificates.caFile());
    o.retryFirstMs = 50;
    o.random = [] { return 0.5; };
    AlertDispatcher alerts(o);
    AlertRecorder told2;
    told2.hear(alerts);
    ASSERT_TRUE(alerts.configure(settings.alerts).isEmpty());
    AlertFeed feed(*site, alerts, "greenhouse", [this] { return clockNow; });

    QStringList timeline; // "HH:mm what the site did"
    const auto at = [&](int h, int m) {
        clockNow = QDateTime(clockNow.date(), QTime(h, m));
        site->checkReminders();
    };
    const auto read = [&](int h, int m, const QByteArray& ttures, bool fails = false) {
        at(h, m);
        server.enqueue(fails ? Reply::http(503, "Service Unavailable") : Reply::http(200, "OK", page(ttures)));
        readOnce();
        timeline << QStringLiteral("%1 read: %2").arg(clockNow.toString("HH:mm"), fails ? "503" : QString(ttures));
    };
    const auto settle = [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.outboxMessages() == alerts.heldMessages(); }, 30000))
            << told2.outcomes().join('\n').toStdString();
    };

    read(1, 28, "61.0  62.0");
    read(1, 30, "51.2  60.0"); // begins
    settle();
    at(2, 30); // a reminder an hour after the beginning
    read(2, 30, "50.8  60.0");
    settle();
    read(3, 0, "", true); // quiet hours: the warning of failed reads is held
    read(3, 2, "", true);
    read(3, 4, "50.5  60.0");
    read(3, 6, "50.5  60.0"); // the failed reads' warning ends, held too
    settle();
    at(3, 10);
    site->acknowledge(Severity::Alarm);
    settle();
    read(5, 0, "61.5  62.0");
    read(5, 2, "62.0  62.0"); // the alarm ends
    settle();
    at(7, 0);
    alerts.checkHolds(); // the quiet hours are over: the digest
    settle();

    // What each channel heard, in order.
    QStringList hook;
    for (const ReceivedRequest& r : json.requests) {
        const QJsonObject e = QJsonDocument::fromJson(r.body).object();
        hook << QStringLiteral("%1 %2 %3")
                    .arg(QDateTime::fromString(e.value("at").toString(), Qt::ISODateWithMs).toString("HH:mm"),
                         e.value("rule").toString(), e.value("state").toString());
    }
    EXPECT_EQ(hook,
              (QStringList{"01:30 threshold firing", "02:30 threshold reminder", "03:10 threshold acknowledged",
                           "05:02 threshold resolved", "07:00 quiet_hours reminder"}));
    ASSERT_FALSE(json.requests.isEmpty());
    const QJsonObject digest = QJsonDocument::fromJson(json.requests.last().body).object();
    EXPECT_TRUE(digest.value("text").toString().contains("- 03:00 Warning greenhouse:"))
        << digest.value("text").toString().toStdString();
    EXPECT_TRUE(digest.value("text").toString().contains("- 03:06 Over greenhouse: Reads work again"));

    const QList<QByteArray> mails = mail.mails();
    QStringList subjects;
    for (const QByteArray& m : mails) {
        const qsizetype s = m.indexOf("\r\nSubject: ");
        subjects << QString::fromLatin1(m.mid(s + 11, m.indexOf("\r\n", s + 2) - s - 11));
    }
    EXPECT_EQ(
        subjects,
        (QStringList{"[kx53] ALARM greenhouse: Tture 1 is 51.2, below 58",
                     "[kx53] Still ALARM greenhouse: Tture 1 is 51.2, below 58",
                     "[kx53] Acknowledged greenhouse: Tture 1 is 50.5, below 58",
                     "[kx53] Over greenhouse: Tture 1 is 62.0",
                     "[kx53] Still warning greenhouse: 2 warning change(s) held during the quiet hours 03:00-07:00:"}));

    const QStringList paged = QString::fromUtf8(readFile(dir.file("paged.txt"))).trimmed().split('\n');
    ASSERT_EQ(paged.size(), 5) << paged.join('\n').toStdString();
    EXPECT_TRUE(paged[0].contains("threshold firing ALARM greenhouse: Tture 1 is 51.2, below 58"));
    EXPECT_TRUE(paged[3].contains("threshold resolved Over greenhouse: Tture 1 is 62.0"));
    EXPECT_TRUE(paged[4].contains("quiet_hours reminder Still warning greenhouse: 2 warning change(s)"));

    // Alertmanager holds nothing of the site once the night is over, the
    // warnings of the quiet hours told to it one by one at their end.
    int amSent = 0;
    for (const Delivery& d : told2.deliveries)
        amSent += d.channel.startsWith("alertmanager") && d.outcome.startsWith("delivered") ? 1 : 0;
    EXPECT_EQ(amSent, 6) << told2.outcomes().join('\n').toStdString();

    for (const Delivery& d : told2.deliveries)
        timeline << QStringLiteral("%1 %2 %3 %4: %5")
                        .arg(d.event.at.toString("HH:mm"), d.channel, d.event.rule, stateName(d.event.state),
                             d.outcome);
    ::testing::Test::RecordProperty("night", timeline.join(" | ").toStdString());
    if (qEnvironmentVariableIsSet("KX53_SHOW_NIGHT"))
        std::printf("%s\n", qPrintable(timeline.join('\n')));
}
