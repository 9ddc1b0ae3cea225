// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/MqttLink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTimer>

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

namespace kx53 {

namespace {

using Steady = std::chrono::steady_clock;

constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";
// How long the links that are going wait for their threads to say goodbye
// to the broker, all of them together; a thread held by the network is left
// to end by itself.
constexpr auto kGoodbyeWait = std::chrono::milliseconds(250);
// How long the thread of a link that is gone goes on saying goodbye.
constexpr auto kGoodbyeLimit = std::chrono::seconds(2);
constexpr qsizetype kProblemLimit = 200;
// Debian's system authorities, one file each under its hash, as OpenSSL looks them up.
constexpr char kSystemAuthorities[] = "/etc/ssl/certs";

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Links that go together (a fleet's reload, the process's end) share one
// wait, so that a thousand sites removed while their broker hangs hold the
// event loop a moment, not a thousand: a link whose thread has not ended by
// then goes on saying goodbye by itself, and the broker's last will speaks
// for one the process's end cuts short.
Steady::time_point goodbyeDeadline()
{
    static std::mutex mutex;
    static Steady::time_point until;
    const std::lock_guard lock(mutex);
    const auto now = Steady::now();
    if (now > until + kGoodbyeWait)
        until = now + kGoodbyeWait;
    return until;
}

// What of libmosquitto the links call.
// clang-format off
#define KX53_MOSQUITTO_FUNCTIONS(X) \
    X(connack_string) \
    X(connect_async) \
    X(connect_callback_set) \
    X(destroy) \
    X(disconnect) \
    X(int_option) \
    X(lib_init) \
    X(log_callback_set) \
    X(loop) \
    X(message_callback_set) \
    X(new) \
    X(publish) \
    X(publish_callback_set) \
    X(strerror) \
    X(subscribe) \
    X(threaded_set) \
    X(tls_insecure_set) \
    X(tls_opts_set) \
    X(tls_set) \
    X(username_pw_set) \
    X(will_set)
// clang-format on

// libmosquitto is opened when the first link connects, not linked, so that
// a Watcher that publishes nothing never maps it nor the TLS under it.
struct Mosquitto {
#define KX53_MOSQUITTO_FUNCTION(name) decltype(&::mosquitto_##name) name##_ = nullptr;
    KX53_MOSQUITTO_FUNCTIONS(KX53_MOSQUITTO_FUNCTION)
#undef KX53_MOSQUITTO_FUNCTION
};

Mosquitto g_mosquitto;
std::once_flag mosquittoOpened;
QString g_mosquittoProblem; // why it could not be opened; empty once it is

// Opens the library once; false, with why, when it cannot be had.
bool openMosquitto(QString& why)
{
    std::call_once(mosquittoOpened, [] {
        QLibrary library(QStringLiteral("mosquitto"), 1);
        if (!library.load()) {
            g_mosquittoProblem = QStringLiteral("libmosquitto cannot be loaded: ") + library.errorString();
            return;
        }
        Mosquitto m;
#define KX53_MOSQUITTO_FUNCTION(name)                                                                                  \
    m.name##_ = reinterpret_cast<decltype(m.name##_)>(library.resolve("mosquitto_" #name));                            \
    if (!m.name##_) {                                                                                                  \
        g_mosquittoProblem = QStringLiteral("libmosquitto has no mosquitto_" #name);                                   \
        return;                                                                                                        \
    }
        KX53_MOSQUITTO_FUNCTIONS(KX53_MOSQUITTO_FUNCTION)
#undef KX53_MOSQUITTO_FUNCTION
        m.lib_init_();
        g_mosquitto = m;
    });
    why = g_mosquittoProblem;
    return why.isEmpty();
}

// Only once openMosquitto() said yes: every call on a handle comes after one was made.
const Mosquitto& mq() { return g_mosquitto; }

// What libmosquitto or the system said, as one plain, bounded line.
QString plainLine(const QString& text)
{
    QString line = text.left(kProblemLimit);
    for (QChar& c : line)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    return line.trimmed();
}

// A key given none: an encrypted key fails to load rather than ask on a terminal.
int noPassphrase(char*, int, int, void*) { return 0; }

QString waitText(int ms)
{
    return ms < 1000 ? QStringLiteral("%1 ms").arg(ms) : QStringLiteral("%1 s").arg((ms + 500) / 1000);
}

} // namespace

// What the link and its thread share. The thread owns the libmosquitto
// handle: it makes one per attempt and destroys it; the event loop may use
// it only under the mutex, while it is the handle of the connection it has
// heard is up. The thread tells the link what happened by queued calls,
// which Qt drops once the link is gone.
struct MqttLink::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    MqttLink* owner = nullptr;
    mosquitto* handle = nullptr;
    quint64 generation = 0; // of handle
    bool stop = false;
    bool ended = false;
    // Messages of the connection the broker has not confirmed yet. A
    // connection closed with confirmations unread ends in a reset, and the
    // broker drops what it had not read yet: the goodbye waits for them.
    std::set<int> unconfirmed;

