// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Help.h"

#include "app/FailureHandler.h"
#include "core/RemoteText.h"
#include "widgets/MessageBox.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTextBrowser>

#include <memory>

namespace kx53 {

namespace {
// Shows the help page in a window and opens web pages in the desktop's browser, with a box when
// either fails. projectPageUrl() takes the build's page or falls back on the file found by
// findHelpFile(), and openProjectPage() passes the result to openWebPage(). That starts xdg-open
// and returns without waiting, so failures arrive later through the process's signals.
QString helpFileName() { return QString::fromLatin1(kHelpName) + QStringLiteral(".html"); }
} // namespace

// The order is the precedence, as findHelpFile() takes the first hit. For a program in
// /opt/kx53/bin the second folder is /opt/kx53/share/kx53.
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
        // isFile() passes over a folder of that name; the canonical path returned below has no
        // ".." or links left in it.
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
    // The window deletes itself when closed and QPointer then becomes null, so the next call
    // builds a new one. While it is open, the same window is used again.
    static QPointer<QTextBrowser> window;
    if (!window) {
        window = new QTextBrowser(nullptr);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(QStringLiteral("HelpWindow"));
        window->setWindowTitle(QStringLiteral("KX53 Help"));
        window->setOpenExternalLinks(true);
        window->resize(640, 560);
        // The parent only gives the position. The window is not its child, so it is not destroyed
        // with it.
        if (parent)
            window->move(parent->pos() + QPoint(40, 40));
    }
    // Set on each call, so a reader who followed links is brought back to the contents.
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
    // With no configured page and no help file the URL is invalid, which openProjectPage() checks
    // for.
    const QString help = findHelpFile();
    return help.isEmpty() ? QUrl() : QUrl::fromLocalFile(help);
}

namespace {

void cannotOpen(const QUrl& url, const QString& why)
{
    MessageBox::error(QStringLiteral("Cannot open the Watcher's web page %1: %2.")
                          .arg(url.toDisplayString(QUrl::PreferLocalFile), why));
}

// The last line the opener wrote on its error output: what it found wrong.
QString lastLine(const QByteArray& bytes)
{
    // split() returns one element even for empty input, so back() has something to return.
    const QList<QByteArray> lines = bytes.trimmed().split('\n');
    return quoteRemote(QString::fromLocal8Bit(lines.back().trimmed()));
}

} // namespace

void openProjectPage()
{
    const QUrl url = projectPageUrl();
    if (!url.isValid()) {
        MessageBox::error(
            QStringLiteral("This build of the Watcher names no web page, and its help file %1 is missing.")
                .arg(helpFileName()));
        return;
    }
    openWebPage(url);
}

void openWebPage(const QUrl& url)
{
    // The desktop's opener is run here rather than left to Qt, which starts it
    // and forgets it: on a machine without a browser its failure would reach
    // the terminal only.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(url))
            cannotOpen(url, QStringLiteral("no web browser was found (xdg-open, from xdg-utils, is not installed)"));
        return;
    }
    // Owned by the application because it outlives this call; the handlers below delete it when it
    // ends or fails to start.
    auto* process = new QProcess(qApp);
    // Discarded, since output that nobody reads would pile up in the process's buffer.
    process->setStandardOutputFile(QProcess::nullDevice());
    auto errors = std::make_shared<QByteArray>();
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process, errors] {
        // Only the end matters; a browser that talks a lot must not grow this.
        *errors += process->readAllStandardError();
        // With 4000 bytes kept and 1000 arriving, the last 4096 of the 5000 remain.
        if (errors->size() > 4096)
            *errors = errors->right(4096);
    });
    // A browser started by the opener may keep it waiting until the browser
    // closes; only a failure is reported.
    QObject::connect(
        process, &QProcess::finished, process, guarded([process, errors, url](int code, QProcess::ExitStatus status) {
            // The deletion waits for the event loop, so the process can still be read on the next
            // line.
            process->deleteLater();
            *errors += process->readAllStandardError();
            if (status != QProcess::NormalExit)
                cannotOpen(url, QStringLiteral("xdg-open ended abnormally"));
            else if (code != 0)
                cannotOpen(url,
                           errors->trimmed().isEmpty() ? QStringLiteral("xdg-open failed (exit status %1)").arg(code)
                                                       : QStringLiteral("xdg-open says \"%1\"").arg(lastLine(*errors)));
        }));
    // A process that fails to start emits no finished(), so it is reported and deleted here. A
    // crash emits both signals and is left to the handler above, or it would show two boxes.
    QObject::connect(process, &QProcess::errorOccurred, process, guarded([process, url](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         process->deleteLater();
                         cannotOpen(url,
                                    QStringLiteral("xdg-open could not be started (%1)").arg(process->errorString()));
                     }));
    // Started after the connections are made, so that an immediate failure is heard. The URL is
    // one argument and no shell reads it.
    process->start(opener, {url.toString(QUrl::FullyEncoded)});
}

} // namespace kx53
