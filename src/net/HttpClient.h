// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HTTP client of a read: a request value in, a result value out.
#include "net/HttpAddress.h"
#include "net/HttpReplyParser.h"
#include "net/HttpRequest.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <exception>
#include <memory>

class QIODevice;
class QSslSocket;
class QTcpSocket;

namespace kx53 {

// The request header lines for a GET of address, without line ends and
// without the empty line that closes the header.
QStringList httpRequestLines(const HttpAddress& address, const QString& version, const QString& accept,
                             const QString& agent);

// A small HTTP/1.x client of our own: one GET at a time, asynchronous (start()
// returns at once and the read's end arrives as finished()), the reply body
// streamed straight into an output device. It sends exactly the request lines
// the watched site has always seen, nothing added; over TLS for https.
class HttpClient : public QObject, private HttpReplySink {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // Starts a read of request, the body of the final reply going to output
    // (none: counted only), and returns; its end is told by finished(),
    // always from the event loop, never from inside start(). Throws
    // std::logic_error while busy().
    void start(const HttpRequest& request, QIODevice* output);
    // Ends a waiting read now with "Connection aborted on request";
    // finished() is emitted before abort() returns.
    void abort();
    bool busy() const { return m_busy; }

    static QString banner();

Q_SIGNALS:
    // While a read runs, on the caller's thread. A listener may call
    // abort(); an exception it throws ends the read as an Output failure.
    void requestLine(const QString& line); // each request line as it is sent, then ""
    void headerLine();                     // each reply header line received
    void bodyReceived(qint64 received);    // after a body block was written: the reply's bytes so far
    void finished(const kx53::HttpResult& result);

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
    void certificatePresented(QSslSocket* tls, const QList<QSslError>& errors);
    void handleParserState(HttpReplyParser::State state);
    void completeReply();
    void followRedirection();
    void failBelowHttp(const QString& reason);
    void endRequest();
    void endRead();
    void deliver(unsigned generation);
    void retireSocket();
    template <class F> void guarded(F&& f);

    HttpRequest m_request;
    QIODevice* m_output = nullptr;
    HttpResult m_result;

    QTimer m_idleTimer;
    // A QSslSocket only for https: making one loads the TLS library, which a
    // site read over http never needs.
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<HttpReplyParser> m_parser;

    bool m_busy = false;
    bool m_readEnded = false;
    bool m_requestOpen = false;
    bool m_failed = false;
    bool m_aborted = false;
    bool m_connectStarted = false;
    bool m_tlsFailure = false;
    std::exception_ptr m_exception;
    unsigned m_generation = 0; // told apart: an end delivered at once by abort() and its queued twin

    HttpAddress m_current;
    HttpAddress m_next;
    QString m_refusedScheme;
    QByteArray m_location;
};

} // namespace kx53
