// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm away from the desk from the service and the fleet as an operator
// runs them: a webhook hears a cold site by its name, the journal tells each
// delivery, /metrics counts them, and `kx53 --test-alert` tries every channel.
#include "MetricsText.h"
#include "ServiceProcess.h"
#include "alerts/Receiver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using kx53::test::Receiver;
using kx53::test::ServiceTest;

namespace {

QJsonObject firstWith(const Receiver& r, const QString& rule)
{
    for (const auto& request : r.requests) {
        const QJsonObject o = QJsonDocument::fromJson(request.body).object();
        if (o[u"rule"].toString() == rule)
            return o;
    }
    return {};
}

} // namespace

TEST_F(ServiceTest, AColdSiteReachesAWebhookByItsFolderNameAndIsCounted)
{
    Receiver hook;
    writeSettings(200, "[Alerts]\r\nWebhook=" + hook.url().toUtf8() + "\r\n");
    startService({QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !firstWith(hook, QStringLiteral("threshold")).isEmpty(); }, 60000))
        << lines().join(u'\n').toStdString();
    const QJsonObject alert = firstWith(hook, QStringLiteral("threshold"));
    EXPECT_EQ(alert[u"site"].toString(), QDir(dir.path()).dirName());
    EXPECT_EQ(alert[u"state"].toString(), QStringLiteral("firing"));
    EXPECT_EQ(alert[u"limit"].toDouble(), 200.0);
    EXPECT_TRUE(waitForLine([](const QString& l) {
        return l.startsWith(QStringLiteral("<7>Alert threshold firing to ")) && l.contains(QStringLiteral("delivered"));
    })) << lines().join(u'\n').toStdString();
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return scrape().contains("kx53_alerts_sent_total{channel=\"webhook\"} "); }, 60000));
    const QByteArray metrics = scrape();
    EXPECT_EQ(kx53::test::promtoolComplaints(metrics), QString());
    EXPECT_TRUE(metrics.contains("kx53_outbox_messages 0")) << metrics.constData();
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}

// Every channel tried once, each outcome a line; the status says whether
// every one took it.
TEST_F(ServiceTest, TestAlertTriesEveryChannelAndSaysHowEachWent)
{
    Receiver hook;
    writeSettings(58, "[Alerts]\r\nWebhook=" + hook.url().toUtf8() + "\r\n");
    QProcess test;
    test.setWorkingDirectory(dir.path());
    test.start(QStringLiteral(KX53_EXE), {QStringLiteral("--test-alert")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return test.state() == QProcess::NotRunning; }, 60000));
    const QString out = QString::fromUtf8(test.readAllStandardOutput());
    EXPECT_EQ(test.exitCode(), 0) << out.toStdString() << test.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("(http://127.0.0.1:%1): delivered").arg(hook.port()))) << out.toStdString();
    ASSERT_EQ(hook.requests.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(hook.requests[0].body).object()[u"rule"].toString(), QStringLiteral("test"));

    hook.close();
    test.start(QStringLiteral(KX53_EXE), {QStringLiteral("--test-alert")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return test.state() == QProcess::NotRunning; }, 60000));
    const QString failed = QString::fromUtf8(test.readAllStandardOutput());
    EXPECT_EQ(test.exitCode(), 1) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral(": failed: "))) << failed.toStdString();
}

// In a fleet, DIR's own settings give every site its channels; a message
// names the site by its folder.
TEST_F(ServiceTest, AFleetsSharedChannelsCarryEachSitesName)
{
    Receiver hook;
    const QString sites = dir.file(QStringLiteral("sites"));
    for (const auto& [name, below] : {std::pair{QStringLiteral("greenhouse"), 200}, {QStringLiteral("cellar"), -100}}) {
        ASSERT_TRUE(QDir(sites).mkpath(name));
        QFile f(sites + u'/' + name + QStringLiteral("/KX53ini.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[IP Settings]\r\nToMonitor=127.0.0.1:" + QByteArray::number(site->port())
                + "/\r\n[Watch]\r\nTemperature=" + QByteArray::number(below) + "\r\n[Time Zone]\r\nDiff=0\r\n");
    }
    QFile shared(sites + QStringLiteral("/KX53ini.txt"));
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.write("[Alerts]\r\nWebhook=" + hook.url().toUtf8() + "\r\n");
    shared.close();
    startService({QStringLiteral("--sites"), sites});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !firstWith(hook, QStringLiteral("threshold")).isEmpty(); }, 60000))
        << lines().join(u'\n').toStdString();
    EXPECT_EQ(firstWith(hook, QStringLiteral("threshold"))[u"site"].toString(), QStringLiteral("greenhouse"));
    for (const auto& request : hook.requests)
        EXPECT_NE(QJsonDocument::fromJson(request.body).object()[u"site"].toString(), QStringLiteral("cellar"));
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}