    // Set before the thread starts, read only after.
    MqttLinkOptions options;
    std::string clientId, host, willTopic, user, password, certificate, key, authoritiesFile;
    int port = 0;
    bool tls = false;
    bool hasPassword = false;

    // The thread's own, of the attempt under way.
    quint64 attempt = 0;
    bool answered = false; // the broker accepted the login
    QString refused;       // the broker answered the login with a refusal
    QString lastError;     // libmosquitto's last error line

    ~Shared()
    {
        if (!authoritiesFile.empty())
            ::unlink(authoritiesFile.c_str());
    }

    // The thread's work, and libmosquitto's callbacks on it.
    static void run(std::shared_ptr<Shared> s);
    static void onConnect(mosquitto*, void* context, int rc);
    static void onPublish(mosquitto*, void* context, int mid);
    static void onMessage(mosquitto*, void* context, const mosquitto_message* m);

    template <class F> void tell(F f)
    {
        const std::lock_guard lock(mutex);
        if (MqttLink* link = owner)
            QMetaObject::invokeMethod(
                link, [link, f = std::move(f)] { f(*link); }, Qt::QueuedConnection);
    }
};

namespace {

using Shared = MqttLink::Shared;

QString describe(int rc, int error, const QString& lastError)
{
    switch (rc) {
    case MOSQ_ERR_ERRNO: return plainLine(QString::fromLocal8Bit(std::strerror(error)));
    case MOSQ_ERR_EAI: return QStringLiteral("the broker's name cannot be looked up");
    case MOSQ_ERR_CONN_LOST: return QStringLiteral("the connection was lost");
    case MOSQ_ERR_KEEPALIVE: return QStringLiteral("the broker stopped answering");
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return lastError.isEmpty() ? QStringLiteral("TLS failed") : QStringLiteral("TLS: ") + plainLine(lastError);
    default: break;
    }
    return plainLine(QString::fromUtf8(mq().strerror_(rc)));
}

} // namespace

void MqttLink::Shared::onConnect(mosquitto*, void* context, int rc)
{
    auto* s = static_cast<Shared*>(context);
    if (rc != 0) {
        s->refused = QStringLiteral("the broker refused the login (%1)")
                         .arg(plainLine(QString::fromUtf8(mq().connack_string_(rc))));
        return;
    }
    s->answered = true;
    const quint64 generation = s->attempt;
    s->tell([generation](MqttLink& link) { link.heardConnected(generation); });
}

void MqttLink::Shared::onPublish(mosquitto*, void* context, int mid)
{
    auto* s = static_cast<Shared*>(context);
    const quint64 generation = s->attempt;
    {
        const std::lock_guard lock(s->mutex);
        s->unconfirmed.erase(mid);
    }
    s->tell([generation, mid](MqttLink& link) { link.heardAcknowledged(generation, mid); });
}

void MqttLink::Shared::onMessage(mosquitto*, void* context, const mosquitto_message* m)
{
    auto* s = static_cast<Shared*>(context);
    const quint64 generation = s->attempt;
    const QString topic = QString::fromUtf8(m->topic);
    const QByteArray payload(static_cast<const char*>(m->payload), m->payloadlen);
    const bool retained = m->retain;
    s->tell([=](MqttLink& link) { link.heardMessage(generation, topic, payload, retained); });
}

namespace {

// libmosquitto also logs from the calls the event loop makes; only the
// thread's own lines say why its attempt failed, and only it may keep them.
thread_local bool onLinkThread = false;

void onLog(mosquitto*, void* context, int level, const char* text)
{
    if (onLinkThread && (level & MOSQ_LOG_ERR) && text)
        static_cast<Shared*>(context)->lastError = QString::fromUtf8(text);
}

// A handle for one attempt, or none with why.
mosquitto* makeHandle(Shared& s, QString& problem)
{
    if (!openMosquitto(problem))
        return nullptr;
    mosquitto* h = mq().new_(s.clientId.c_str(), true, &s);
    if (!h) {
        problem = QStringLiteral("libmosquitto cannot make a client");
        return nullptr;
    }
    mq().threaded_set_(h, true);
    mq().int_option_(h, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mq().connect_callback_set_(h, Shared::onConnect);
    mq().publish_callback_set_(h, Shared::onPublish);
    mq().message_callback_set_(h, Shared::onMessage);
    mq().log_callback_set_(h, onLog);
    int rc = mq().will_set_(h, s.willTopic.c_str(), int(std::strlen(kOffline)), kOffline, 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !s.user.empty())
        rc = mq().username_pw_set_(h, s.user.c_str(), s.hasPassword ? s.password.c_str() : nullptr);
    if (rc == MOSQ_ERR_SUCCESS && s.tls) {
        // The system's authorities from their folder, the site's own from a
        // file of their own: a fleet's links do not each copy the system's.
        rc = mq().tls_set_(h, s.authoritiesFile.empty() ? nullptr : s.authoritiesFile.c_str(), kSystemAuthorities,
                           s.certificate.empty() ? nullptr : s.certificate.c_str(),
                           s.key.empty() ? nullptr : s.key.c_str(), noPassphrase);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mq().tls_opts_set_(h, 1, nullptr, nullptr); // SSL_VERIFY_PEER
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mq().tls_insecure_set_(h, false);
        if (rc != MOSQ_ERR_SUCCESS)
            problem = QStringLiteral("the TLS files cannot be used: %1")
                          .arg(plainLine(QString::fromUtf8(mq().strerror_(rc))));
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        if (problem.isEmpty())
            problem = plainLine(QString::fromUtf8(mq().strerror_(rc)));
        mq().destroy_(h);
        return nullptr;
    }
    return h;
}

bool stopping(Shared& s)
{
    const std::lock_guard lock(s.mutex);
    return s.stop;
}

// One attempt: connects, then runs the network loop until the connection
// ends. Returns why it ended; answered says whether the broker took the login.
QString connectOnce(Shared& s, mosquitto* h)
{
    s.answered = false;
    s.refused.clear();
    s.lastError.clear();
    const auto begun = Steady::now();
    const auto connectLimit = std::chrono::milliseconds(std::max(1, s.options.connectTimeoutMs));
    int rc = mq().connect_async_(h, s.host.c_str(), s.port, std::max(5, s.options.keepAliveSeconds));
    if (rc != MOSQ_ERR_SUCCESS)
        return describe(rc, errno, s.lastError);
    std::optional<Steady::time_point> goodbyeSince;
    bool saidGoodbye = false;
    for (;;) {
        // Short waits until the broker answers, so that an attempt that
        // hangs is given up in time; a message to send wakes the loop at once.
        rc = mq().loop_(h, s.answered ? 1000 : 100, 1);
        const int error = errno;
        if (!s.refused.isEmpty())
            return s.refused;
        if (rc != MOSQ_ERR_SUCCESS)
            return stopping(s) ? QString() : describe(rc, error, s.lastError);
        if (stopping(s)) {
            // The link queued its last messages ("offline") while the
            // connection was up: once the broker has confirmed them, or
            // has not in a while, DISCONNECT, and the loop ends once that
            // is written.
            if (!s.answered)
                return {};
            if (!goodbyeSince)
                goodbyeSince = Steady::now();
            bool confirmed = false;
            {
                const std::lock_guard lock(s.mutex);
                confirmed = s.unconfirmed.empty();
            }
            if (!saidGoodbye && (confirmed || Steady::now() - *goodbyeSince > kGoodbyeLimit)) {
                saidGoodbye = true;
                if (mq().disconnect_(h) != MOSQ_ERR_SUCCESS)
                    return {};
            } else if (Steady::now() - *goodbyeSince > 2 * kGoodbyeLimit) {
                return {};
            }
        }
        if (!s.answered && Steady::now() - begun > connectLimit)
            return QStringLiteral("no answer from the broker within %1").arg(waitText(s.options.connectTimeoutMs));
    }
}

} // namespace

void MqttLink::Shared::run(std::shared_ptr<Shared> s)
{
    onLinkThread = true;
    int failures = 0;
    for (;;) {
        QString problem;
        mosquitto* h = makeHandle(*s, problem);
        quint64 generation = 0;
        if (h) {
            std::unique_lock lock(s->mutex);
            if (s->stop) {
                lock.unlock();
                mq().destroy_(h);
                break;
            }
            s->handle = h;
            s->unconfirmed.clear();
            generation = s->attempt = ++s->generation;
        }
        if (h)
            problem = connectOnce(*s, h);
        const bool answered = h && s->answered;
        if (h) {
            {
                const std::lock_guard lock(s->mutex);
                s->handle = nullptr;
            }
            mq().destroy_(h);
        }
        if (stopping(*s))
            break;
        if (problem.isEmpty())
            problem = QStringLiteral("the connection ended");
        s->tell([generation, answered, problem](MqttLink& link) { link.heardEnded(generation, answered, problem); });
        // A connection that was up is tried again soon; an attempt that
        // failed waits longer each time, spread so that the sites of a
        // fleet do not all come back in the same second.
        failures = answered ? 0 : failures + 1;
        qint64 wait = std::max(1, s->options.reconnectFirstMs);
        for (int i = 1; i < failures && wait < s->options.reconnectCapMs; ++i)
            wait *= 2;
        wait = std::min<qint64>(wait, std::max(1, s->options.reconnectCapMs));
        wait = qint64(double(wait) * (0.8 + 0.4 * QRandomGenerator::global()->generateDouble()));
        std::unique_lock lock(s->mutex);
        if (s->wake.wait_for(lock, std::chrono::milliseconds(wait), [&s] { return s->stop; }))
            break;
    }
    const std::lock_guard lock(s->mutex);
    s->ended = true;
    s->wake.notify_all();
}

namespace {

QString clientIdFor(const QString& topic)
{
    QString last = topic.section(u'/', -1);
    QString id = QStringLiteral("kx53-");
    for (QChar c : last.left(32))
        id += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == u'-' || c == u'_' ? c : QChar(u'_');
    return id + u'-' + QString::number(QRandomGenerator::global()->generate(), 16);
}

} // namespace

MqttLink::MqttLink(const MqttSetup& setup, const QByteArray& siteAuthoritiesPem, const MqttLinkOptions& options,
                   QObject* parent)
    : QObject(parent), m_setup(setup), m_shared(std::make_shared<Shared>()), m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &MqttLink::checkDeadlines);

