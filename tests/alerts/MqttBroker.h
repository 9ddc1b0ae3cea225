// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Debian's mosquitto broker for the MQTT tests, started by the test on a
// free loopback port (the same one again after a restart) and ended with
// it, and Debian's mosquitto_sub and mosquitto_pub beside it. A broker
// takes anonymous clients, or only those of a password file made with
// mosquitto_passwd, or speaks TLS with a certificate of a throw-away CA.
#include "alerts/AlertTestSupport.h"
#include "alerts/ServerProcess.h"
#include "support/LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace kx53::test {

inline bool haveMosquitto()
{
    return !program(QStringLiteral("mosquitto")).isEmpty() && !program(QStringLiteral("mosquitto_sub")).isEmpty()
        && !program(QStringLiteral("mosquitto_passwd")).isEmpty();
}

// The login a client of the tests gives.
struct MqttLogin {
    QString user;
    QString password;
    QString ca; // mqtts: the authority the broker's certificate is checked against
    QString certificate;
    QString key;
    QStringList arguments() const
    {
        QStringList a;
        if (!user.isEmpty())
            a << QStringLiteral("-u") << user;
        if (!password.isEmpty())
            a << QStringLiteral("-P") << password;
        if (!ca.isEmpty())
            a << QStringLiteral("--cafile") << ca;
        if (!certificate.isEmpty())
            a << QStringLiteral("--cert") << certificate << QStringLiteral("--key") << key;
        return a;
    }
};

class MqttBroker {
public:
    struct Setup {
        // user:password lines, made into a password file; none: anonymous clients
        QStringList logins;
        // TLS (mqtts) when a certificate is given
        QString certificate;
        QString key;
        QString ca;
        bool requireCertificate = false; // a client shows one signed by ca; its name is its user
        bool persistence = false;        // retained messages and sessions kept over a stop (not a kill)
    };

    ~MqttBroker() { kill(); }

    // Starts it and waits until it listens; the first start picks the port,
    // later ones take it again.
    bool start(const Setup& setup)
    {
        m_setup = setup;
        if (!port)
            port = unusedLoopbackPort();
        QByteArray conf = "listener " + QByteArray::number(port) + " 127.0.0.1\n";
        conf += "user " + QByteArray(::getpwuid(::geteuid())->pw_name) + "\n";
        conf += "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
        if (setup.logins.isEmpty()) {
            conf += "allow_anonymous true\n";
        } else {
            const QString passwords = dir.filePath(QStringLiteral("passwords"));
            QFile::remove(passwords);
            for (const QString& login : setup.logins) {
                QStringList args{QStringLiteral("-b")};
                if (!QFile::exists(passwords))
                    args << QStringLiteral("-c");
                args << passwords << login.section(u':', 0, 0) << login.section(u':', 1);
                if (QProcess::execute(program(QStringLiteral("mosquitto_passwd")), args) != 0) {
                    error = QStringLiteral("mosquitto_passwd failed");
                    return false;
                }
            }
            conf += "allow_anonymous false\npassword_file " + passwords.toUtf8() + "\n";
        }
        if (!setup.certificate.isEmpty()) {
            conf += "certfile " + setup.certificate.toUtf8() + "\nkeyfile " + setup.key.toUtf8() + "\n";
            conf += "cafile " + setup.ca.toUtf8() + "\n";
            if (setup.requireCertificate)
                conf += "require_certificate true\nuse_identity_as_username true\n";
        }
        if (setup.persistence)
            conf += "persistence true\npersistence_location " + dir.path().toUtf8() + "/\n";
        else
            conf += "persistence false\n";
        QFile f(dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!f.open(QIODevice::WriteOnly) || f.write(conf) < 0) {
            error = f.errorString();
            return false;
        }
        f.close();
        if (m_server.start(program(QStringLiteral("mosquitto")), {QStringLiteral("-c"), f.fileName()},
                           [this] { return m_server.output().contains(" running"); }))
            return true;
        error = m_server.error;
        return false;
    }
    // SIGKILL: it keeps nothing of what it had.
    void kill() { m_server.kill(); }
    // SIGTERM: with persistence, it saves its retained messages and sessions.
    void stop() { m_server.stop(); }
    QByteArray output() { return m_server.output(); }
    bool tls() const { return !m_setup.certificate.isEmpty(); }
    // SIGSTOP and SIGCONT: a broker that hangs with its connections open.
    void pause(bool paused) { ::kill(static_cast<pid_t>(m_server.processId()), paused ? SIGSTOP : SIGCONT); }
    QString url() const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(tls() ? QStringLiteral("mqtts") : QStringLiteral("mqtt"))
            .arg(port);
    }
    // -h, -p and the login for mosquitto_sub and mosquitto_pub.
    QStringList arguments(const MqttLogin& login) const
    {
        return QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(port)}
        + login.arguments();
    }

    quint16 port = 0;
    QString error;
    QTemporaryDir dir;

private:
    Setup m_setup;
    ServerProcess m_server;
};

