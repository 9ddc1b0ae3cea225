// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FailureHandler.h"

#include "core/Failure.h"
#include "widgets/MessageBox.h"

#include <QMetaObject>

namespace kx53 {

namespace {

bool g_boxOpen = false;

// A function-local static is built on first use, so the handler can be set at any point of
// start-up. It is empty until then, which is why callers test it.
std::function<void(const QString&)>& overflow()
{
    static std::function<void(const QString&)> f;
    return f;
}

void showOrOverflow(const QString& message, bool alreadyLogged)
{
    if (g_boxOpen) {
        // A failure that is already logged is not sent on, or it would be recorded twice.
        if (!alreadyLogged && overflow())
            overflow()(message);
        return;
    }
    // Set before the call, so a failure arriving while the box is being opened already finds it
    // taken.
    g_boxOpen = true;
    MessageBox::error(message, [] { g_boxOpen = false; });
}

} // namespace

void reportFailure(const std::exception& e)
{
    showOrOverflow(withFullStop(failureText(e)), dynamic_cast<const LoggedFailure*>(&e) != nullptr);
}

void reportUnknownFailure() { showOrOverflow(QStringLiteral("Unknown failure."), false); }

void reportFailureLater(const std::exception& e)
{
    // Text and type are taken now, because the exception is gone by the time the queued call runs.
    const QString message = withFullStop(failureText(e));
    const bool alreadyLogged = dynamic_cast<const LoggedFailure*>(&e) != nullptr;
    // A failure that comes while the box is open belongs to the log now, not
    // to a box after this one is dismissed.
    if (g_boxOpen) {
        showOrOverflow(message, alreadyLogged);
        return;
    }
    // The queued call tests the flag again: of two failures queued together, the first opens the
    // box and the second goes to the overflow.
    QMetaObject::invokeMethod(
        qApp, [message, alreadyLogged] { showOrOverflow(message, alreadyLogged); }, Qt::QueuedConnection);
}

void setFailureOverflow(std::function<void(const QString& message)> f) { overflow() = std::move(f); }

bool failureBoxOpen() { return g_boxOpen; }

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        reportFailure(e);
    } catch (...) {
        reportUnknownFailure();
    }
    // After a failure the event counts as not handled.
    return false;
}

} // namespace kx53
