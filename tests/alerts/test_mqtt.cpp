// SPDX-License-Identifier: GPL-3.0-or-later
// A watched site on Debian's mosquitto broker, started by each test on a
// free loopback port: the state of each reading retained, the availability
// and its last will, the discovery documents a dashboard builds the site's
// device from, the Acknowledge button, a broker restarted, and a broker
// that is away, hangs or refuses, which must never hold a read.
#include "alerts/MqttTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>

#include <algorithm>

using namespace kx53;
using namespace kx53::test;

namespace {

class MqttSite : public MqttSiteTest {
protected:
    void SetUp() override
    {
        if (!haveMosquitto())
            GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed (scripts/setup.sh installs them)";
    }
    MqttBroker broker;
};

const QString kTopic = QStringLiteral("kx53/greenhouse");

// What a dashboard makes of a discovery document's value_template over the
// state: the two forms the documents use, {{ value_json.FIELD }} and
// {{ 'ON' if 'ID' in value_json.conditions else 'OFF' }}. Empty when the
// template is neither.
QString rendered(const QString& valueTemplate, const QJsonObject& state)
{
    static const QRegularExpression field(QStringLiteral(R"(^\{\{ value_json\.([a-z0-9_]+) \}\}$)"));
    static const QRegularExpression problem(
        QStringLiteral(R"(^\{\{ 'ON' if '([a-z0-9_]+)' in value_json\.conditions else 'OFF' \}\}$)"));
    if (const auto m = field.match(valueTemplate); m.hasMatch()) {
        const QJsonValue v = state.value(m.captured(1));
        return v.isUndefined() ? QStringLiteral("(undefined)")
            : v.isNull()       ? QStringLiteral("None")
                               : v.toVariant().toString();
    }
    if (const auto m = problem.match(valueTemplate); m.hasMatch())
        return state.value(QStringLiteral("conditions")).toObject().contains(m.captured(1)) ? QStringLiteral("ON")
                                                                                            : QStringLiteral("OFF");
    return {};
}

// The fields Home Assistant's MQTT discovery documents for each component
// this device uses, and what each document must say: every key is one of
// them, the ids are ids, the topics are the site's, the device is one.
QStringList discoveryProblems(const QMap<QString, QByteArray>& retained, const QString& prefix, bool button,
                              const QString& unit)
{
    static const QRegularExpression id(QStringLiteral("^[a-zA-Z0-9_-]+$"));
    const QSet<QString> common{"name",  "unique_id", "availability_topic", "payload_available", "payload_not_available",
                               "device"};
    const QMap<QString, QSet<QString>> allowed{
        {"sensor", {"state_topic", "value_template", "device_class", "state_class", "unit_of_measurement"}},
        {"binary_sensor", {"state_topic", "value_template", "device_class", "payload_on", "payload_off"}},
        {"button", {"command_topic", "payload_press"}},
    };
    QStringList problems;
    QSet<QString> uniqueIds;
    QSet<QString> devices;
    int buttons = 0;
    for (auto it = retained.cbegin(); it != retained.cend(); ++it) {
        if (!it.key().startsWith(prefix + u'/'))
            continue;
        const QStringList parts = it.key().split(u'/');
        if (parts.size() != 5 || parts[4] != QLatin1String("config") || !allowed.contains(parts[1])
            || !id.match(parts[2]).hasMatch() || !id.match(parts[3]).hasMatch()) {
            problems
                << QStringLiteral("topic %1 is not <prefix>/<component>/<node_id>/<object_id>/config").arg(it.key());
            continue;
        }
        const QString component = parts[1];
        const QJsonObject doc = QJsonDocument::fromJson(it.value()).object();
        for (const QString& key : doc.keys())
            if (!common.contains(key) && !allowed[component].contains(key))
                problems << QStringLiteral("%1: %2 is not a field of %3").arg(it.key(), key, component);
        for (const QString& key : common)
            if (!doc.contains(key))
                problems << QStringLiteral("%1: no %2").arg(it.key(), key);
        const QString uid = doc.value("unique_id").toString();
        if (!id.match(uid).hasMatch() || uniqueIds.contains(uid))
            problems << QStringLiteral("%1: unique_id %2 is not a unique id").arg(it.key(), uid);
        uniqueIds << uid;
        if (doc.value("availability_topic").toString() != kTopic + "/availability"
            || doc.value("payload_available").toString() != "online"
            || doc.value("payload_not_available").toString() != "offline")
            problems << QStringLiteral("%1: not the site's availability").arg(it.key());
        const QJsonObject device = doc.value("device").toObject();
        const QJsonArray ids = device.value("identifiers").toArray();
        if (ids.isEmpty() || !ids.first().isString() || device.value("name").toString().isEmpty()
            || device.value("model").toString().isEmpty() || device.value("sw_version").toString().isEmpty())
            problems << QStringLiteral("%1: the device lacks identifiers, name, model or sw_version").arg(it.key());
        devices << QJsonDocument(device).toJson(QJsonDocument::Compact);
        if (component == "button") {
            ++buttons;
            if (doc.value("command_topic").toString() != kTopic + "/acknowledge"
                || doc.value("payload_press") != "PRESS")
                problems << QStringLiteral("%1: not the site's acknowledge command").arg(it.key());
            continue;
        }
        if (doc.value("state_topic").toString() != kTopic + "/state")
            problems << QStringLiteral("%1: not the site's state topic").arg(it.key());
        const QString dc = doc.value("device_class").toString();
        if (component == "binary_sensor"
            && (dc != "problem" || doc.value("payload_on") != "ON" || doc.value("payload_off") != "OFF"))
            problems << QStringLiteral("%1: not a problem sensor").arg(it.key());
        if (component == "sensor") {
            if (doc.value("state_class") != "measurement")
                problems << QStringLiteral("%1: not a measurement").arg(it.key());
            if (dc == "temperature" && doc.value("unit_of_measurement").toString() != unit)
                problems << QStringLiteral("%1: unit %2, not %3")
                                .arg(it.key(), doc.value("unit_of_measurement").toString(), unit);
            if (dc != "temperature" && dc != "duration")
                problems << QStringLiteral("%1: device class %2").arg(it.key(), dc);
        }
    }
    if (devices.size() != 1)
        problems << QStringLiteral("%1 devices, not one").arg(devices.size());
    if (buttons != (button ? 1 : 0))
        problems << QStringLiteral("%1 buttons").arg(buttons);
    return problems;
}

// The discovery documents of one component, by object id.
QMap<QString, QJsonObject> documents(const QMap<QString, QByteArray>& retained, const QString& component)
{
    QMap<QString, QJsonObject> out;
    for (auto it = retained.cbegin(); it != retained.cend(); ++it)
        if (it.key().startsWith(QStringLiteral("homeassistant/%1/").arg(component)) && !it.value().isEmpty())
            out.insert(it.key().section(u'/', 3, 3), QJsonDocument::fromJson(it.value()).object());
    return out;
}

} // namespace

