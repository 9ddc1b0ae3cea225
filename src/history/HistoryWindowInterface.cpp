// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryWindowInterface.h"

#include "core/Failure.h"
#include "core/Module.h"

#include <algorithm>

namespace kx53 {

namespace {
// Keeps one factory pointer, through which the history window is made. createHistoryWindow passes
// loadModule a test that the pointer is set, then calls through it, so registerHistoryFactory must
// have run by the time loadModule returns.
HistoryFactory g_factory = nullptr;
constexpr char kModuleName[] = "kx53-history.so";
} // namespace

WindowGeometry defaultHistoryGeometry(const QRect& area)
{
    const int width = std::min(900, area.width());
    const int height = std::min(520, area.height());
    // The spare room is halved on each axis: an area of 1000 by 600 at the origin gives top 40 and
    // left 50.
    return {area.top() + (area.height() - height) / 2, area.left() + (area.width() - width) / 2, width, height};
}

void registerHistoryFactory(HistoryFactory factory) { g_factory = factory; }

QStringList historyModulePaths() { return modulePaths(QLatin1String(kModuleName)); }

std::unique_ptr<HistoryWindowInterface> createHistoryWindow(std::optional<WindowGeometry>& geometry,
                                                            const QStringList& paths)
{
    try {
        loadModule(
            QLatin1String(kModuleName), paths, [] { return g_factory != nullptr; }, QStringLiteral("history window"));
    } catch (const Failure& f) {
        throw Failure(QStringLiteral("The history cannot be shown: %1").arg(f.message()));
    }
    return std::unique_ptr<HistoryWindowInterface>(g_factory(geometry));
}

} // namespace kx53
