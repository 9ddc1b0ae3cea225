// SPDX-License-Identifier: GPL-3.0-or-later
// A real Alertmanager (Debian's) on loopback learns every open condition as
// a rule engine would push it, to every address given, again after it
// restarts, and hears the end.
#include "alerts/AlertServers.h"
#include "alerts/AlertTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

namespace {

class AlertmanagerTest : public AlertTest {
protected:
    void SetUp() override
    {
        if (program(QStringLiteral("prometheus-alertmanager")).isEmpty())
            GTEST_SKIP() << "prometheus-alertmanager is not installed (scripts/setup.sh installs it)";
        // Alertmanager judges an alert's end by its own clock.
        clockNow = QDateTime::currentDateTime();
    }
    // The active alerts of the site, as the API lists them.
    static QJsonArray active(const AlertmanagerServer& am)
    {
        QJsonArray out;
        const QJsonArray all = QJsonDocument::fromJson(httpGet(am.url() + QStringLiteral("/api/v2/alerts"))).array();
        for (const QJsonValue& v : all) {
            const QJsonObject a = v.toObject();
            if (a.value("labels").toObject().value("site").toString() == "greenhouse"
                && a.value("status").toObject().value("state").toString() == "active")
                out.append(a);
        }
        return out;
    }
};

} // namespace

TEST_F(AlertmanagerTest, EveryAlertmanagerLearnsTheConditionAgainAfterARestartAndHearsItsEnd)
{
    AlertmanagerServer first, second;
    ASSERT_TRUE(first.start()) << first.process.error.toStdString();
    ASSERT_TRUE(second.start()) << second.process.error.toStdString();
    AlertSettings s;
    s.given = true;
    s.alertmanagers = {first.url(), second.url() + QStringLiteral("/")};
    EXPECT_TRUE(make(s, [](AlertOptions& o) { o.resendMs = 300; }).isEmpty());
    alerts->send(coldEvent(AlertEvent::State::Firing, clockNow));

    for (AlertmanagerServer* am : {&first, &second}) {
        QJsonArray shown;
        ASSERT_TRUE(waitFor([&] { return (shown = active(*am)).size() == 1; })) << am->url().toStdString();
        const QJsonObject a = shown[0].toObject();
        const QJsonObject labels = a.value("labels").toObject();
        EXPECT_EQ(labels.value("alertname").toString(), "kx53_threshold");
        EXPECT_EQ(labels.value("rule").toString(), "threshold");
        EXPECT_EQ(labels.value("severity").toString(), "critical");
        EXPECT_EQ(labels.value("sensor").toString(), "1");
        EXPECT_EQ(a.value("annotations").toObject().value("value").toString(), "51.2");
        EXPECT_EQ(a.value("annotations").toObject().value("summary").toString(),
                  "ALARM greenhouse: Tture 1 is 51.2, below 58");
    }

    // Acknowledged, it still holds: firing, and saying so.
    clockNow = clockNow.addSecs(1);
    AlertEvent acknowledged = coldEvent(AlertEvent::State::Acknowledged, clockNow);
    acknowledged.since = coldEvent(AlertEvent::State::Firing, clockNow.addSecs(-1)).since;
    alerts->send(acknowledged);
    ASSERT_TRUE(waitFor([&] {
        const QJsonArray a = active(first);
        return a.size() == 1 && a[0].toObject().value("annotations").toObject().contains("acknowledged");
    }));

    // A restart loses what it knew; the next renewal tells it again.
    const quint16 port = first.port;
    first.process.stop();
    AlertmanagerServer restarted;
    ASSERT_TRUE(restarted.start(port)) << restarted.process.error.toStdString();
    ASSERT_TRUE(waitFor([&] { return active(restarted).size() == 1; })) << "the open condition is pushed again";

    clockNow = QDateTime::currentDateTime();
    alerts->send(coldEvent(AlertEvent::State::Resolved, clockNow));
    for (AlertmanagerServer* am : {&restarted, &second})
        ASSERT_TRUE(waitFor([&] { return active(*am).isEmpty(); })) << "resolved at " << am->url().toStdString();
    EXPECT_TRUE(alerts->rememberedOpen().isEmpty());
    EXPECT_GE(alerts->counts().value("alertmanager").sent, 4u);
}