    Shared& s = *m_shared;
    s.owner = this;
    s.options = options;
    s.clientId = clientIdFor(setup.topic).toStdString();
    s.host = setup.host.toStdString();
    s.port = setup.port;
    s.tls = setup.tls;
    s.willTopic = topic("availability").toStdString();
    s.user = setup.user.toStdString();
    s.hasPassword = !setup.password.isEmpty();
    s.password = setup.password.toStdString();
    s.certificate = QFile::encodeName(setup.certificate).toStdString();
    s.key = QFile::encodeName(setup.key).toStdString();
    if (setup.tls && !siteAuthoritiesPem.isEmpty()) {
        // libmosquitto reads them from a file, at each connection.
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/kx53-mqtt-authorities-XXXXXX.pem"));
        file.setAutoRemove(false);
        if (file.open()) {
            file.write(siteAuthoritiesPem);
            file.close();
            s.authoritiesFile = QFile::encodeName(file.fileName()).toStdString();
        }
    }
    std::thread(Shared::run, m_shared).detach();
}

MqttLink::~MqttLink()
{
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    s.owner = nullptr;
    s.stop = true;
    // The last word on the availability (a retired site's is none), which
    // also wakes the thread: it says goodbye once the broker has confirmed
    // what was sent, before the last will could speak instead.
    int mid = 0;
    if (m_connected && s.handle && s.generation == m_generation
        && mq().publish_(s.handle, &mid, s.willTopic.c_str(), m_retired ? 0 : int(std::strlen(kOffline)), kOffline, 1,
                         true)
            == MOSQ_ERR_SUCCESS)
        s.unconfirmed.insert(mid);
    s.wake.notify_all();
    s.wake.wait_until(lock, goodbyeDeadline(), [&s] { return s.ended; });
}

