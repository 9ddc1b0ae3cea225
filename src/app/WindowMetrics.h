// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's metrics listener, made when --metrics or [Metrics] Listen= asks
// for one and fed from the same watch signal as the service's.
#include <QStringList>

class TKX53f1;

namespace kx53 {

// Starts serving the window's readings when asked. An address that cannot be
// bound is a warning in the warnings log, and the watching goes on while it
// is tried again every 30 s.
void startWindowMetrics(TKX53f1& window, const QStringList& arguments);

} // namespace kx53
