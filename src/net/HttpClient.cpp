// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/HttpClient.h"

#include "core/Failure.h"
#include "core/RemoteText.h"

#include <QIODevice>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

#include <boost/beast/version.hpp>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kx53 {

namespace {

// Runs one GET at a time on the event loop, following redirections, and reports the end of a read
// through finished(). start() parses the address and startRequest() opens a socket for it; once
// connected, or encrypted for https, sendRequest() writes the request, and arriving blocks go to
// the parser, which calls back into statusLine(), field(), headerDone() and body(). m_requestOpen
// covers one connection and m_readEnded the whole read, redirections included, and handlers check
// them because a callback may have ended either. An end passes through endRead(), which queues
// deliver(); m_generation keeps a late delivery from touching a newer read.
const QString kResolveFailed = QStringLiteral("can't resolve hostname to IP address");
const QString kAborted = QStringLiteral("Connection aborted on request");
const QString kClosedWithoutAnswer = QStringLiteral("the site closed the connection without answering");

// Reads are taken in blocks of this size, and the socket never buffers more
// than a few of them, so memory stays bounded whatever the peer sends.
constexpr qint64 kReadBlock = 64 * 1024;

QString errnoText(int number)
{
    return QStringLiteral("%1 (Error #%2)").arg(QString::fromLocal8Bit(std::strerror(number))).arg(number);
}

// The operator knows these failures by their system numbers and wording;
// whatever has no system counterpart keeps Qt's own text and code.
QString socketFailureText(QAbstractSocket::SocketError error, const QString& qtText)
{
    // Zero stands for no system counterpart.
    int number = 0;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: number = ECONNREFUSED; break;
    case QAbstractSocket::SocketTimeoutError: number = ETIMEDOUT; break;
    case QAbstractSocket::SocketAccessError: number = EACCES; break;
    case QAbstractSocket::AddressInUseError: number = EADDRINUSE; break;
    case QAbstractSocket::SocketAddressNotAvailableError: number = EADDRNOTAVAIL; break;
    case QAbstractSocket::NetworkError:
        // Qt folds several system errors into this one and tells them apart
        // only by its text.
        if (qtText.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
            number = ETIMEDOUT;
        else if (qtText.contains(QLatin1String("network unreachable"), Qt::CaseInsensitive))
            number = ENETUNREACH;
        else if (qtText.contains(QLatin1String("host unreachable"), Qt::CaseInsensitive))
            number = EHOSTUNREACH;
        break;
    default: break;
    }
    // On Linux a refused connection reads "Connection refused (Error #111)"; the fallback below
    // shows Qt's own enum value in the same form.
    if (number != 0)
        return errnoText(number);
    return QStringLiteral("%1 (Error #%2)").arg(qtText).arg(static_cast<int>(error));
}

bool isRedirection(int status)
{
    // Other 3xx replies, such as 304, are handed on as ordinary replies even when they carry a
    // Location.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// The lines carry no line ends: sendRequest() adds them to the bytes, while listeners get the bare
// text.
QStringList httpRequestLines(const HttpAddress& address, const QString& version, const QString& accept,
                             const QString& agent)
{
    // The address holds no byte that needs more than Latin-1 by now.
    return {
        QStringLiteral("GET ") + QString::fromLatin1(address.target) + QStringLiteral(" HTTP/") + version,
        QStringLiteral("Accept: ") + accept,
        QStringLiteral("User-Agent: ") + agent,
        QStringLiteral("Host: ") + QString::fromLatin1(address.hostField()),
    };
}

HttpClient::HttpClient(QObject* parent) : QObject(parent)
{
    // Each start() of the timer begins the full wait again, so it fires after a silence of that
    // length and not after a total time.
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        guarded([this] {
            // Dividing by 1000.0 keeps fractions: 2500 ms is told as 2.5 seconds.
            failBelowHttp(QStringLiteral("Timeout: no data received for %1 seconds")
                              .arg(QString::number(m_request.idleTimeoutMs / 1000.0)));
        });
    });
}

HttpClient::~HttpClient() = default;

QString HttpClient::banner()
{
    return QStringLiteral("kx53 HttpClient 1.1 (Boost.Beast parser %1, Qt %2)")
        .arg(BOOST_BEAST_VERSION)
        .arg(QString::fromLatin1(qVersion()));
}

