// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A watched site on an MQTT broker as a host wires it: the site reading a
// loopback page, its alert engine with the broker set, the feed of its
// conditions and the state publisher, with a settable clock, short waits
// and everything told recorded.
#include "alerts/AlertFeed.h"
#include "alerts/MqttBroker.h"
#include "alerts/MqttStatePublisher.h"
#include "support/SiteRecorder.h"
#include "support/TestCertificates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>

namespace kx53::test {

class MqttSiteTest : public SiteTest {
protected:
    AlertSettings mqttSettings(const MqttBroker& b)
    {
        AlertSettings s;
        s.given = true;
        s.mqtt = b.url();
        return s;
    }
    AlertOptions alertOptions()
    {
        AlertOptions o;
        o.clock = [this] { return clockNow; };
        o.folder = dir.path();
        o.site = QStringLiteral("greenhouse");
        o.retryFirstMs = 50;
        o.retryCapMs = 400;
        o.attemptTimeoutMs = 10000;
        o.random = [] { return 0.5; };
        o.mqtt.connectTimeoutMs = 5000;
        o.mqtt.keepAliveSeconds = 5;
        o.mqtt.reconnectFirstMs = 50;
        o.mqtt.reconnectCapMs = 400;
        return o;
    }
    // The engine, the feed and the publisher for the site made before;
    // returns the engine's warnings.
    QStringList startAlerts(const AlertSettings& settings, const std::function<void(AlertOptions&)>& tweak = {})
    {
        AlertOptions o = alertOptions();
        if (tweak)
            tweak(o);
        alerts = std::make_unique<AlertDispatcher>(o);
        heard.hear(*alerts);
        const QStringList warnings = alerts->configure(settings);
        feed = std::make_unique<AlertFeed>(*site, *alerts, QStringLiteral("greenhouse"), [this] { return clockNow; });
        publisher = std::make_unique<MqttStatePublisher>(*site, *alerts, [this] { return clockNow; });
        QObject::connect(publisher.get(), &MqttStatePublisher::acknowledgeRequested, [this] { ++acknowledgeRequests; });
        QObject::connect(publisher.get(), &MqttStatePublisher::warning,
                         [this](const QString& w) { heard.warnings << w; });
        return warnings;
    }
    bool waitForConnection(int ms = 30000)
    {
        return QTest::qWaitFor([&] { return alerts->mqtt() && alerts->mqtt()->isConnected(); }, ms);
    }
    // What a subscriber that comes now finds retained, by topic: the broker
    // hands a new subscription its retained messages first, so a marker
    // published after the subscription comes behind them all.
    static QMap<QString, QByteArray> retainedNow(const MqttBroker& broker, const MqttLogin& login = {})
    {
        MqttSubscriber s;
        QMap<QString, QByteArray> out;
        if (!s.start(broker, QStringLiteral("#"), login))
            return out;
        const QString marker = QStringLiteral("test-marker/%1").arg(QRandomGenerator::global()->generate());
        if (!mqttPublish(broker, marker, "end", login) || !s.waitFor([&] { return !s.on(marker).isEmpty(); }))
            return out;
        for (const MqttMessage& m : s.messages())
            if (m.retained)
                out.insert(m.topic, m.payload);
        return out;
    }
    static QJsonObject json(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }

    std::unique_ptr<AlertDispatcher> alerts;
    std::unique_ptr<AlertFeed> feed;
    std::unique_ptr<MqttStatePublisher> publisher;
    AlertRecorder heard;
    int acknowledgeRequests = 0;
};

// A client certificate signed by the test CA, for name; its key readable by
// its owner only. False when openssl fails.
inline bool makeClientCertificate(const TestCertificates& certificates, const QString& folder, const QString& name)
{
    const QString key = folder + QStringLiteral("/client.key");
    const QString csr = folder + QStringLiteral("/client.csr");
    const QString pem = folder + QStringLiteral("/client.pem");
    const auto run = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                csr, "-subj", "/CN=" + name})
        && run({"x509", "-req", "-in", csr, "-CA", certificates.caFile(), "-CAkey", certificates.caKeyFile(),
                "-CAcreateserial", "-out", pem, "-days", "2"})
        && QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace kx53::test
