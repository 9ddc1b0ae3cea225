// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryWindowInterface.h"

#include "core/Failure.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <algorithm>

namespace kx53 {

namespace {
HistoryFactory g_factory = nullptr;
constexpr char kModuleName[] = "kx53-history.so";
} // namespace

WindowGeometry defaultHistoryGeometry(const QRect& area)
{
    const int width = std::min(900, area.width());
    const int height = std::min(520, area.height());
    return {area.top() + (area.height() - height) / 2, area.left() + (area.width() - width) / 2, width, height};
}

void registerHistoryFactory(HistoryFactory factory) { g_factory = factory; }

QStringList historyModulePaths()
{
    return {QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kModuleName),
            QStringLiteral(KX53_PKGLIBDIR "/") + QLatin1String(kModuleName)};
}

std::unique_ptr<HistoryWindowInterface> createHistoryWindow(std::optional<WindowGeometry>& geometry,
                                                            const QStringList& paths)
{
    if (!g_factory) {
        QString why;
        for (const QString& path : paths) {
            if (!QFileInfo::exists(path))
                continue;
            // Loaded for the rest of the run: the window is made again from it
            // and a module's code must not go while its objects live.
            QLibrary module(path);
            // Every symbol bound now: one the program lacks is a failed load
            // here, not the end of the program at the window's first call.
            module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
            if (module.load() && g_factory)
                break;
            why = module.isLoaded() ? QStringLiteral("%1 holds no history window").arg(path) : module.errorString();
        }
        if (!g_factory) {
            if (why.isEmpty())
                why = QStringLiteral("%1 was not found in %2")
                          .arg(QLatin1String(kModuleName), paths.join(QStringLiteral(", ")));
            throw Failure(QStringLiteral("The history cannot be shown: %1").arg(why));
        }
    }
    return std::unique_ptr<HistoryWindowInterface>(g_factory(geometry));
}

} // namespace kx53