// A second call during a read throws before it changes anything. Even an address that fails at
// once is reported through a queued finished(), after this method has returned. The output is
// borrowed and has to outlive the read.
void HttpClient::start(const HttpRequest& request, QIODevice* output)
{
    if (m_busy)
        throw std::logic_error("HttpClient::start() called while a read is running");
    m_busy = true;
    // abort() delivers directly and may leave the queued delivery of the same read behind. With a
    // new number that call finds itself outdated and does nothing.
    ++m_generation;
    m_request = request;
    m_output = output;
    m_result = HttpResult();
    m_readEnded = false;
    m_failed = false;
    m_aborted = false;
    m_tlsFailure = false;
    m_exception = nullptr;
    m_current = HttpAddress::parse(m_request.url.toUtf8());
    guarded([this] { startRequest(); });
}

// finished() is emitted before this returns. A read that had already ended and only waited for its
// delivery keeps its own outcome instead of being marked as aborted.
void HttpClient::abort()
{
    if (!m_busy)
        return;
    if (!m_readEnded)
        guarded([this] {
            m_aborted = true;
            failBelowHttp(kAborted);
        });
    deliver(m_generation);
}

// Whichever call comes first, direct or queued, hands over the result and clears m_busy; a second
// one for the same read returns at the first check.
void HttpClient::deliver(unsigned generation)
{
    if (!m_busy || !m_readEnded || generation != m_generation)
        return;
    m_idleTimer.stop();
    retireSocket();
    m_parser.reset();
    // Cleared before the signal, so that a listener can call start() from its slot.
    m_busy = false;
    m_output = nullptr;
    HttpResult& r = m_result;
    r.peer = QString::fromLatin1(m_current.host) + QLatin1Char(':') + QString::number(m_current.port);
    // An exception outranks the other outcomes, since guarded() may have caught it after a status
    // line had already been stored.
    if (m_exception) {
        r.failure = HttpFailureKind::Output;
        r.thrown = std::exchange(m_exception, nullptr);
        try {
            std::rethrow_exception(r.thrown);
        } catch (const std::exception& e) {
            r.failureText = failureText(e);
        } catch (...) {
            r.failureText = QStringLiteral("unknown failure");
        }
    } else if (m_failed) {
        // An aborted read also has m_failed set, and perhaps m_tlsFailure, so the abort is tested
        // first.
        r.failure = m_aborted ? HttpFailureKind::Aborted
            : m_tlsFailure    ? HttpFailureKind::Tls
                              : HttpFailureKind::BelowHttp;
        r.failureText = r.reasonPhrase;
    } else if (r.statusCode >= 400 && r.statusCode != 401 && r.statusCode != 407) {
        r.failure = HttpFailureKind::Http;
        r.failureText = r.reasonPhrase;
    }
    // A listener may start the next read, which resets the member.
    const HttpResult result = std::exchange(m_result, HttpResult());
    // Nothing may touch a member after this signal, because a listener may have deleted the
    // client. The local copy keeps the result valid for the listeners.
    Q_EMIT finished(result);
}

template <class F> void HttpClient::guarded(F&& f)
{
    // Called from socket and timer slots: nothing may unwind into Qt's event
    // loop, so the exception waits here until finished() hands it on.
    try {
        f();
    } catch (...) {
        // The first exception is the cause worth telling, so a later one does not replace it.
        if (!m_exception)
            m_exception = std::current_exception();
        m_requestOpen = false;
        m_idleTimer.stop();
        retireSocket();
        endRead();
    }
}

