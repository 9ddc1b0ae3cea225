/*
 * Shows exceptions in an error box: notify wraps Qt's event delivery and passes whatever escapes
 * it to one of the two report functions.
 */
#include "platform/FailureHandler.h"

#include "platform/Failure.h"
#include "platform/MessageBox.h"

namespace kx53 {

void reportFailure(const std::exception& e)
{
    MessageBox::error(withFullStop(failureText(e)));
}

void reportUnknownFailure()
{
    MessageBox::error(QStringLiteral("Unknown failure."));
}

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
    // Reached only after a catch; tells Qt the event was not handled.
    return false;
}

} // namespace kx53
