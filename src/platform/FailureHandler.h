#pragma once
// The top-level failure handler: a failure that escapes an event handler is
// shown in a modal box captioned with the application's title, and the event
// loop goes on. Qt does not let exceptions cross its event loop, so every
// handler bound to a signal is wrapped by guarded(), and Application::notify
// catches whatever still reaches event delivery.
#include <QApplication>
#include <exception>
#include <type_traits>
#include <utility>

namespace kx53 {

void reportFailure(const std::exception& e);
void reportUnknownFailure();

template <class F>
auto guarded(F f)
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

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kx53
