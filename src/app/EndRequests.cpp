// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/EndRequests.h"

#include "app/FailureHandler.h"
#include "app/TKX53f1.h"
#include "core/SignalSocket.h"

#include <QGuiApplication>
#include <QSessionManager>

namespace kx53 {

EndRequests::EndRequests(TKX53f1& window) : m_window(&window)
{
    // Any of them ends the program; which one does not matter.
    connect(new SignalSocket(this), &SignalSocket::received, this, &EndRequests::end);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The desktop session is ending (logout): it asks for the data to be
        // kept, then ends the program.
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { end(); });
        // Any other end of the event loop that did not come through the main
        // window's close.
        connect(app, &QCoreApplication::aboutToQuit, this, &EndRequests::end);
    }
}

void EndRequests::end()
{
    if (m_window && m_window->isVisible())
        guarded([this] { m_window->closeUnattended(); })();
}

} // namespace kx53
