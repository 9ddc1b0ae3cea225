// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/WebSecurity.h"

#include "core/Failure.h"
#include "core/Module.h"

namespace kx53 {

namespace {
// Null until the module's code registers itself; being a constant, this value is in place before
// any registration at load time can run.
WebSecurityFactory g_factory = nullptr;
constexpr char kModuleName[] = "kx53-web.so";
} // namespace

void registerWebSecurity(WebSecurityFactory factory) { g_factory = factory; }

std::shared_ptr<const WebSecurity> loadWebSecurity(const QString& path)
{
    try {
        loadModule(
            QLatin1String(kModuleName), modulePaths(QLatin1String(kModuleName)), [] { return g_factory != nullptr; },
            QStringLiteral("web configuration"));
    } catch (const Failure& f) {
        throw Failure(QStringLiteral("%1: the web configuration cannot be read: %2").arg(path, f.message()));
    }
    // Outside the try block, so a Failure about the configuration itself passes unchanged, without
    // the prefix meant for module loading.
    return g_factory(path);
}

} // namespace kx53