// Resets what belongs to one connection; the redirection count and the read's own flags carry over
// from hop to hop.
void HttpClient::startRequest()
{
    m_result.statusCode = 0;
    m_result.reasonPhrase.clear();
    m_result.bytesReceived = 0;
    // Of the connection the read ends on: a redirection from https to http
    // has no certificate to tell of.
    m_result.peerCertificate.reset();
    m_location.clear();
    m_refusedScheme.clear();
    m_connectStarted = false;
    // A new reply needs a new parser. Replacing the old one is possible during a redirection
    // because its feed() or finish() has returned before handleParserState() runs.
    m_parser = std::make_unique<HttpReplyParser>(static_cast<HttpReplySink&>(*this));
    m_requestOpen = true;

    if (m_current.problem == HttpAddress::Problem::NoHost) {
        failBelowHttp(kResolveFailed);
        return;
    }
    if (m_current.problem == HttpAddress::Problem::BadPort) {
        failBelowHttp(QStringLiteral("can't connect: ") + errnoText(EINVAL));
        return;
    }
    if (m_current.problem == HttpAddress::Problem::UnbracketedIpv6) {
        m_result.unbracketedIpv6 = true;
        failBelowHttp(QStringLiteral("IPv6 address without brackets: write it as ")
                      + QString::fromLatin1(m_current.bracketedSuggestion()));
        return;
    }
    // The TLS question is asked for https alone, so a plain http read does not load the library.
    if (m_current.tls && !QSslSocket::supportsSsl()) {
        m_tlsFailure = true;
        failBelowHttp(QStringLiteral("can't connect: no TLS library is available for https"));
        return;
    }

    // For https both pointers name the same socket; the typed one gives access to the handshake
    // signals and settings.
    QSslSocket* const tls = m_current.tls ? new QSslSocket(this) : nullptr;
    m_socket = tls ? tls : new QTcpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // Four blocks, 256 KiB. Once the buffer is full the socket stops taking data until
    // readAvailable() has drained some.
    m_socket->setReadBufferSize(4 * kReadBlock);
    connect(m_socket, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        // Tells a failure while connecting from one before it, such as in the lookup;
        // socketFailed() words the two differently.
        if (state == QAbstractSocket::ConnectingState)
            m_connectStarted = true;
    });
    // Over TLS the request waits for the handshake, whose certificate check
    // must have passed: an untrusted peer never sees the request.
    if (tls) {
        connect(tls, &QSslSocket::encrypted, this, [this, tls] {
            // Recorded here too, because a certificate without errors does not pass through
            // certificatePresented().
            m_result.peerCertificate = tls->peerCertificate();
            guarded([this] { sendRequest(); });
        });
        connect(tls, &QSslSocket::sslErrors, this,
                [this, tls](const QList<QSslError>& errors) { guarded([&] { certificatePresented(tls, errors); }); });
    } else {
        connect(m_socket, &QAbstractSocket::connected, this, [this] { guarded([this] { sendRequest(); }); });
    }
    connect(m_socket, &QIODevice::readyRead, this, [this] { guarded([this] { readAvailable(); }); });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] { guarded([this] { endOfConnection(); }); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { guarded([this, error] { socketFailed(error); }); });
    // Lookup, connection, handshake and the wait for the first data share this one period, since
    // only arriving data restarts the timer.
    m_idleTimer.start(m_request.idleTimeoutMs);
    const QString host = QString::fromLatin1(m_current.connectHost);
    if (tls) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // Only authorities vouch for other certificates; a pin is checked
        // against what the peer presents, in certificatePresented().
        if (!m_request.trust.authorities.isEmpty())
            config.addCaCertificates(m_request.trust.authorities);
        tls->setSslConfiguration(config);
        // The last argument is the name the certificate is checked against: the one connected to,
        // without IPv6 brackets.
        tls->connectToHostEncrypted(host, m_current.port, host);
    } else {
        m_socket->connectToHost(host, m_current.port);
    }
}

void HttpClient::sendRequest()
{
    QByteArray bytes;
    for (const QString& line : httpRequestLines(m_current, m_request.version, m_request.accept, m_request.agent)) {
        Q_EMIT requestLine(line);
        // A listener may abort the read from this signal, which sets m_socket to null. As the
        // bytes are written in one go at the end, nothing has been sent by then.
        if (!m_requestOpen)
            return;
        bytes += line.toLatin1() + "\r\n";
    }
    // The empty line tells listeners that the request is complete.
    Q_EMIT requestLine(QString());
    if (!m_requestOpen)
        return;
    bytes += "\r\n";
    m_socket->write(bytes);
}

void HttpClient::readAvailable()
{
    // The socket is remembered so that the loop can tell when a redirection has put another in its
    // place. The old one is deleted later, from the event loop, so the pointer stays valid here.
    QTcpSocket* const socket = m_socket;
    if (!m_requestOpen || !socket)
        return;
    m_idleTimer.start(m_request.idleTimeoutMs);
    // A followed redirection replaces the socket, and a callback may end the read.
    while (m_requestOpen && m_socket == socket && socket->bytesAvailable() > 0) {
        const QByteArray block = socket->read(kReadBlock);
        if (block.isEmpty())
            break;
        // Status line, fields and body reach this object from inside feed(); the state it returns
        // then decides what follows.
        handleParserState(m_parser->feed(block.constData(), static_cast<std::size_t>(block.size())));
    }
}

