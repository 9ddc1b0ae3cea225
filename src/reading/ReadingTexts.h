// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lines of the start-up banner that name the network components in use, and
// what a failed read's warning says beyond its count.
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

QString socketBanner(); // the socket component's name and version
// The TLS library as the banner names it: never by asking the library, which
// would load it.
QString tlsBanner();
QString httpClientBanner();   // the HTTP client's name and version
QString socketLayerVersion(); // "major.minor" of the socket layer

// The activity-log line for a read asked for while another still waits.
QString readSkippedText();
} // namespace kx53