// A cold reading: the state retained with both temperatures, the site's
// time, its clock and the alarm; "online"; the alarm's beginning as an
// event that is not kept; and discovery documents a dashboard can use,
// whose templates give the state's values.
TEST_F(MqttSite, TheReadingIsRetainedAndTheDashboardFindsTheSitesDevice)
{
    ASSERT_TRUE(broker.start({})) << broker.error.toStdString();
    MqttSubscriber live;
    ASSERT_TRUE(live.start(broker));
    SiteSettings settings;
    settings.rules.unit = QStringLiteral("°C");
    settings.rules.sensor(2).above = 70.0f;
    server.enqueue(Reply::http(200, "OK", page("51.2  60.0", 2)));
    makeSite(server.address("/status.htm"), settings);
    ASSERT_TRUE(startAlerts(mqttSettings(broker)).isEmpty());
    readOnce();

    ASSERT_TRUE(live.waitForPayload(kTopic + "/event", "\"state\":\"firing\""));
    ASSERT_TRUE(live.waitForPayload(kTopic + "/state", "\"threshold\""));
    const QMap<QString, QByteArray> retained = retainedNow(broker);
    EXPECT_EQ(retained.value(kTopic + "/availability"), "online");
    EXPECT_FALSE(retained.contains(kTopic + "/event")) << "an event is news, not a state";
    const QJsonObject state = json(retained.value(kTopic + "/state"));
    EXPECT_DOUBLE_EQ(state.value("tture1").toDouble(), 51.2);
    EXPECT_DOUBLE_EQ(state.value("tture2").toDouble(), 60.0);
    EXPECT_EQ(state.value("unit").toString(), "°C");
    EXPECT_TRUE(state.value("up").toBool());
    EXPECT_EQ(state.value("site_time").toString(), "2026-03-07T09:07:00");
    EXPECT_DOUBLE_EQ(state.value("clock_offset_seconds").toDouble(), 120.0);
    const QJsonObject threshold = state.value("conditions").toObject().value("threshold").toObject();
    EXPECT_EQ(threshold.value("severity").toString(), "alarm");
    EXPECT_EQ(threshold.value("text").toString(), "Tture 1 is 51.2, below 58");
    EXPECT_FALSE(threshold.value("acknowledged").toBool());
    EXPECT_EQ(state.value("conditions").toObject().keys(), QStringList{"threshold"});

    const QJsonObject event = json(live.on(kTopic + "/event").first().payload);
    EXPECT_EQ(event.value("site").toString(), "greenhouse");
    EXPECT_EQ(event.value("rule").toString(), "threshold");
    EXPECT_DOUBLE_EQ(event.value("value").toDouble(), 51.2);

    EXPECT_EQ(discoveryProblems(retained, "homeassistant", false, "°C"), QStringList{});
    const QMap<QString, QJsonObject> sensors = documents(retained, "sensor");
    EXPECT_EQ(sensors.keys(), (QStringList{"clock_offset", "tture1", "tture2"}));
    EXPECT_EQ(rendered(sensors["tture1"].value("value_template").toString(), state), "51.2");
    EXPECT_EQ(rendered(sensors["tture2"].value("value_template").toString(), state), "60");
    EXPECT_EQ(rendered(sensors["clock_offset"].value("value_template").toString(), state), "120");
    EXPECT_EQ(sensors["tture1"].value("device_class").toString(), "temperature");
    EXPECT_EQ(sensors["tture1"].value("unique_id").toString(), "kx53_greenhouse_tture1");
    const QMap<QString, QJsonObject> problems = documents(retained, "binary_sensor");
    EXPECT_EQ(problems.keys(),
              (QStringList{"clock", "failed_reads", "page_warnings", "reads_failing", "sensor_above_2", "threshold"}));
    QStringList on;
    for (auto it = problems.cbegin(); it != problems.cend(); ++it)
        if (rendered(it->value("value_template").toString(), state) == "ON")
            on << it.key();
    EXPECT_EQ(on, QStringList{"threshold"});
    EXPECT_EQ(problems["sensor_above_2"].value("name").toString(), "Temperature 2 above its limit");
    EXPECT_TRUE(documents(retained, "button").isEmpty()) << "no Acknowledge over an anonymous connection";
}

