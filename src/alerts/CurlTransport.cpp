// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/CurlTransport.h"

#include "core/Version.h"

#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <mutex>

namespace kx53 {

// Runs HTTP POSTs and SMTP mails through one curl multi handle driven by Qt's event loop. start()
// sets up an easy handle and adds it; curl then says through onSocket and onTimer what to wait
// for. The notifiers and the timer lead to act(), which lets curl go on and has finishDone report
// what has ended. m_transfers owns each Transfer until it ends or is cancelled. curl keeps raw
// pointers into it, so a handle must leave the multi handle before its Transfer goes.
struct CurlTransport::Socket {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

// All that curl refers to during one transfer: the body, the lists and the error buffer. It must
// stay at one address while the transfer runs, so the map holds it through a unique_ptr.
struct CurlTransport::Transfer {
    quint64 id = 0;
    CURL* easy = nullptr;
    CurlRequest request;
    Done done;
    curl_slist* headers = nullptr;
    curl_slist* recipients = nullptr;
    qint64 uploaded = 0;
    QByteArray reply;
    bool cut = false;
    char error[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        // The easy handle goes first, as it still points to both lists. Freeing a list that was
        // never filled does nothing.
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        curl_slist_free_all(recipients);
    }
};

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Collects the reply up to replyLimitBytes. Returning less than was offered makes curl end the
// transfer with CURLE_WRITE_ERROR, which finishDone recognises by the cut flag. With a limit of
// 65536 and 60000 bytes held, a piece of 10000 adds 5536 and stops; a reply of exactly the limit
// is not cut.
size_t onWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<CurlTransport::Transfer*>(user);
    const qint64 n = qint64(size * count);
    const qint64 room = t->request.replyLimitBytes - t->reply.size();
    if (n > room) {
        // A reply that goes on and on is not read to its end: what came is enough.
        t->reply.append(data, room > 0 ? room : 0);
        t->cut = true;
        return 0;
    }
    t->reply.append(data, n);
    return size * count;
}

// Feeds the mail to curl piece by piece, with uploaded as the position. Once nothing is left it
// returns 0, which tells curl that the upload is complete.
size_t onRead(char* buffer, size_t size, size_t count, void* user)
{
    auto* t = static_cast<CurlTransport::Transfer*>(user);
    const qint64 left = t->request.body.size() - t->uploaded;
    const qint64 n = std::min<qint64>(left, qint64(size * count));
    if (n > 0) {
        memcpy(buffer, t->request.body.constData() + t->uploaded, size_t(n));
        t->uploaded += n;
    }
    return size_t(n);
}

// Makes an error text fit for one line: control characters become blanks, and beyond 240
// characters it is cut and marked.
QString bounded(QString text)
{
    text = text.trimmed();
    for (QChar& c : text)
        if (c.unicode() < 0x20)
            c = u' ';
    return text.size() > 240 ? text.left(240) + QStringLiteral("...") : text;
}

// Sorts out the codes that mean encryption or certificate checking failed. CURLE_USE_SSL_FAILED is
// among them: it comes when requireTls is set and the mail server does not offer STARTTLS.
bool isTlsCode(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED: return true;
    default: return false;
    }
}

} // namespace

