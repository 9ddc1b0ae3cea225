// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the read cycle says beyond its specified lines: a failed read's note
// and the line for a read asked for while another waits.
#include <QString>

namespace kx53 {

struct HttpResult;

// What the warning of a failed read adds to "Failed to read web page. N
// time(s) in a row so far." for a failure the operator must act on, or that
// would otherwise pass for a site that is down: a secure connection that
// failed, with the refused certificate's fingerprint and the command that
// trusts it; a redirection loop; an IPv6 address without its brackets; a
// connection closed before any answer. Empty for any other failure.
QString failedReadNote(const HttpResult& result);

// The activity-log line for a read asked for while another still waits.
QString readSkippedText();

} // namespace kx53