// The availability of a process that published: "offline" from the broker
// (the last will) when it is killed, from the process itself when it ends;
// retained either way, so that a dashboard that comes later knows it too.
TEST_F(MqttSite, AProcessThatIsGoneIsOfflineWhetherKilledOrEnded)
{
    ASSERT_TRUE(broker.start({})) << broker.error.toStdString();
    const struct {
        const char* name;
        bool kill;
    } cases[] = {{"killed with SIGKILL", true}, {"ended", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MqttSubscriber live;
        ASSERT_TRUE(live.start(broker, "kx53/helper/#"));
        ScopedWorkDir folder;
        QProcess helper;
        helper.start(QStringLiteral(KX53_MQTT_HELPER), {folder.path(), broker.url(), QStringLiteral("kx53/helper")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return helper.readAllStandardOutput().contains("published"); }, 30000))
            << helper.readAllStandardError().toStdString();
        ASSERT_TRUE(live.waitForPayload("kx53/helper/availability", "online"));
        ASSERT_TRUE(live.waitForPayload("kx53/helper/event", "\"rule\":\"threshold\""));
        if (c.kill)
            helper.kill();
        else
            helper.closeWriteChannel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return helper.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(helper.exitStatus(), c.kill ? QProcess::CrashExit : QProcess::NormalExit);
        ASSERT_TRUE(live.waitForPayload("kx53/helper/availability", "offline"));
        EXPECT_EQ(retainedNow(broker).value("kx53/helper/availability"), "offline");
    }
}

