// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The top-level failure handler: a failure that escapes an event handler is
// shown in a modal box captioned with the application's title, and the event
// loop goes on. Qt does not let exceptions cross its event loop, so every
// handler bound to a signal is wrapped by guarded(), and Application::notify
// catches whatever still reaches event delivery.
#include <QApplication>
#include <exception>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace kx53 {

// Shows the failure in the error box; while that box is open, a further
// failure goes to the overflow instead (the warnings log), so a night of
// failures leaves one box, not hundreds stacked one inside the other.
void reportFailure(const std::exception& e);
void reportUnknownFailure();

// As reportFailure, from the event loop once the caller has returned; a
// failure that comes while the box is open goes to the overflow at once.
void reportFailureLater(const std::exception& e);

// Receives, with the text the box would show, each failure that comes while
// the error box is open. Unset: such a failure is dropped.
void setFailureOverflow(std::function<void(const QString& message)> overflow);
bool failureBoxOpen();

template <class F> auto guarded(F f)
{
    return [f = std::move(f)](auto&&... args) {
        try {
            // Signals may carry arguments a handler has no use for.
            if constexpr (std::is_invocable_v<const F&, decltype(args)...>)
                f(std::forward<decltype(args)>(args)...);
            else
                f();
        } catch (const std::exception& e) {
            reportFailure(e);
        } catch (...) {
            reportUnknownFailure();
        }
    };
}

// For timer handlers: a timer is not fired again while its own handler runs,
// so a box opened from inside the handler would hold the timer (timed reads,
// the clock) until it is dismissed. The failure is shown once the handler
// has returned.
template <class F> auto guardedTimer(F f)
{
    return [f = std::move(f)]() {
        try {
            f();
        } catch (const std::exception& e) {
            reportFailureLater(e);
        } catch (...) {
            reportFailureLater(std::runtime_error("Unknown failure"));
        }
    };
}

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kx53