void MqttLink::setRetained(const QString& topic, const QByteArray& payload)
{
    if (const auto it = m_retained.find(topic); it != m_retained.end() && it->second == payload)
        return;
    // Removed already on this connection: nothing is kept of it.
    if (payload.isEmpty() && !m_retained.count(topic))
        if (const auto sent = m_sentRetained.find(topic); sent != m_sentRetained.end() && sent->second.isEmpty())
            return;
    m_retained[topic] = payload;
    if (m_connected)
        publishRetained(topic);
}

QByteArray MqttLink::retained(const QString& topic) const
{
    const auto it = m_retained.find(topic);
    return it == m_retained.end() ? QByteArray() : it->second;
}

void MqttLink::publishRetained(const QString& topic)
{
    const auto it = m_retained.find(topic);
    if (it == m_retained.end())
        return;
    if (const auto sent = m_sentRetained.find(topic); sent != m_sentRetained.end() && sent->second == it->second)
        return;
    Shared& s = *m_shared;
    const std::lock_guard lock(s.mutex);
    if (!s.handle || s.generation != m_generation)
        return;
    const QByteArray t = topic.toUtf8();
    int mid = 0;
    if (mq().publish_(s.handle, &mid, t.constData(), int(it->second.size()), it->second.constData(), 1, true)
        != MOSQ_ERR_SUCCESS)
        return;
    s.unconfirmed.insert(mid);
    m_sentRetained[topic] = it->second;
    // An emptied topic is told once; nothing of it is kept.
    if (it->second.isEmpty())
        m_retained.erase(it);
}