// A Watcher killed while the broker is away: the event waits in the outbox
// and the next start delivers it to the broker, marked late.
TEST_F(MqttSite, AnEventWaitingWhenTheWatcherIsKilledGoesOutAtTheNextStart)
{
    broker.port = unusedLoopbackPort(); // away until the restart
    ScopedWorkDir folder;
    QProcess first;
    first.start(QStringLiteral(KX53_MQTT_HELPER), {folder.path(), broker.url(), QStringLiteral("kx53/helper")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.readAllStandardOutput().contains("written"); }, 30000))
        << first.readAllStandardError().toStdString();
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    ASSERT_EQ(QDir(folder.file(QLatin1String(kOutboxFolderName))).entryList({"m-*.json"}, QDir::Files).size(), 1);

    ASSERT_TRUE(broker.start({})) << broker.error.toStdString();
    MqttSubscriber live;
    ASSERT_TRUE(live.start(broker, "kx53/helper/event"));
    QProcess next;
    next.start(QStringLiteral(KX53_MQTT_HELPER),
               {folder.path(), broker.url(), QStringLiteral("kx53/helper"), QStringLiteral("drain")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(next.exitCode(), 0);
    ASSERT_TRUE(live.waitFor([&] { return !live.messages().isEmpty(); }));
    const QJsonObject event = json(live.messages().first().payload);
    EXPECT_EQ(event.value("rule").toString(), "threshold");
    EXPECT_TRUE(event.value("late").toBool());
    EXPECT_EQ(live.messages().size(), 1);
}

// The dashboard's button acknowledges the site's conditions as the window's
// buttons do, but only where the broker knows who pressed it: a login, or a
// client certificate over TLS. Over an anonymous connection no button is
// offered, and a press is refused with a warning.
TEST_F(MqttSite, AcknowledgeActsOnlyOverAnAuthenticatedConnection)
{
    TestCertificates certificates;
    ASSERT_TRUE(certificates.error().isEmpty()) << certificates.error().toStdString();
    ASSERT_TRUE(makeClientCertificate(certificates, dir.path(), "watcher"));
    writeFile(dir.file("mqtt-password"), "s3cret\n");
    QFile::setPermissions(dir.file("mqtt-password"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    MqttBroker::Setup withLogins;
    withLogins.logins = {"watcher:s3cret", "dashboard:d4sh"};
    MqttBroker::Setup withCertificates;
    withCertificates.certificate = certificates.serverCertificateFile();
    withCertificates.key = certificates.serverKeyFile();
    withCertificates.ca = certificates.caFile();
    withCertificates.requireCertificate = true;
    MqttLogin dashboardLogin;
    dashboardLogin.user = "dashboard";
    dashboardLogin.password = "d4sh";
    MqttLogin dashboardCertificate;
    dashboardCertificate.ca = certificates.caFile();
    dashboardCertificate.certificate = dir.file("client.pem");
    dashboardCertificate.key = dir.file("client.key");
    const struct {
        const char* name;
        MqttBroker::Setup broker;
        MqttLogin operatorLogin; // the dashboard's
        bool authenticated;
    } cases[] = {
        {"anonymous", {}, {}, false},
        {"a login", withLogins, dashboardLogin, true},
        {"a client certificate", withCertificates, dashboardCertificate, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MqttBroker b;
        ASSERT_TRUE(b.start(c.broker)) << b.error.toStdString();
        MqttSubscriber live;
        ASSERT_TRUE(live.start(b, "kx53/#", c.operatorLogin));
        server.enqueue(Reply::http(200, "OK", page("51.2  60.0")));
        makeSite(server.address("/status.htm"));
        AlertSettings s = mqttSettings(b);
        if (!c.broker.logins.isEmpty()) {
            s.mqttUser = "watcher";
            s.mqttPasswordFile = "mqtt-password";
        }
        if (c.broker.requireCertificate) {
            s.mqttCertificate = "client.pem";
            s.mqttKey = "client.key";
        }
        ASSERT_TRUE(startAlerts(s, [&](AlertOptions& o) {
                        o.authorities = QSslCertificate::fromPath(certificates.caFile());
                    }).isEmpty());
        // As the window's buttons do.
        QObject::connect(publisher.get(), &MqttStatePublisher::acknowledgeRequested, site.get(), [this] {
            site->acknowledge(Severity::Alarm);
            site->acknowledge(Severity::Warning);
        });
        readOnce();
        ASSERT_TRUE(live.waitForPayload(kTopic + "/state", "\"acknowledged\":false"));
        EXPECT_EQ(documents(retainedNow(b, c.operatorLogin), "button").size(), c.authenticated ? 1 : 0);

        ASSERT_TRUE(mqttPublish(b, kTopic + "/acknowledge", "PRESS", c.operatorLogin));
        if (c.authenticated) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return acknowledgeRequests == 1; }, 30000));
            EXPECT_TRUE(live.waitForPayload(kTopic + "/event", "\"state\":\"acknowledged\""));
            EXPECT_TRUE(live.waitForPayload(kTopic + "/state", "\"acknowledged\":true"));
            EXPECT_TRUE(site->conditions().holding().first().acknowledged);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.warnings.isEmpty(); }, 30000));
            EXPECT_TRUE(heard.warnings.last().contains("Acknowledge on kx53/greenhouse/acknowledge is refused"))
                << heard.warnings.last().toStdString();
            EXPECT_EQ(acknowledgeRequests, 0);
            EXPECT_FALSE(site->conditions().holding().first().acknowledged);
        }
        publisher.reset();
        feed.reset();
        alerts.reset();
        site.reset();
        acknowledgeRequests = 0;
        heard = {};
    }
}

