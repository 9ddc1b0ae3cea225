// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What carries an alert's message: an HTTP POST or a mail, started and
// ended on the event loop, never blocking it. The transfers themselves are
// libcurl's (alerts/CurlTransport.h), in a module of their own that is loaded
// when the first transport is made: a Watcher that sends no alerts never maps
// libcurl and the libraries under it.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace kx53 {

struct CurlRequest {
    enum class Protocol { Http, Smtp };
    Protocol protocol = Protocol::Http;
    QByteArray url;
    QByteArray body;              // POSTed (HTTP) or sent as the mail (SMTP)
    QList<QByteArray> headers;    // HTTP: "Name: value"
    QByteArray mailFrom;          // SMTP: the envelope's sender, bare
    QList<QByteArray> recipients; // SMTP: the envelope's recipients, bare
    QByteArray user;              // SMTP login; empty: none
    QByteArray password;          // never logged, never in a result
    bool requireTls = true;       // smtp://: STARTTLS or no mail at all
    // Trusted authorities in PEM instead of the system's alone (the system's
    // and the site's own, joined); empty: the system's.
    QByteArray authoritiesPem;
    int connectTimeoutMs = 10000;
    int totalTimeoutMs = 30000;
    qint64 replyLimitBytes = 64 * 1024;
};

struct CurlResult {
    bool transferred = false; // the protocol exchange completed
    int curlCode = 0;         // CURLcode
    long responseCode = 0;    // HTTP status or the last SMTP reply code; 0: none
    QString error;            // what failed, in a few words; empty when transferred
    QByteArray replyHead;     // the reply's first bytes, at most replyLimitBytes
    bool replyCut = false;    // the reply went on past the limit and was not read further
    bool timedOut = false;
    bool loginDenied = false;
    bool tlsFailed = false;
    qint64 elapsedMs = 0;
};

class AlertTransport : public QObject {
public:
    using QObject::QObject;

    using Done = std::function<void(const CurlResult&)>;
    // Starts the transfer and returns at once; done is called from the event
    // loop when it ends, never from inside start(). Returns its id.
    virtual quint64 start(CurlRequest request, Done done) = 0;
    // Ends a transfer without calling its done.
    virtual void cancel(quint64 id) = 0;
    virtual int running() const = 0;
};

using AlertTransportFactory = AlertTransport* (*)(QObject* parent);
// The transfers' code calls this as it is loaded, linked in or as the module.
void registerAlertTransport(AlertTransportFactory factory);

// libcurl's transport, the module loaded at the first call. When it cannot
// be loaded, a transport whose every transfer fails saying why, so that the
// messages wait in the outbox and each failure is told as any other.
AlertTransport* makeAlertTransport(QObject* parent);

} // namespace kx53