void HttpClient::endOfConnection()
{
    QTcpSocket* const socket = m_socket;
    if (!m_requestOpen || !socket)
        return;
    // Bytes that came just before the close may still be buffered and may complete the reply or
    // lead to a redirection, so they are read before the close is judged.
    readAvailable();
    if (!m_requestOpen || m_socket != socket)
        return;
    if (!m_parser->statusLineArrived()) {
        // Nothing to go by: a site that is up answers, even with an error.
        m_result.closedWithoutAnswer = true;
        failBelowHttp(kClosedWithoutAnswer);
        return;
    }
    // A close can be the proper end of a body sent without a length, so the parser decides whether
    // the reply is whole or cut short.
    handleParserState(m_parser->finish());
}

void HttpClient::socketFailed(QAbstractSocket::SocketError error)
{
    if (!m_requestOpen || !m_socket)
        return;
    // The peer closing is how many replies end, so it is treated as an end and not as an error. If
    // disconnected() follows, the request is already closed or its socket detached.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        endOfConnection();
        return;
    }
    if (error == QAbstractSocket::HostNotFoundError) {
        failBelowHttp(kResolveFailed);
        return;
    }
    if (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError
        || error == QAbstractSocket::SslInvalidUserDataError) {
        m_tlsFailure = true;
        failBelowHttp(QStringLiteral("TLS failed: ") + m_socket->errorString());
        return;
    }
    const QString text = socketFailureText(error, m_socket->errorString());
    // Before the connection attempt has started, the prefix says that the connection was not even
    // tried.
    failBelowHttp(m_connectStarted ? text : QStringLiteral("can't connect: ") + text);
}

// Runs inside the handshake, which goes on only if the errors are ignored before this slot
// returns.
void HttpClient::certificatePresented(QSslSocket* tls, const QList<QSslError>& errors)
{
    if (!m_requestOpen)
        return;
    const QSslCertificate presented = tls->peerCertificate();
    m_result.peerCertificate = presented;
    // The host is passed as the address writes it, brackets included, because pins keep it in that
    // form.
    const QList<QSslError> left = errorsLeftByPins(m_request.trust.pins, QString::fromLatin1(m_current.host),
                                                   m_current.port, presented, errors);
    if (left.isEmpty()) {
        // This ignores every error of the handshake, so it may be reached only when the pins leave
        // none standing.
        tls->ignoreSslErrors();
        return;
    }
    QStringList texts;
    for (const QSslError& e : left)
        texts << e.errorString();
    // Several certificates of one chain can raise the same error, which is told once.
    texts.removeDuplicates();
    m_result.certificateRefused = true;
    m_tlsFailure = true;
    failBelowHttp(QStringLiteral("Certificate of %1 not trusted: %2")
                      .arg(QString::fromLatin1(m_current.host), texts.join(QStringLiteral("; "))));
}

void HttpClient::handleParserState(HttpReplyParser::State state)
{
    if (!m_requestOpen)
        return;
    switch (state) {
    case HttpReplyParser::State::Incomplete: break;
    case HttpReplyParser::State::Done: completeReply(); break;
    case HttpReplyParser::State::Stopped:
        // Past the last redirection followed, one more is a site that never
        // arrives anywhere: its own body is not the page.
        if (m_result.redirections >= m_request.maxRedirections) {
            // With a limit of 3, three redirections are followed and the fourth ends here; with 0
            // the first one does. headerDone() has not resolved this Location, so m_refusedScheme
            // is still empty.
            m_result.tooManyRedirections = true;
            failBelowHttp(QStringLiteral("too many redirections (more than %1); the last Location: \"%2\"")
                              .arg(m_request.maxRedirections)
                              .arg(quoteRemote(QString::fromLatin1(m_location))));
        } else if (m_refusedScheme.isEmpty()) {
            followRedirection();
        } else {
            failBelowHttp(QStringLiteral("Redirection to %1 refused").arg(m_refusedScheme));
        }
        break;
    case HttpReplyParser::State::Failed: failBelowHttp(m_parser->errorText()); break;
    }
}

