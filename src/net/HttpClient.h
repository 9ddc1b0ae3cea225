// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small HTTP/1.x client of our own: one GET at a time, asynchronous (start()
// returns at once and the read's end arrives as finished()), the reply body
// streamed straight into an output device. It sends exactly the request lines
// the watched site has always seen, nothing added; over TLS for https.
#include "net/HttpAddress.h"
#include "net/HttpReplyParser.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QIODevice;
class QTcpSocket;

namespace kx53 {

// A read that receives no byte for this long ends.
constexpr int kReadIdleTimeoutMs = 60000;

// The failure the read cycle tells apart from all others: an HTTP status of 400
// or above except 401 and 407, and every failure below HTTP (then status 404
// with a reason phrase naming it).
class HttpException : public std::runtime_error {
public:
    HttpException(int status, QString reason, bool tlsFailure = false);
    int status() const { return m_status; }
    QString reason() const { return m_reason; }
    // The secure connection failed (a certificate not trusted, a handshake
    // that could not be agreed); the reason says why.
    bool tlsFailure() const { return m_tlsFailure; }

private:
    int m_status;
    QString m_reason;
    bool m_tlsFailure;
};

// The request header lines for a GET of address, without line ends and
// without the empty line that closes the header.
QStringList httpRequestLines(const HttpAddress& address, const QString& version, const QString& accept,
                             const QString& agent);

// The certificates of a PEM file to trust for https besides the system's. An
// empty name trusts nothing more, quietly; a file that cannot be read or
// holds no certificate trusts nothing more and says so in problem.
QList<QSslCertificate> loadTrustedCertificates(const QString& fileName, QString& problem);

class HttpClient : public QObject, private HttpReplySink {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // Settings, taken at each get().
    QString url; // "http://" or "https://" and the address as typed
    // Trusted for https besides the system's certificate authorities.
    QList<QSslCertificate> trustedCertificates;
    QString requestVer = QStringLiteral("1.0");
    int maxRelocations = 5;
    QString agent = QStringLiteral("Mozilla/4.0 (compatible; ICS)");
    QString accept = QStringLiteral("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    QIODevice* rcvdStream = nullptr; // receives the body of the final reply
    int idleTimeoutMs = kReadIdleTimeoutMs;

    // Events while a read runs, on the caller's thread. A callback may call
    // abort(); an exception it throws ends the read and becomes its failure.
    std::function<void(const QString& line)> onCommand;          // each request line, then ""
    std::function<void()> onHeaderData;                          // each reply header line
    std::function<void(const char* data, qint64 len)> onDocData; // after a body block was written

    // Starts a read and returns; its end is told by finished(), always from
    // the event loop, never from inside start(). Throws std::logic_error
    // while busy().
    void start();
    // Ends a waiting read now with "Connection aborted on request";
    // finished() is emitted before abort() returns.
    void abort();
    // After finished(): null for a completed read, an HttpException for an
    // HTTP failure, any other exception for anything else (a callback's own,
    // an output that cannot be written).
    std::exception_ptr failure() const { return m_result; }

    bool busy() const { return m_busy; }
    int statusCode() const { return m_status; }
    QString reasonPhrase() const { return m_reason; }
    qint64 rcvdCount() const { return m_rcvdCount; }
    // The certificate the peer presented when the last read refused it; null otherwise.
    // Asked for only after a refused certificate: making even an empty
    // certificate loads the TLS library, which an http read never needs.
    QSslCertificate refusedCertificate() const { return m_refusedCertificate.value_or(QSslCertificate()); }
    // The last read ended at a redirection past maxRelocations.
    bool tooManyRedirections() const { return m_tooManyRedirections; }
    // Where the last read connected: "host:port", the port always named.
    QString peerName() const;

    static QString banner();

Q_SIGNALS:
    void finished();

private:
    // HttpReplySink
    void statusLine(int status, std::string_view reason) override;
    void field(std::string_view name, std::string_view value) override;
    bool headerDone() override;
    void body(const char* data, std::size_t len) override;

    void startRequest();
    void sendRequest();
    void readAvailable();
    void endOfConnection();
    void socketFailed(QAbstractSocket::SocketError error);
    void certificateRefused(const QString& why);
    void handleParserState(HttpReplyParser::State state);
    void completeReply();
    void followRedirection();
    void failBelowHttp(const QString& reason);
    void endRequest();
    void endRead();
    void deliver(unsigned generation);
    void retireSocket();
    template <class F> void guarded(F&& f);

    QTimer m_idleTimer;
    // A QSslSocket only for https: making one loads the TLS library, which a
    // site read over http never needs.
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<HttpReplyParser> m_parser;

    bool m_busy = false;
    bool m_readEnded = false;
    bool m_requestOpen = false;
    bool m_failed = false;
    bool m_connectStarted = false;
    bool m_tlsFailure = false;
    std::exception_ptr m_exception;
    std::exception_ptr m_result;
    unsigned m_generation = 0; // told apart: an end delivered at once by abort() and its queued twin

    HttpAddress m_current;
    HttpAddress m_next;
    QString m_refusedScheme;
    QByteArray m_location;
    int m_relocations = 0;
    std::optional<QSslCertificate> m_refusedCertificate;
    bool m_tooManyRedirections = false;

    int m_status = 0;
    QString m_reason;
    qint64 m_rcvdCount = 0;
};

} // namespace kx53
