// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Help.h"

#include "widgets/MessageBox.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>

namespace kx53 {

namespace {
QString helpFileName() { return QString::fromLatin1(kHelpName) + QStringLiteral(".html"); }
} // namespace

QStringList standardHelpFolders()
{
    return {
        QCoreApplication::applicationDirPath(),
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kx53"),
        QStringLiteral(KX53_DATADIR),
    };
}

QString findHelpFile(const QStringList& folders)
{
    for (const QString& folder : folders) {
        const QFileInfo fi(QDir(folder), helpFileName());
        if (fi.isFile())
            return fi.canonicalFilePath();
    }
    return {};
}

void showHelpContents(QWidget* parent, const QStringList& folders)
{
    const QString path = findHelpFile(folders);
    if (path.isEmpty()) {
        MessageBox::error(QStringLiteral("Cannot find the help file %1.").arg(helpFileName()));
        return;
    }
    static QPointer<QTextBrowser> window;
    if (!window) {
        window = new QTextBrowser(nullptr);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(QStringLiteral("HelpWindow"));
        window->setWindowTitle(QStringLiteral("KX53 Help"));
        window->setOpenExternalLinks(true);
        window->resize(640, 560);
        if (parent)
            window->move(parent->pos() + QPoint(40, 40));
    }
    window->setSource(QUrl::fromLocalFile(path));
    window->show();
    window->raise();
    window->activateWindow();
}

QUrl projectPageUrl()
{
    const QString configured = QStringLiteral(KX53_HOME_PAGE);
    if (!configured.isEmpty())
        return QUrl(configured);
    const QString help = findHelpFile();
    return help.isEmpty() ? QUrl() : QUrl::fromLocalFile(help);
}

void openProjectPage()
{
    const QUrl url = projectPageUrl();
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

} // namespace kx53
