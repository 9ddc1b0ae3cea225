// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real receivers for the alert tests, started by the test on a free
// loopback port and ended with it: Debian's aiosmtpd (through
// smtp_server.py beside this file) and Debian's Alertmanager.
#include "alerts/ServerProcess.h"
#include "support/LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

namespace kx53::test {

// Whether /usr/bin/python3 has aiosmtpd (python3-aiosmtpd).
inline bool haveAiosmtpd()
{
    return QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()
        && QProcess::execute(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")})
        == 0;
}

class MailServer {
public:
    // Empty cert: no STARTTLS; empty login: no AUTH; implicitTls: TLS
    // from the first byte (smtps).
    bool start(const QString& cert, const QString& key, const QString& login, bool implicitTls = false)
    {
        port = unusedLoopbackPort();
        QStringList args{QStringLiteral(KX53_ALERT_TEST_DIR "/smtp_server.py"), QStringLiteral("--port"),
                         QString::number(port), QStringLiteral("--maildir"), maildir.path()};
        if (!cert.isEmpty())
            args << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
        if (!login.isEmpty())
            args << QStringLiteral("--login") << login;
        if (implicitTls)
            args << QStringLiteral("--implicit-tls");
        return process.start(QStringLiteral("/usr/bin/python3"), args,
                             [this] { return process.output().contains("ready"); });
    }
    // The messages received, each "MAIL FROM: ...\nRCPT TO: ...\n" and the message.
    QList<QByteArray> mails() const
    {
        QList<QByteArray> out;
        for (const QString& name : QDir(maildir.path()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            QFile f(maildir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                out << f.readAll();
        }
        return out;
    }
    quint16 port = 0;
    QTemporaryDir maildir;
    ServerProcess process;
};

} // namespace kx53::test

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace kx53::test {

// A GET on loopback, waited for: the body, or empty on failure.
inline QByteArray httpGet(const QString& url, int* status = nullptr)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    (void)QTest::qWaitFor([&] { return reply->isFinished(); }, 10000);
    const QByteArray body = reply->isFinished() ? reply->readAll() : QByteArray();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return body;
}

// Debian's Alertmanager on a free loopback port, its cluster off, with a
// route to nowhere: it only keeps what it is told.
class AlertmanagerServer {
public:
    bool start(quint16 atPort = 0)
    {
        port = atPort ? atPort : unusedLoopbackPort();
        const QString config = dir.filePath(QStringLiteral("alertmanager.yml"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("route:\n  receiver: nowhere\n  group_wait: 1h\nreceivers:\n  - name: nowhere\n");
        f.close();
        // A fresh store each time: a restarted one knows nothing.
        const QString store = dir.filePath(QStringLiteral("data-%1").arg(++m_starts));
        return process.start(QStringLiteral("/usr/bin/prometheus-alertmanager"),
                             {QStringLiteral("--config.file=") + config, QStringLiteral("--storage.path=") + store,
                              QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port),
                              QStringLiteral("--cluster.listen-address=")},
                             [this] {
                                 int status = 0;
                                 httpGet(url() + QStringLiteral("/-/ready"), &status);
                                 return status == 200;
                             });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    quint16 port = 0;
    QTemporaryDir dir;
    ServerProcess process;

private:
    int m_starts = 0;
};

} // namespace kx53::test
