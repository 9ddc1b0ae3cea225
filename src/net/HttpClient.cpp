// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/HttpClient.h"

#include "core/Failure.h"
#include "core/RemoteText.h"

#include <QFile>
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

const QString kResolveFailed = QStringLiteral("can't resolve hostname to IP address");
const QString kAborted = QStringLiteral("Connection aborted on request");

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
    if (number != 0)
        return errnoText(number);
    return QStringLiteral("%1 (Error #%2)").arg(qtText).arg(static_cast<int>(error));
}

bool isRedirection(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

HttpException::HttpException(int status, QString reason, bool tlsFailure)
    : std::runtime_error(reason.toStdString()), m_status(status), m_reason(std::move(reason)), m_tlsFailure(tlsFailure)
{
}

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

QList<QSslCertificate> loadTrustedCertificates(const QString& fileName, QString& problem)
{
    problem.clear();
    if (fileName.isEmpty())
        return {};
    const QString lead = QStringLiteral("Warning: TrustedCertificate file \"%1\" ").arg(fileName);
    const QString tail = QStringLiteral("; no certificate is trusted besides the system's.");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = lead + QStringLiteral("cannot be read (%1)").arg(file.errorString()) + tail;
        return {};
    }
    // A certificate file is a few kilobytes; a bundle, a few hundred.
    const QByteArray pem = file.read(16 * 1024 * 1024);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certificates.isEmpty())
        problem = lead + QStringLiteral("holds no PEM certificate") + tail;
    return certificates;
}

HttpClient::HttpClient(QObject* parent) : QObject(parent)
{
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        guarded([this] {
            failBelowHttp(QStringLiteral("Timeout: no data received for %1 seconds")
                              .arg(QString::number(idleTimeoutMs / 1000.0)));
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

void HttpClient::start()
{
    if (m_busy)
        throw std::logic_error("HttpClient::start() called while a read is running");
    m_busy = true;
    ++m_generation;
    m_readEnded = false;
    m_failed = false;
    m_tlsFailure = false;
    m_exception = nullptr;
    m_result = nullptr;
    m_relocations = 0;
    m_refusedCertificate.reset();
    m_tooManyRedirections = false;
    m_current = HttpAddress::parse(url.toUtf8());
    guarded([this] { startRequest(); });
}

QString HttpClient::peerName() const
{
    return QString::fromLatin1(m_current.host) + QLatin1Char(':') + QString::number(m_current.port);
}

void HttpClient::abort()
{
    if (!m_busy)
        return;
    if (!m_readEnded)
        guarded([this] { failBelowHttp(kAborted); });
    deliver(m_generation);
}

void HttpClient::deliver(unsigned generation)
{
    if (!m_busy || !m_readEnded || generation != m_generation)
        return;
    m_idleTimer.stop();
    retireSocket();
    m_parser.reset();
    m_busy = false;
    if (m_exception)
        m_result = std::exchange(m_exception, nullptr);
    else if (m_failed || (m_status >= 400 && m_status != 401 && m_status != 407))
        m_result = std::make_exception_ptr(HttpException(m_status, m_reason, m_failed && m_tlsFailure));
    Q_EMIT finished();
}

template <class F> void HttpClient::guarded(F&& f)
{
    // Called from socket and timer slots: nothing may unwind into Qt's event
    // loop, so the exception waits here until finished() hands it on.
    try {
        f();
    } catch (...) {
        if (!m_exception)
            m_exception = std::current_exception();
        m_requestOpen = false;
        m_idleTimer.stop();
        retireSocket();
        endRead();
    }
}

void HttpClient::startRequest()
{
    m_status = 0;
    m_reason.clear();
    m_rcvdCount = 0;
    m_location.clear();
    m_refusedScheme.clear();
    m_connectStarted = false;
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
    if (m_current.tls && !QSslSocket::supportsSsl()) {
        m_tlsFailure = true;
        failBelowHttp(QStringLiteral("can't connect: no TLS library is available for https"));
        return;
    }

    QSslSocket* const tls = m_current.tls ? new QSslSocket(this) : nullptr;
    m_socket = tls ? tls : new QTcpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->setReadBufferSize(4 * kReadBlock);
    connect(m_socket, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::ConnectingState)
            m_connectStarted = true;
    });
    // Over TLS the request waits for the handshake, whose certificate check
    // must have passed: an untrusted peer never sees the request.
    if (tls) {
        connect(tls, &QSslSocket::encrypted, this, [this] { guarded([this] { sendRequest(); }); });
        connect(tls, &QSslSocket::sslErrors, this, [this, tls](const QList<QSslError>& errors) {
            QStringList texts;
            for (const QSslError& e : errors)
                texts << e.errorString();
            texts.removeDuplicates();
            m_refusedCertificate = tls->peerCertificate();
            guarded([this, &texts] { certificateRefused(texts.join(QStringLiteral("; "))); });
        });
    } else {
        connect(m_socket, &QAbstractSocket::connected, this, [this] { guarded([this] { sendRequest(); }); });
    }
    connect(m_socket, &QIODevice::readyRead, this, [this] { guarded([this] { readAvailable(); }); });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] { guarded([this] { endOfConnection(); }); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { guarded([this, error] { socketFailed(error); }); });
    m_idleTimer.start(idleTimeoutMs);
    const QString host = QString::fromLatin1(m_current.connectHost);
    if (tls) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!trustedCertificates.isEmpty())
            config.addCaCertificates(trustedCertificates);
        tls->setSslConfiguration(config);
        tls->connectToHostEncrypted(host, m_current.port, host);
    } else {
        m_socket->connectToHost(host, m_current.port);
    }
}