// A site removed: its device leaves the dashboard. Every discovery
// document, the state and the availability are emptied on the broker, so
// that a dashboard that comes later finds nothing of it.
TEST_F(MqttSite, ARetiredSiteLeavesNothingRetained)
{
    ASSERT_TRUE(broker.start({})) << broker.error.toStdString();
    MqttSubscriber live;
    ASSERT_TRUE(live.start(broker));
    server.enqueue(Reply::http(200, "OK", page("61.0  62.0")));
    makeSite(server.address("/status.htm"));
    ASSERT_TRUE(startAlerts(mqttSettings(broker)).isEmpty());
    readOnce();
    ASSERT_TRUE(live.waitForPayload(kTopic + "/state", "61"));
    QStringList kept;
    for (auto [topic, payload] : retainedNow(broker).asKeyValueRange())
        kept << topic;
    ASSERT_EQ(kept.size(), 2 + 3 + 5)
        << kept.join(' ').toStdString(); // availability, state, three sensors, five conditions
    ASSERT_EQ(publisher->discoveryTopics().size(), 8);

    publisher->retire();
    publisher.reset();
    alerts.reset(); // as a host lets a removed site go
    ASSERT_TRUE(live.waitFor([&] {
        int emptied = 0;
        for (const MqttMessage& m : live.messages())
            emptied += m.payload.isEmpty() ? 1 : 0;
        return emptied >= 2 + 8;
    })) << broker.output().toStdString();
    EXPECT_EQ(retainedNow(broker), (QMap<QString, QByteArray>{})) << "nothing of the site is kept";
}

