// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's metrics listener, made when --metrics or [Metrics] Listen= asks
// for one and fed from the same watch signal as the service's.
#include <QString>

#include <optional>

class TKX53f1;

namespace kx53 {

struct WebListenOptions;

// Starts serving the window's readings when asked: at the address of
// --metrics (`option`; an empty one turns the listener off), otherwise at
// the settings file's, or on systemd's socket when `web` holds one, with
// `web`'s TLS and users. An address that cannot be bound is a warning in the
// warnings log, and the watching goes on while it is tried again every 30 s.
void startWindowMetrics(TKX53f1& window, const std::optional<QString>& option, const WebListenOptions& web);

} // namespace kx53