// What a host's test of the dashboard needs: a broker that knows the
// Watcher ("watcher") and the dashboard ("dashboard") by their logins, so
// that the dashboard's Acknowledge acts, and the Watcher's side of it.
struct DashboardBroker {
    MqttBroker broker;
    MqttLogin dashboard{QStringLiteral("dashboard"), QStringLiteral("d4sh"), {}, {}, {}};

    bool start()
    {
        MqttBroker::Setup logins;
        logins.logins = {QStringLiteral("watcher:s3cret"), QStringLiteral("dashboard:d4sh")};
        return broker.start(logins);
    }
    // The watcher's password file in folder, as [Alerts] below names it.
    static bool writePasswordFile(const QString& folder)
    {
        QFile f(folder + QStringLiteral("/mqtt-password"));
        return f.open(QIODevice::WriteOnly) && f.write("s3cret\n") == 7
            && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // The [Alerts] lines of a Watcher that logs in as "watcher".
    QByteArray alertSettings() const
    {
        return "[Alerts]\r\nMqtt=" + broker.url().toUtf8()
            + "\r\nMqttUser=watcher\r\nMqttPasswordFile=mqtt-password\r\n";
    }
};

struct MqttMessage {
    bool retained = false;
    QString topic;
    QByteArray payload;
};

// mosquitto_pub, waited for: whether it published.
inline bool mqttPublish(const MqttBroker& broker, const QString& topic, const QByteArray& payload,
                        const MqttLogin& login = {})
{
    QProcess p;
    p.start(program(QStringLiteral("mosquitto_pub")),
            broker.arguments(login)
                + QStringList{QStringLiteral("-t"), topic, QStringLiteral("-m"), QString::fromUtf8(payload),
                              QStringLiteral("-q"), QStringLiteral("1")});
    return p.waitForStarted(10000) && QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 30000)
        && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// mosquitto_sub on the broker, everything it hears recorded in order.
class MqttSubscriber {
public:
    ~MqttSubscriber() { stop(); }
    // persistentId: a session the broker keeps while the subscriber is away
    // (clean session off, QoS 1), which a restarted persistent broker keeps too.
    bool start(const MqttBroker& broker, const QString& topic = QStringLiteral("#"), const MqttLogin& login = {},
               const QString& persistentId = {})
    {
        m_broker = &broker;
        m_login = login;
        m_probe = QStringLiteral("test-probe/%1").arg(QRandomGenerator::global()->generate());
        QStringList args = broker.arguments(login);
        args << QStringLiteral("-t") << topic << QStringLiteral("-t") << m_probe << QStringLiteral("-F")
             << QStringLiteral("%r\t%t\t%p");
        if (!persistentId.isEmpty())
            args << QStringLiteral("-c") << QStringLiteral("-i") << persistentId << QStringLiteral("-q")
                 << QStringLiteral("1");
        m_process.start(program(QStringLiteral("mosquitto_sub")), args);
        return m_process.waitForStarted(10000) && waitForSubscription();
    }
    // Until it hears a probe of its own: its output is told only with a
    // message, and a probe published before it subscribed is lost.
    bool waitForSubscription()
    {
        const int before = m_probes;
        for (int i = 0; i < 150 && m_process.state() == QProcess::Running; ++i) {
            if (!mqttPublish(*m_broker, m_probe, "probe", m_login))
                continue;
            if (waitFor([&] { return m_probes > before || m_process.state() != QProcess::Running; }, 200))
                return m_process.state() == QProcess::Running;
        }
        return false;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    const QList<MqttMessage>& messages()
    {
        read();
        return m_messages;
    }
    QList<MqttMessage> on(const QString& topic)
    {
        QList<MqttMessage> out;
        for (const MqttMessage& m : messages())
            if (m.topic == topic)
                out << m;
        return out;
    }
    bool waitFor(const std::function<bool()>& done, int ms = 30000)
    {
        return QTest::qWaitFor(
            [&] {
                read();
                return done();
            },
            ms);
    }
    // Waits for a message on topic whose payload contains part.
    bool waitForPayload(const QString& topic, const QByteArray& part, int ms = 30000)
    {
        return waitFor(
            [&] {
                for (const MqttMessage& m : m_messages)
                    if (m.topic == topic && m.payload.contains(part))
                        return true;
                return false;
            },
            ms);
    }

private:
    void read()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            const QList<QByteArray> parts = line.split('\t');
            if (parts.size() < 3)
                continue;
            MqttMessage m;
            m.retained = parts[0] == "1";
            m.topic = QString::fromUtf8(parts[1]);
            m.payload = line.mid(parts[0].size() + parts[1].size() + 2);
            if (m.topic == m_probe)
                ++m_probes;
            else
                m_messages << m;
        }
    }

    const MqttBroker* m_broker = nullptr;
    MqttLogin m_login;
    QString m_probe;
    QProcess m_process;
    QByteArray m_buffer;
    QList<MqttMessage> m_messages;
    int m_probes = 0;
};

} // namespace kx53::test