// A broker restarted: the latest state is on it again and the events of
// the time it was away arrive once it is up, in order, each once. While it
// is away only the latest state is kept, however many reads there are, and
// the events wait in the outbox.
TEST_F(MqttSite, ARestartedBrokerGetsTheLatestStateAndTheEventsOfTheTimeItWasAway)
{
    MqttBroker::Setup keeping;
    keeping.persistence = true;
    ASSERT_TRUE(broker.start(keeping)) << broker.error.toStdString();
    // A dashboard whose session the broker keeps while it is away itself.
    MqttSubscriber dashboard;
    ASSERT_TRUE(dashboard.start(broker, "kx53/#", {}, "dashboard"));
    SiteSettings settings;
    settings.notifications.remindMinutes = 60;
    makeSite(server.address("/status.htm"), settings);
    ASSERT_TRUE(startAlerts(mqttSettings(broker)).isEmpty());
    server.enqueue(Reply::http(200, "OK", page("51.2  60.0")));
    readOnce();
    ASSERT_TRUE(dashboard.waitForPayload(kTopic + "/event", "\"state\":\"firing\""));
    ASSERT_TRUE(dashboard.waitForPayload(kTopic + "/state", "51.2"));

    broker.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts->mqtt()->failing(); }, 30000));
    const qsizetype before = dashboard.messages().size();
    for (int i = 1; i <= 12; ++i) {
        clockNow = clockNow.addSecs(5 * 60);
        site->checkReminders(); // at 60 minutes: a reminder
        server.enqueue(Reply::http(200, "OK", page(QByteArray::number(51.0 - i * 0.1, 'f', 1) + "  60.0")));
        readOnce();
    }
    site->acknowledge(Severity::Alarm);
    QTest::qWait(0);
    const QJsonObject held = json(alerts->mqtt()->retained(kTopic + "/state"));
    EXPECT_DOUBLE_EQ(held.value("tture1").toDouble(), 49.8);
    EXPECT_TRUE(held.value("conditions").toObject().value("threshold").toObject().value("acknowledged").toBool());
    EXPECT_EQ(alerts->mqtt()->retainedKept(), 1 + 3 + 5) << "the state, three sensors and five conditions: no more";
    EXPECT_EQ(alerts->outboxMessages(), 2) << "the reminder and the acknowledgement wait";

    ASSERT_TRUE(broker.start(keeping)) << broker.error.toStdString();
    ASSERT_TRUE(dashboard.waitForPayload(kTopic + "/event", "\"state\":\"acknowledged\""));
    ASSERT_TRUE(dashboard.waitForPayload(kTopic + "/state", "49.8"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts->outboxMessages() == 0; }, 30000));
    QStringList events;
    int states = 0;
    for (const MqttMessage& m : dashboard.messages().mid(before)) {
        if (m.topic == kTopic + "/event")
            events << json(m.payload).value("state").toString();
        // The dashboard subscribes again when it is back, and gets what is retained again.
        states += m.topic == kTopic + "/state" && !m.retained ? 1 : 0;
    }
    EXPECT_EQ(events, (QStringList{"reminder", "acknowledged"}));
    EXPECT_EQ(states, 1) << "the latest state, not one per read";
    EXPECT_TRUE(heard.warnings.first().startsWith("Warning: Alerts: mqtt (mqtt://127.0.0.1:"))
        << heard.warnings.join('\n').toStdString();
    EXPECT_TRUE(heard.warnings.last().contains("works again")) << heard.warnings.join('\n').toStdString();
}

// A broker that is away, hangs (it takes the connection and never answers,
// over TCP or TLS) or refuses the login never holds a read: the reads take
// what they take without MQTT, though the broker is given 30 s to answer.
TEST_F(MqttSite, ABrokerInTroubleNeverHoldsARead)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> taken; // accepted, never read, never answered
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection())
            taken << s;
    });
    MqttBroker::Setup others;
    others.logins = {"someone:else"};
    ASSERT_TRUE(broker.start(others)) << broker.error.toStdString();
    writeFile(dir.file("mqtt-password"), "wrong\n");
    QFile::setPermissions(dir.file("mqtt-password"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const quint16 away = unusedLoopbackPort();
    const struct {
        const char* name;
        QString url;
        bool login;
    } cases[] = {
        {"no MQTT", {}, false},
        {"away", QStringLiteral("mqtt://127.0.0.1:%1").arg(away), false},
        {"hanging", QStringLiteral("mqtt://127.0.0.1:%1").arg(silent.serverPort()), false},
        {"hanging in TLS", QStringLiteral("mqtts://127.0.0.1:%1").arg(silent.serverPort()), false},
        {"refusing the login", broker.url(), true},
    };
    QStringList measured;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeSite(server.address("/status.htm"));
        AlertSettings s = mqttSettings(broker);
        s.mqtt = c.url;
        if (c.login) {
            s.mqttUser = "watcher";
            s.mqttPasswordFile = "mqtt-password";
        }
        if (c.url.isEmpty())
            s.webhooks = {QStringLiteral("http://127.0.0.1:%1/hook").arg(away)};
        ASSERT_TRUE(startAlerts(s, [](AlertOptions& o) {
                        o.mqtt.connectTimeoutMs = 30000;
                        o.mqtt.keepAliveSeconds = 60;
                    }).isEmpty());
        // The reads are measured while the trouble lasts: the connection
        // hangs on the silent socket, or an attempt has failed.
        if (c.url.contains(QString::number(silent.serverPort()))) {
            const qsizetype hanging = taken.size() + 1;
            ASSERT_TRUE(QTest::qWaitFor([&] { return taken.size() == hanging; }, 30000));
        } else if (!c.url.isEmpty()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return alerts->mqtt()->failing(); }, 30000));
        }
        QList<qint64> took;
        for (int i = 0; i < 6; ++i) {
            server.enqueue(Reply::http(200, "OK", page(i % 2 ? "51.2  60.0" : "61.0  62.0")));
            QElapsedTimer t;
            t.start();
            readOnce();
            took << t.elapsed();
        }
        std::sort(took.begin(), took.end());
        measured << QStringLiteral("%1: %2 ms").arg(QLatin1String(c.name)).arg(took.last());
        EXPECT_LT(took.last(), 10000) << "a read waited for the broker";
        if (!c.url.isEmpty()) {
            EXPECT_FALSE(alerts->mqtt()->isConnected());
            EXPECT_GE(alerts->outboxMessages(), 1) << "the alarm's beginning waits for the broker";
        }
        publisher.reset();
        feed.reset();
        alerts.reset();
        site.reset();
    }
    ::testing::Test::RecordProperty("longest_read", measured.join(", ").toStdString());
    std::printf("longest read of six: %s\n", qPrintable(measured.join(", ")));
    EXPECT_EQ(taken.size(), 2) << "both hanging connections reached the silent socket";
}

