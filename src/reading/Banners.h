// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lines of the start-up banner that name the network components in use.
#include <QString>

namespace kx53 {

QString socketBanner(); // the socket component's name and version
// The TLS library as the banner names it: never by asking the library, which
// would load it.
QString tlsBanner();
QString httpClientBanner();   // the HTTP client's name and version
QString socketLayerVersion(); // "major.minor" of the socket layer

} // namespace kx53