quint64 MqttLink::publish(const QString& topic, const QByteArray& payload, int timeoutMs, Done done)
{
    Pending p;
    p.id = m_nextId++;
    p.topic = topic;
    p.payload = payload;
    p.done = std::move(done);
    p.deadlineMs = nowMs() + std::max(1, timeoutMs);
    const quint64 id = p.id;
    Pending& kept = m_pending.emplace(id, std::move(p)).first->second;
    // Sent at once when connected; the outcome comes from the event loop in any case.
    if (m_connected)
        send(kept);
    armDeadline();
    return id;
}

void MqttLink::cancel(quint64 id)
{
    m_pending.erase(id);
    armDeadline();
}

void MqttLink::subscribe(const QString& topic)
{
    if (m_subscriptions.contains(topic))
        return;
    m_subscriptions << topic;
    if (!m_connected)
        return;
    Shared& s = *m_shared;
    const std::lock_guard lock(s.mutex);
    if (s.handle && s.generation == m_generation)
        mq().subscribe_(s.handle, nullptr, topic.toUtf8().constData(), 1);
}

void MqttLink::retire()
{
    m_retired = true;
    setRetained(topic("availability"), {});
}

bool MqttLink::send(Pending& p)
{
    Shared& s = *m_shared;
    const std::lock_guard lock(s.mutex);
    if (!s.handle || s.generation != m_generation)
        return false;
    int mid = 0;
    const QByteArray t = p.topic.toUtf8();
    const int rc = mq().publish_(s.handle, &mid, t.constData(), int(p.payload.size()), p.payload.constData(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS)
        return false;
    s.unconfirmed.insert(mid);
    p.generation = m_generation;
    p.mid = mid;
    p.sentAtMs = nowMs();
    return true;
}

void MqttLink::heardConnected(quint64 generation)
{
    m_connected = true;
    m_generation = generation;
    m_problem.clear();
    m_sentRetained.clear();
    {
        Shared& s = *m_shared;
        const std::lock_guard lock(s.mutex);
        if (!s.handle || s.generation != generation) {
            // Already gone again; its end is on its way.
            m_connected = false;
            return;
        }
        int mid = 0;
        if (!m_retired
            && mq().publish_(s.handle, &mid, s.willTopic.c_str(), int(std::strlen(kOnline)), kOnline, 1, true)
                == MOSQ_ERR_SUCCESS)
            s.unconfirmed.insert(mid);
        for (const QString& t : std::as_const(m_subscriptions))
            mq().subscribe_(s.handle, nullptr, t.toUtf8().constData(), 1);
    }
    QStringList topics;
    for (const auto& [t, payload] : m_retained)
        topics << t;
    for (const QString& t : std::as_const(topics))
        publishRetained(t);
    for (auto& [id, p] : m_pending)
        if (p.generation == 0)
            send(p);
    Q_EMIT connected();
}

void MqttLink::heardEnded(quint64 generation, bool wasConnected, const QString& problem)
{
    if (!wasConnected) {
        m_problem = problem;
        // What waits for a connection is told now: the broker is not there.
        QList<quint64> waiting;
        for (const auto& [id, p] : m_pending)
            if (p.generation == 0)
                waiting << id;
        for (quint64 id : std::as_const(waiting))
            finish(id, false, QStringLiteral("not connected to the broker: %1").arg(problem));
        Q_EMIT attemptFailed(problem);
        return;
    }
    // A connection that ended before the link heard it was up says nothing.
    if (generation != m_generation || !m_connected)
        return;
    m_connected = false;
    QList<quint64> lost;
    for (const auto& [id, p] : m_pending)
        if (p.generation == generation)
            lost << id;
    for (quint64 id : std::as_const(lost))
        finish(id, false, QStringLiteral("the connection was lost before the broker confirmed it (%1)").arg(problem));
    Q_EMIT disconnected(problem);
}

void MqttLink::heardAcknowledged(quint64 generation, int mid)
{
    for (auto& [id, p] : m_pending)
        if (p.generation == generation && p.mid == mid) {
            const qint64 ms = nowMs() - p.sentAtMs;
            finish(id, true, QStringLiteral("confirmed by the broker in %1 ms").arg(ms));
            return;
        }
}

void MqttLink::heardMessage(quint64 generation, const QString& topic, const QByteArray& payload, bool retained)
{
    if (generation == m_generation && m_connected)
        Q_EMIT message(topic, payload, retained);
}

void MqttLink::finish(quint64 id, bool delivered, const QString& text)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    Done done = std::move(it->second.done);
    m_pending.erase(it);
    armDeadline();
    if (done)
        done(delivered, text);
}

void MqttLink::armDeadline()
{
    qint64 next = 0;
    for (const auto& [id, p] : m_pending)
        if (next == 0 || p.deadlineMs < next)
            next = p.deadlineMs;
    if (next == 0) {
        m_deadline->stop();
        return;
    }
    m_deadline->start(int(std::clamp<qint64>(next - nowMs(), 0, 24LL * 3600 * 1000)));
}

void MqttLink::checkDeadlines()
{
    const qint64 now = nowMs();
    QList<quint64> late;
    for (const auto& [id, p] : m_pending)
        if (p.deadlineMs <= now)
            late << id;
    for (quint64 id : std::as_const(late)) {
        const auto it = m_pending.find(id);
        const bool sent = it != m_pending.end() && it->second.generation != 0;
        const QString why = sent  ? QStringLiteral("the broker did not confirm it in time")
            : m_problem.isEmpty() ? QStringLiteral("not connected to the broker in time")
                                  : QStringLiteral("not connected to the broker: %1").arg(m_problem);
        finish(id, false, why);
    }
    armDeadline();
}

} // namespace kx53