void HttpClient::sendRequest()
{
    QByteArray bytes;
    for (const QString& line : httpRequestLines(m_current, requestVer, accept, agent)) {
        if (onCommand) {
            onCommand(line);
            if (!m_requestOpen)
                return;
        }
        bytes += line.toLatin1() + "\r\n";
    }
    if (onCommand) {
        onCommand(QString());
        if (!m_requestOpen)
            return;
    }
    bytes += "\r\n";
    m_socket->write(bytes);
}

void HttpClient::readAvailable()
{
    QTcpSocket* const socket = m_socket;
    if (!m_requestOpen || !socket)
        return;
    m_idleTimer.start(idleTimeoutMs);
    // A followed redirection replaces the socket, and a callback may end the read.
    while (m_requestOpen && m_socket == socket && socket->bytesAvailable() > 0) {
        const QByteArray block = socket->read(kReadBlock);
        if (block.isEmpty())
            break;
        handleParserState(m_parser->feed(block.constData(), static_cast<std::size_t>(block.size())));
    }
}

void HttpClient::endOfConnection()
{
    QTcpSocket* const socket = m_socket;
    if (!m_requestOpen || !socket)
        return;
    readAvailable();
    if (!m_requestOpen || m_socket != socket)
        return;
    if (!m_parser->statusLineArrived()) {
        // Closed before any status line: a completed read with status 0.
        completeReply();
        return;
    }
    handleParserState(m_parser->finish());
}

void HttpClient::socketFailed(QAbstractSocket::SocketError error)
{
    if (!m_requestOpen || !m_socket)
        return;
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
    failBelowHttp(m_connectStarted ? text : QStringLiteral("can't connect: ") + text);
}

void HttpClient::certificateRefused(const QString& why)
{
    if (!m_requestOpen)
        return;
    m_tlsFailure = true;
    failBelowHttp(QStringLiteral("Certificate of %1 not trusted: %2").arg(QString::fromLatin1(m_current.host), why));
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
        if (m_relocations >= maxRelocations) {
            m_tooManyRedirections = true;
            failBelowHttp(QStringLiteral("too many redirections (more than %1); the last Location: \"%2\"")
                              .arg(maxRelocations)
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
    ++m_relocations;
    m_current = m_next;
    startRequest();
}

void HttpClient::failBelowHttp(const QString& reason)
{
    m_status = 404;
    m_reason = reason;
    m_failed = true;
    endRequest();
    endRead();
}

void HttpClient::endRequest()
{
    if (!m_requestOpen)
        return;
    m_requestOpen = false;
    m_idleTimer.stop();
    retireSocket();
}

void HttpClient::endRead()
{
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
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    // A socket may be retired from inside one of its own slots.
    std::exchange(m_socket, nullptr)->deleteLater();
}

void HttpClient::statusLine(int status, std::string_view reason)
{
    if (!m_requestOpen)
        return;
    m_status = status;
    // Header bytes are Latin-1, like the page.
    m_reason = QString::fromLatin1(reason.data(), static_cast<qsizetype>(reason.size()));
    if (onHeaderData)
        onHeaderData();
}

void HttpClient::field(std::string_view name, std::string_view value)
{
    if (!m_requestOpen)
        return;
    if (QLatin1String(name.data(), static_cast<qsizetype>(name.size()))
            .compare(QLatin1String("Location"), Qt::CaseInsensitive)
        == 0)
        m_location = QByteArray(value.data(), static_cast<qsizetype>(value.size())).trimmed();
    if (onHeaderData)
        onHeaderData();
}

bool HttpClient::headerDone()
{
    if (!m_requestOpen)
        return false;
    if (!isRedirection(m_status) || m_location.isEmpty())
        return true;
    if (m_relocations >= maxRelocations)
        return false;
    // The body of a followed redirection is never wanted, so it is not read:
    // the output ends up holding only the final reply's body.
    m_next = m_current.resolved(m_location, m_refusedScheme);
    return false;
}

void HttpClient::body(const char* data, std::size_t len)
{
    if (!m_requestOpen)
        return;
    const auto size = static_cast<qint64>(len);
    if (rcvdStream) {
        qint64 written = 0;
        while (written < size) {
            const qint64 n = rcvdStream->write(data + written, size - written);
            if (n <= 0)
                throw Failure(QStringLiteral("Cannot write the received data: ") + rcvdStream->errorString());
            written += n;
        }
    }
    m_rcvdCount += size;
    if (onDocData)
        onDocData(data, size);
}

} // namespace kx53