// A complete reply is a success at this level even with status 500; deliver() sorts out the HTTP
// failures.
void HttpClient::completeReply()
{
    endRequest();
    endRead();
}

void HttpClient::followRedirection()
{
    endRequest();
    if (m_readEnded)
        return;
    ++m_result.redirections;
    // headerDone() resolved this address while the header was being parsed. It is copied before
    // startRequest(), which clears the Location but leaves m_next alone.
    m_current = m_next;
    startRequest();
}

// Replaces a status that may already have arrived: a reply of 200 that breaks off in its body ends
// as 404 with the reason as its phrase. m_failed marks that number as not coming from a server.
void HttpClient::failBelowHttp(const QString& reason)
{
    m_result.statusCode = 404;
    m_result.reasonPhrase = reason;
    m_failed = true;
    endRequest();
    endRead();
}

void HttpClient::endRequest()
{
    if (!m_requestOpen)
        return;
    // Cleared before the socket goes, so parser callbacks still to come for this request return at
    // once.
    m_requestOpen = false;
    m_idleTimer.stop();
    retireSocket();
}

void HttpClient::endRead()
{
    // Several paths may reach the end of one read, but one delivery is queued.
    if (m_readEnded)
        return;
    m_readEnded = true;
    // The end is told once the slot that found it has returned, so that a
    // listener may start the next read or delete the client.
    QMetaObject::invokeMethod(
        this, [this, generation = m_generation] { deliver(generation); }, Qt::QueuedConnection);
}

void HttpClient::retireSocket()
{
    if (!m_socket)
        return;
    // Disconnected first, because abort() can emit disconnected() at once, and that would lead
    // back into endOfConnection() for a request already closed.
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    // A socket may be retired from inside one of its own slots.
    std::exchange(m_socket, nullptr)->deleteLater();
}

void HttpClient::statusLine(int status, std::string_view reason)
{
    if (!m_requestOpen)
        return;
    m_result.statusCode = status;
    // Header bytes are Latin-1, like the page.
    m_result.reasonPhrase = QString::fromLatin1(reason.data(), static_cast<qsizetype>(reason.size()));
    Q_EMIT headerLine();
}

void HttpClient::field(std::string_view name, std::string_view value)
{
    if (!m_requestOpen)
        return;
    // Field names are compared without regard to case. When Location is repeated the last one
    // counts, and the bytes are copied because the views belong to the parser.
    if (QLatin1String(name.data(), static_cast<qsizetype>(name.size()))
            .compare(QLatin1String("Location"), Qt::CaseInsensitive)
        == 0)
        m_location = QByteArray(value.data(), static_cast<qsizetype>(value.size())).trimmed();
    Q_EMIT headerLine();
}

// Returns whether the body is wanted. A redirection status without a Location leads nowhere, so
// its body is read as the page.
bool HttpClient::headerDone()
{
    if (!m_requestOpen)
        return false;
    if (!isRedirection(m_result.statusCode) || m_location.isEmpty())
        return true;
    // The limit is reached, so the target is not worked out; handleParserState() reports the
    // failure.
    if (m_result.redirections >= m_request.maxRedirections)
        return false;
    // The body of a followed redirection is never wanted, so it is not read:
    // the output ends up holding only the final reply's body.
    m_next = m_current.resolved(m_location, m_refusedScheme);
    return false;
}

// An exception thrown here travels up through the parser to guarded(), and deliver() reports it as
// an Output failure. Without an output the bytes are only counted.
void HttpClient::body(const char* data, std::size_t len)
{
    if (!m_requestOpen)
        return;
    const auto size = static_cast<qint64>(len);
    if (m_output) {
        qint64 written = 0;
        while (written < size) {
            const qint64 n = m_output->write(data + written, size - written);
            // A device may take part of a block, so the loop continues from where it stopped. Zero
            // counts as a failure too, since retrying it could loop forever.
            if (n <= 0)
                throw Failure(QStringLiteral("Cannot write the received data: ") + m_output->errorString());
            written += n;
        }
    }
    // Counted after the write, so listeners get a running total of bytes the output has accepted.
    m_result.bytesReceived += size;
    Q_EMIT bodyReceived(m_result.bytesReceived);
}

} // namespace kx53