// The connection warns as the other channels do: once when it fails,
// naming why, again at most once an hour while it goes on failing, and once
// when it works again.
TEST_F(MqttSite, ABrokerThatFailsIsWarnedOfOnceAnHourAndWhenItIsBack)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    MqttBroker refusing;
    MqttBroker::Setup others;
    others.logins = {"someone:else"};
    ASSERT_TRUE(refusing.start(others)) << refusing.error.toStdString();
    writeFile(dir.file("mqtt-password"), "wrong\n");
    QFile::setPermissions(dir.file("mqtt-password"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    TestCertificates certificates;
    ASSERT_TRUE(certificates.error().isEmpty());
    MqttBroker untrusted;
    MqttBroker::Setup tls;
    tls.certificate = certificates.serverCertificateFile();
    tls.key = certificates.serverKeyFile();
    tls.ca = certificates.caFile();
    ASSERT_TRUE(untrusted.start(tls)) << untrusted.error.toStdString();
    broker.port = unusedLoopbackPort(); // started only at the end
    const struct {
        const char* name;
        QString url;
        bool login;
        const char* why;
    } cases[] = {
        {"away", QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port), false, "Connection refused"},
        {"hanging", QStringLiteral("mqtt://127.0.0.1:%1").arg(silent.serverPort()), false,
         "no answer from the broker within 300 ms"},
        {"hanging in TLS", QStringLiteral("mqtts://127.0.0.1:%1").arg(silent.serverPort()), false,
         "no answer from the broker within 300 ms"},
        {"refusing the login", refusing.url(), true,
         "the broker refused the login (Connection Refused: not authorised.)"},
        {"a certificate of no authority trusted", untrusted.url(), false, "TLS: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeSite(server.address("/status.htm"));
        AlertSettings s = mqttSettings(broker);
        s.mqtt = c.url;
        if (c.login) {
            s.mqttUser = "watcher";
            s.mqttPasswordFile = "mqtt-password";
        }
        ASSERT_TRUE(startAlerts(s, [](AlertOptions& o) { o.mqtt.connectTimeoutMs = 300; }).isEmpty());
        int attempts = 0;
        QObject::connect(alerts->mqtt(), &MqttLink::attemptFailed, [&attempts] { ++attempts; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return attempts >= 3; }, 30000));
        const QString port = QString::number(QUrl(c.url).port());
        ASSERT_EQ(heard.warnings.size(), 1) << heard.warnings.join('\n').toStdString();
        EXPECT_TRUE(heard.warnings[0].startsWith(QStringLiteral("Warning: Alerts: mqtt (%1://127.0.0.1:%2) fails: %3")
                                                     .arg(QUrl(c.url).scheme(), port, QLatin1String(c.why))))
            << heard.warnings[0].toStdString();
        EXPECT_EQ(alerts->failingChannels(),
                  QStringList{QStringLiteral("mqtt (%1://127.0.0.1:%2)").arg(QUrl(c.url).scheme(), port)});

        clockNow = clockNow.addSecs(59 * 60);
        const int seen = attempts;
        ASSERT_TRUE(QTest::qWaitFor([&] { return attempts >= seen + 2; }, 30000));
        EXPECT_EQ(heard.warnings.size(), 1) << "not again within the hour";
        clockNow = clockNow.addSecs(2 * 60);
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard.warnings.size() == 2; }, 30000));
        EXPECT_TRUE(heard.warnings[1].contains(" still fails (since ")) << heard.warnings[1].toStdString();

        if (QLatin1String(c.name) == QLatin1String("away")) {
            ASSERT_TRUE(broker.start({})) << broker.error.toStdString();
            ASSERT_TRUE(QTest::qWaitFor([&] { return heard.warnings.size() == 3; }, 30000));
            EXPECT_TRUE(heard.warnings[2].startsWith(
                QStringLiteral("Alerts: mqtt (mqtt://127.0.0.1:%1) works again (failing since ").arg(port)))
                << heard.warnings[2].toStdString();
            EXPECT_TRUE(alerts->failingChannels().isEmpty());
        }
        publisher.reset();
        feed.reset();
        alerts.reset();
        site.reset();
        heard = {};
        clockNow = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 0));
    }
}

