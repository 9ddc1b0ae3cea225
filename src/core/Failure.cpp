// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Failure.h"

namespace kx53 {

QString withFullStop(const QString& message)
{
    // The empty test guards back(). Text ending in punctuation, such as ")", is returned
    // unchanged.
    if (!message.isEmpty() && message.back().isLetterOrNumber())
        return message + QLatin1Char('.');
    return message;
}

QString failureText(const std::exception& e)
{
    // A Failure carries its own QString, which spares its text the local 8-bit decoding below.
    if (auto* f = dynamic_cast<const Failure*>(&e))
        return f->message();
    return QString::fromLocal8Bit(e.what());
}

QString failureText(const std::exception_ptr& failure)
{
    try {
        // Rethrowing recovers the exception's type; the pointer must not be null.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failureText(e);
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

} // namespace kx53
