// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Failures are exceptions. Where the program expects one it handles it on the
// spot; every other failure leaves its handler and reaches the top-level
// handler (app/FailureHandler.h in the window, the journal in the service),
// which shows it and lets the event loop go on.
#include <QString>
#include <exception>
#include <stdexcept>

namespace kx53 {

class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A failure that its handler has already entered in the warnings log. The
// top-level handler still shows it in its box, but does not log it a second
// time when a box is already open.
class LoggedFailure : public Failure {
public:
    using Failure::Failure;
};

// The message as the top-level handler shows it: a full stop is added when the
// text ends in a letter or a digit.
QString withFullStop(const QString& message);

// The text of any exception, whether ours or the standard library's.
QString failureText(const std::exception& e);
// The same for an exception caught with catch (...) and kept.
QString failureText(const std::exception_ptr& failure);

} // namespace kx53
