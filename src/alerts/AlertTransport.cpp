// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertTransport.h"

#include "core/Failure.h"
#include "core/Module.h"

#include <QTimer>

#include <unordered_set>

namespace kx53 {

namespace {

// Hands out the transport that carries alert messages and loads the module behind it on demand.
// The module's code passes its factory to registerAlertTransport, which fills g_factory;
// makeAlertTransport has loadModule check that pointer and then calls it. If loading throws a
// Failure, the caller gets an UnavailableTransport instead of null, and each of its transfers
// reports the reason.
AlertTransportFactory g_factory = nullptr;
constexpr char kModuleName[] = "kx53-curl.so";

// Every transfer fails, saying why there is no transport.
class UnavailableTransport : public AlertTransport {
public:
    UnavailableTransport(QString why, QObject* parent) : AlertTransport(parent), m_why(std::move(why)) {}

    quint64 start(CurlRequest, Done done) override
    {
        const quint64 id = m_nextId++;
        m_pending.insert(id);
        // The zero timer puts done off until the event loop runs, after start() has returned the
        // id. A cancel before then erases the id, and the timer finds nothing to do.
        QTimer::singleShot(0, this, [this, id, done = std::move(done)] {
            if (m_pending.erase(id) == 0)
                return;
            CurlResult result;
            result.error = m_why;
            done(result);
        });
        return id;
    }
    void cancel(quint64 id) override { m_pending.erase(id); }
    int running() const override { return static_cast<int>(m_pending.size()); }

private:
    QString m_why;
    quint64 m_nextId = 1;
    std::unordered_set<quint64> m_pending;
};

} // namespace

void registerAlertTransport(AlertTransportFactory factory) { g_factory = factory; }

AlertTransport* makeAlertTransport(QObject* parent)
{
    try {
        loadModule(
            QLatin1String(kModuleName), modulePaths(QLatin1String(kModuleName)), [] { return g_factory != nullptr; },
            QStringLiteral("alert transport"));
    } catch (const Failure& f) {
        return new UnavailableTransport(QStringLiteral("no transfers can be made: ") + f.message(), parent);
    }
    return g_factory(parent);
}

} // namespace kx53
