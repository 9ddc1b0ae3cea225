// SPDX-License-Identifier: GPL-3.0-or-later
// The [Alerts] section: read through the table of keys, the fleet's in force
// for a site that names none, and each value that cannot be used turning its
// channel off with a warning that names the key while the others go on.
#include "alerts/AlertChannels.h"
#include "alerts/AlertTestSupport.h"
#include "settings/IniFile.h"
#include "settings/SiteSettings.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kx53;
using namespace kx53::test;

// Goes from the file to the settings, then to the choice between fleet and site, and last to the
// line that reports a change. The site read first serves all three steps.
TEST(AlertSettingsFile, TheSectionIsReadAndAFleetsSectionServesSitesWithoutOne)
{
    ScopedWorkDir dir;
    // Blanks around the addresses, a format in capitals and a number in words are there on
    // purpose: the first two must be put right silently, the third must be reported.
    writeFile(dir.file(QStringLiteral("KX53ini.txt")),
              "[IP Settings]\nToMonitor=127.0.0.1/status.htm\n[Alerts]\nEmail= ops@example.org , oncall@example.org\n"
              "SmtpServer=smtps://mail.example.org\nWebhook=https://ntfy.example.org/greenhouse\nWebhookFormat=NTFY\n"
              "AlertsKeepHours=six\nOutboxMessages=500\n");
    SettingProblems problems;
    const SiteSettings site = readSiteSettings(IniFile(dir.file(QStringLiteral("KX53ini.txt"))), &problems);
    const AlertSettings& a = site.alerts;
    EXPECT_TRUE(a.given);
    EXPECT_EQ(a.email, (QStringList{"ops@example.org", "oncall@example.org"}));
    EXPECT_EQ(a.webhookFormat, "ntfy");
    // The file has no SmtpTls key, so this is the default: encryption is on unless it is switched
    // off.
    EXPECT_EQ(a.smtpTls, "on");
    // "six" cannot be read as a number, so the 24 hours of the default stay in force. The 500
    // beside it is taken, which shows that one bad key does not spoil the next.
    EXPECT_EQ(a.keepHours, 24);
    EXPECT_EQ(a.outboxMessages, 500);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problemText(problems[0]), "AlertsKeepHours=\"six\" in [Alerts] is not a number");

    writeFile(dir.file(QStringLiteral("fleet.txt")), "[Alerts]\nAlertmanager=http://127.0.0.1:9093\n");
    writeFile(dir.file(QStringLiteral("quiet.txt")), "[IP Settings]\nToMonitor=x\n");
    const AlertSettings fleet = readAlertSettings(IniFile(dir.file(QStringLiteral("fleet.txt"))));
    const AlertSettings none = readAlertSettings(IniFile(dir.file(QStringLiteral("quiet.txt"))));
    // A file without an [Alerts] section leaves given false, and that makes the fleet's settings
    // apply in the next check.
    EXPECT_FALSE(none.given);
    EXPECT_EQ(alertSettingsInForce(fleet, none), fleet);
    // A site's own section replaces the fleet's whole, not key by key.
    EXPECT_EQ(alertSettingsInForce(fleet, a), a);
    // The site names no Alertmanager. Had the two sections been merged key by key, the fleet's
    // address would turn up here.
    EXPECT_TRUE(alertSettingsInForce(fleet, a).alertmanagers.isEmpty());

    SiteSettings changed = site;
    changed.alerts.webhooks << QStringLiteral("https://hooks.example.org/T000/B000/secret");
    // Only a second webhook is added, so one line is expected. It names the channels and counts
    // them, as in "Webhook (2)", because a webhook's address can itself be the secret.
    const QStringList lines = settingsChanges(site, changed);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "[Alerts]: Email, Webhook -> Email, Webhook (2)");
    EXPECT_FALSE(lines[0].contains(QLatin1String("secret")));
}

