// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An alert event as one JSON object: what a webhook receives in its json
// format and what the outbox keeps of a message. Written with Qt's JSON
// writer, so that every text from a page arrives escaped.
#include "alerts/AlertEvent.h"

#include <QJsonObject>

#include <optional>

namespace kx53 {

// "2026-03-07T09:05:00.000+01:00": a local time with its offset, so that a
// receiver elsewhere reads the same instant.
QString isoWithOffset(const QDateTime& time);

// site, address, rule, state, severity, sensor, value, limit, since, at,
// site_time, text, late, test; what is unknown is null.
QJsonObject eventJson(const AlertEvent& event);
// The event back from eventJson's object; none when it is not one.
std::optional<AlertEvent> eventFromJson(const QJsonObject& object);

// "alarm" or "warning".
QString severityName(AlertEvent::Severity severity);

} // namespace kx53