// Settings read again: the same ones keep the connection; another topic is
// another connection, and the site's state, availability and device move
// there. The operator's test message goes to the events topic as any
// channel's does.
TEST_F(MqttSite, ANewTopicMovesTheSiteAndTheTestMessageGoesToItsEvents)
{
    ASSERT_TRUE(broker.start({})) << broker.error.toStdString();
    MqttSubscriber live;
    ASSERT_TRUE(live.start(broker));
    server.enqueue(Reply::http(200, "OK", page("61.0  62.0")));
    makeSite(server.address("/status.htm"));
    AlertSettings s = mqttSettings(broker);
    ASSERT_TRUE(startAlerts(s).isEmpty());
    readOnce();
    ASSERT_TRUE(live.waitForPayload(kTopic + "/state", "61"));
    const MqttLink* first = alerts->mqtt();
    EXPECT_TRUE(alerts->configure(s).isEmpty());
    EXPECT_EQ(alerts->mqtt(), first) << "the same settings keep the connection";

    s.mqttTopic = "farm/greenhouse";
    EXPECT_TRUE(alerts->configure(s).isEmpty());
    ASSERT_NE(alerts->mqtt(), nullptr);
    EXPECT_EQ(alerts->mqtt()->setup().topic, "farm/greenhouse");
    ASSERT_TRUE(live.waitForPayload("farm/greenhouse/state", "61"));
    ASSERT_TRUE(live.waitForPayload("farm/greenhouse/availability", "online"));
    ASSERT_TRUE(live.waitForPayload("kx53/greenhouse/availability", "offline"));
    ASSERT_TRUE(live.waitForPayload("homeassistant/sensor/kx53_greenhouse/tture1/config",
                                    "\"state_topic\":\"farm/greenhouse/state\""));

    QStringList lines;
    alerts->sendTest("greenhouse", [&lines](const QStringList& l) { lines = l; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lines.isEmpty(); }, 30000));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("mqtt (%1): published to farm/greenhouse/event, confirmed by the broker in ").arg(broker.url())))
        << lines[0].toStdString();
    ASSERT_TRUE(live.waitForPayload("farm/greenhouse/event", "\"test\":true"));
}

// Links that go together, as a fleet's reload removes its sites, while the
// broker hangs with their connections open: one short wait for all of them,
// never a wait for each that would hold the event loop a second per four.
TEST(MqttLinks, LinksThatGoTogetherShareOneWaitWhileTheBrokerHangs)
{
    if (!haveMosquitto())
        GTEST_SKIP() << "mosquitto is not installed";
    MqttBroker broker;
    ASSERT_TRUE(broker.start({})) << broker.error.toStdString();
    std::vector<std::unique_ptr<MqttLink>> links;
    for (int i = 0; i < 12; ++i) {
        MqttSetup setup;
        setup.host = QStringLiteral("127.0.0.1");
        setup.port = broker.port;
        setup.topic = QStringLiteral("kx53/site%1").arg(i);
        links.push_back(std::make_unique<MqttLink>(setup, QByteArray()));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(links.begin(), links.end(), [](const auto& l) { return l->isConnected(); }); },
        30000));
    broker.pause(true);
    QElapsedTimer going;
    going.start();
    links.clear();
    const qint64 tookMs = going.elapsed();
    broker.pause(false);
    // Each alone waits its whole moment for a confirmation that never comes: 12 x 250 ms.
    EXPECT_LT(tookMs, 1500);
}