// Every case starts from the same working mail and webhook settings and spoils one thing, so
// exactly one warning must come out and the count of targets shows which channel was lost.
TEST(AlertSettingsFile, AValueThatCannotBeUsedIsNamedAndTheOtherChannelsGoOn)
{
    ScopedWorkDir dir;
    // Mode 0644 lets group and others read the file, which is enough to have the password refused.
    // Its content is looked for in the warnings further down.
    writeFile(dir.file(QStringLiteral("open-password")), "hunter2\n");
    ::chmod(QFile::encodeName(dir.file(QStringLiteral("open-password"))).constData(), 0644);
    writeFile(dir.file(QStringLiteral("not-executable")), "#!/bin/sh\n");
    const struct {
        const char* name;
        std::function<void(AlertSettings&)> set;
        const char* warning; // the start of the one warning
        int targets;         // the channels left: the webhook always, mail unless its own value failed
    } cases[] = {
        {"an address with a line break", [](AlertSettings& s) { s.email = {"ops@example.org\r\nBcc: x@example.org"}; },
         "Warning: [Alerts]: Email=\"ops@example.org", 1},
        {"a password others may read",
         [](AlertSettings& s) {
             // The common settings have no login, so the two password cases set the user along
             // with the file.
             s.smtpUser = "kx53";
             s.smtpPasswordFile = "open-password";
         },
         "Warning: [Alerts]: SmtpPasswordFile=\"open-password\" may be read by others than its owner (mode 644", 1},
        {"a password file missing",
         [](AlertSettings& s) {
             s.smtpUser = "kx53";
             s.smtpPasswordFile = "nowhere";
         },
         "Warning: [Alerts]: SmtpPasswordFile=\"nowhere\" cannot be read", 1},
        {"a mail server of another kind", [](AlertSettings& s) { s.smtpServer = "http://mail.example.org"; },
         "Warning: [Alerts]: SmtpServer=\"http://mail.example.org\" must begin with smtp:// or smtps://", 1},
        {"a webhook that is no address", [](AlertSettings& s) { s.webhooks << "ftp://example.org/x"; },
         "Warning: [Alerts]: Webhook=\"ftp://example.org\" must begin with http:// or https://", 2},
        {"an unknown format", [](AlertSettings& s) { s.webhookFormat = "xml"; },
         "Warning: [Alerts]: WebhookFormat=\"xml\" is not json, ntfy or slack; json is sent", 2},
        {"a command missing", [](AlertSettings& s) { s.command = "no-such-program"; },
         "Warning: [Alerts]: Command=\"no-such-program\" does not exist", 2},
        {"a command not executable", [](AlertSettings& s) { s.command = "not-executable"; },
         "Warning: [Alerts]: Command=\"not-executable\" is not an executable file", 2},
        {"quiet hours unread", [](AlertSettings& s) { s.quietHours = "night"; },
         "Warning: [Alerts]: QuietHours=\"night\" is not HH:MM-HH:MM", 2},
        {"a maintenance unread", [](AlertSettings& s) { s.maintenance = "tomorrow"; },
         "Warning: [Alerts]: Maintenance=\"tomorrow\" is not a date-time", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlertSettings s;
        // One mail server and one webhook give two targets. A bad password file takes mail away
        // and leaves 1; a bad command adds nothing and an unknown format falls back to json, so
        // both leave 2.
        s.email = {"ops@example.org"};
        s.smtpServer = "smtp://mail.example.org";
        s.webhooks = {"https://hooks.example.org/T000/secret"};
        // Runs after the common values are set, so a case may replace them, as with the address,
        // or add to them: the ftp webhook joins the good one, which must survive.
        c.set(s);
        // The folder is passed along because the cases give bare file names, such as
        // "open-password", that are looked up in it.
        const AlertPlan plan = planAlerts(s, dir.path());
        ASSERT_EQ(plan.warnings.size(), 1) << plan.warnings.join('\n').toStdString();
        EXPECT_TRUE(plan.warnings[0].startsWith(QLatin1String(c.warning))) << plan.warnings[0].toStdString();
        EXPECT_FALSE(plan.warnings[0].contains(QLatin1String("hunter2"))
                     || plan.warnings[0].contains(QLatin1String("secret")));
        EXPECT_EQ(plan.targets.size(), c.targets);
        EXPECT_TRUE(std::any_of(plan.targets.cbegin(), plan.targets.cend(),
                                [](const AlertTarget& t) { return t.kind == ChannelKind::Webhook; }));
    }
}

TEST(AlertSettingsFile, APrivatePasswordFileGivesItsFirstLine)
{
    ScopedWorkDir dir;
    // The password ends before the CR LF: its inner blanks are kept, the carriage return is
    // dropped and the second line is ignored. A stray CR would make the login fail in a way that
    // is hard to see.
    writeFile(dir.file(QStringLiteral("pw")), "hunter2 with blanks\r\nsecond line\n");
    ::chmod(QFile::encodeName(dir.file(QStringLiteral("pw"))).constData(), 0600);
    AlertSettings s;
    s.email = {"ops@example.org"};
    s.smtpServer = "smtp://mail.example.org:587";
    s.smtpUser = "kx53";
    s.smtpPasswordFile = "pw";
    const AlertPlan plan = planAlerts(s, dir.path());
    EXPECT_TRUE(plan.warnings.isEmpty()) << plan.warnings.join('\n').toStdString();
    EXPECT_EQ(plan.mail.password, "hunter2 with blanks");
    // No webhook is set here, so mail is the single target. Its name carries the server and port
    // but neither user nor password.
    ASSERT_EQ(plan.targets.size(), 1);
    EXPECT_EQ(plan.targets[0].name, "email (smtp://mail.example.org:587)");
}

TEST(AlertSettingsFile, QuietHoursMayRunOverMidnight)
{
    // A start later than the end means the span crosses midnight. The start belongs to it and the
    // end does not: 06:59 is quiet, 07:00 is not.
    const QuietHours night{QTime(22, 0), QTime(7, 0)};
    EXPECT_TRUE(night.holds(QTime(23, 59)));
    EXPECT_TRUE(night.holds(QTime(0, 0)));
    EXPECT_TRUE(night.holds(QTime(6, 59)));
    EXPECT_FALSE(night.holds(QTime(7, 0)));
    EXPECT_FALSE(night.holds(QTime(21, 59)));
    // At 23:00 the span is running, so the next change is its end, which falls on the following
    // day.
    EXPECT_EQ(night.nextChange(QDateTime(QDate(2026, 3, 7), QTime(23, 0))), QDateTime(QDate(2026, 3, 8), QTime(7, 0)));
    const QuietHours lunch{QTime(12, 0), QTime(13, 30)};
    EXPECT_TRUE(lunch.holds(QTime(12, 0)));
    EXPECT_FALSE(lunch.holds(QTime(13, 30)));
    // At 09:00 the span has not begun, so the next change is its start on the same day.
    EXPECT_EQ(lunch.nextChange(QDateTime(QDate(2026, 3, 7), QTime(9, 0))), QDateTime(QDate(2026, 3, 7), QTime(12, 0)));
}