CurlTransport::CurlTransport(QObject* parent) : AlertTransport(parent), m_timer(new QTimer(this))
{
    initialiseCurlOnce();
    m_multi = curl_multi_init();
    m_timer->setSingleShot(true);
    // Tells curl that its wait is over, with no socket involved. This is also how a newly added
    // transfer gets going.
    connect(m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlTransport::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlTransport::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
}

CurlTransport::~CurlTransport()
{
    // Every easy handle has to be taken out before the multi handle is cleaned up. Transfers still
    // running end without their done being called.
    while (!m_transfers.empty())
        cancel(m_transfers.begin()->first);
    curl_multi_cleanup(m_multi);
}

quint64 CurlTransport::start(CurlRequest request, Done done)
{
    auto t = std::make_unique<Transfer>();
    t->id = m_nextId++;
    // The request moves into the Transfer before any option is set, because some options below
    // keep pointers into it rather than copies.
    t->request = std::move(request);
    t->done = std::move(done);
    CURL* e = curl_easy_init();
    t->easy = e;
    const CurlRequest& r = t->request;
    // Lets finishDone get from curl's handle back to this Transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_URL, r.url.constData());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(r.connectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(r.totalTimeoutMs));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // A redirect is not followed; its status is reported as the answer.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    static const QByteArray agent = QByteArray("kx53/") + kVersion;
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.constData());
    if (!r.authoritiesPem.isEmpty()) {
        // The blob is a local, but CURL_BLOB_COPY makes curl keep its own copy of the data.
        curl_blob blob{const_cast<char*>(r.authoritiesPem.constData()), size_t(r.authoritiesPem.size()),
                       CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (r.protocol == CurlRequest::Protocol::Http) {
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // curl does not copy this body, so it has to live as long as the transfer. The size is
        // given as well, since a body without one would be measured up to its first NUL.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.constData());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
        for (const QByteArray& h : r.headers)
            t->headers = curl_slist_append(t->headers, h.constData());
        // A receiver that never answers "100 Continue" would cost a second.
        t->headers = curl_slist_append(t->headers, "Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    } else {
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // CURLUSESSL_ALL fails the transfer if there is no encryption; CURLUSESSL_TRY goes on
        // without it.
        curl_easy_setopt(e, CURLOPT_USE_SSL, long(r.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
        // A local is enough here: curl copies strings set as options. The recipient list below is
        // not copied and so belongs to the Transfer.
        const QByteArray from = '<' + r.mailFrom + '>';
        curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.constData());
        for (const QByteArray& to : r.recipients)
            t->recipients = curl_slist_append(t->recipients, ('<' + to + '>').constData());
        curl_easy_setopt(e, CURLOPT_MAIL_RCPT, t->recipients);
        if (!r.user.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_USERNAME, r.user.constData());
            curl_easy_setopt(e, CURLOPT_PASSWORD, r.password.constData());
        }
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, t.get());
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(r.body.size()));
    }
    const quint64 id = t->id;
    // Stored before curl learns of it, since adding the handle may already call onTimer. The id
    // was read beforehand because t is empty after the move.
    m_transfers.emplace(id, std::move(t));
    curl_multi_add_handle(m_multi, e);
    return id;
}

void CurlTransport::cancel(quint64 id)
{
    // An id that is unknown or already finished is ignored, so a late cancel does no harm.
    const auto it = m_transfers.find(id);
    if (it == m_transfers.end())
        return;
    curl_multi_remove_handle(m_multi, it->second->easy);
    m_transfers.erase(it);
}

int CurlTransport::onSocket(void*, int fd, int what, void* self, void* socketData)
{
    static_cast<CurlTransport*>(self)->watch(fd, what, static_cast<Socket*>(socketData));
    return 0;
}

void CurlTransport::watch(int fd, int what, Socket* socket)
{
    if (what == CURL_POLL_REMOVE) {
        if (socket) {
            // The notifier may be the one whose signal is being handled.
            for (QSocketNotifier* n : {socket->read, socket->write}) {
                // Switched off at once, so that no further signal arrives before the event loop
                // deletes it.
                n->setEnabled(false);
                n->deleteLater();
            }
            delete socket;
        }
        curl_multi_assign(m_multi, fd, nullptr);
        return;
    }
    // The first call for a descriptor. The assign below makes curl hand this Socket back as
    // socketData in later calls for it.
    if (!socket) {
        socket = new Socket;
        socket->read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        socket->write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(socket->read, &QSocketNotifier::activated, this, [this, fd] { act(fd, CURL_CSELECT_IN); });
        connect(socket->write, &QSocketNotifier::activated, this, [this, fd] { act(fd, CURL_CSELECT_OUT); });
        curl_multi_assign(m_multi, fd, socket);
    }
    // New notifiers start out enabled, so both are set on each call, to exactly what curl asked
    // for.
    socket->read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    socket->write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

// A negative wait means that curl wants no timer. Longer waits are capped at a day, 86,400,000 ms,
// which fits the int that QTimer takes.
int CurlTransport::onTimer(void*, long timeoutMs, void* self)
{
    auto* me = static_cast<CurlTransport*>(self);
    // Never acted on from inside curl's own call: the timer's zero wait
    // brings it back from the event loop.
    if (timeoutMs < 0)
        me->m_timer->stop();
    else
        me->m_timer->start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlTransport::act(int fd, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, fd, events, &running);
    finishDone();
}

void CurlTransport::finishDone()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // Handle and code are read out first, because the message is no longer valid once the
        // handle is removed from the multi handle.
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        Transfer* raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
        const auto it = m_transfers.find(raw->id);
        // Ownership moves out of the map, so a cancel for this id from inside done finds nothing.
        std::unique_ptr<Transfer> t = std::move(it->second);
        m_transfers.erase(it);
        curl_multi_remove_handle(m_multi, easy);

        CurlResult result;
        result.curlCode = int(code);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.responseCode);
        curl_off_t micros = 0;
        curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &micros);
        result.elapsedMs = qint64(micros / 1000);
        result.replyHead = t->reply;
        result.replyCut = t->cut;
        // A reply cut by onWrite still counts as transferred if a status came with it: the
        // receiver did answer. Any other write error is a failure.
        result.transferred = code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->cut && result.responseCode > 0);
        result.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        result.loginDenied = code == CURLE_LOGIN_DENIED;
        result.tlsFailed = isTlsCode(code);
        if (!result.transferred)
            result.error = bounded(t->error[0] ? QString::fromLocal8Bit(t->error)
                                               : QString::fromLatin1(curl_easy_strerror(code)));
        // done is taken out and the Transfer destroyed before the call, so done can start or
        // cancel transfers without touching this one. The result holds its own copies of what it
        // needs.
        Done done = std::move(t->done);
        t.reset();
        if (done)
            done(result);
    }
}

} // namespace kx53

namespace {
// Passed as a plain function pointer to registerAlertTransport when kRegistered below is
// initialised.
kx53::AlertTransport* makeCurlTransport(QObject* parent) { return new kx53::CurlTransport(parent); }
// As the module is loaded, or as a program that links the code in starts.
const bool kRegistered = (kx53::registerAlertTransport(makeCurlTransport), true);
} // namespace
