// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Module.h"

#include "core/Failure.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

namespace kx53 {

namespace {

// A configuration may be checked before the application object exists,
// which is what would otherwise say where the program is.
QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

} // namespace

QStringList modulePaths(const QString& fileName)
{
    return {programFolder() + u'/' + fileName, QStringLiteral(KX53_PKGLIBDIR "/") + fileName};
}

void loadModule(const QString& fileName, const QStringList& paths, const std::function<bool()>& registered,
                const QString& what)
{
    if (registered())
        return;
    QString why;
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        QLibrary module(path);
        // Every symbol bound now: one the program lacks is a failed load
        // here, not the end of the program at the module's first call.
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (module.load() && registered())
            return;
        why = module.isLoaded() ? QStringLiteral("%1 holds no %2").arg(path, what) : module.errorString();
    }
    if (why.isEmpty())
        why = QStringLiteral("%1 was not found in %2").arg(fileName, paths.join(QStringLiteral(", ")));
    throw Failure(why);
}

} // namespace kx53
