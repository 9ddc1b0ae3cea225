// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/MessageBox.h"

#include "desktop/WindowPlacement.h"
#include "widgets/PlainText.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

namespace kx53 {

namespace {
// Shows modal notices, or hands them to a handler when one is set, and can end the program after
// the last one. show() fills in an empty caption, then opens a box that g_open counts until its
// finished signal reaches boxClosed(). quitWhenClosed() either quits at once or leaves
// g_quitPending for boxClosed() to act on. None of this state is locked, so calls belong on the
// GUI thread.
MessageBox::Handler& handler()
{
    static MessageBox::Handler h;
    return h;
}
QString& title()
{
    static QString t;
    return t;
}

int g_open = 0;
bool g_quitPending = false;

// The count drops before closed runs: if the last box's closed shows another, g_open goes from 0
// back to 1 and the pending quit waits for that one too.
void boxClosed(const std::function<void()>& closed)
{
    --g_open;
    if (closed)
        closed();
    if (g_open == 0 && g_quitPending) {
        g_quitPending = false;
        QCoreApplication::quit();
    }
}
} // namespace

QString applicationTitle() { return title().isEmpty() ? QCoreApplication::applicationName() : title(); }

void setApplicationTitle(const QString& t) { title() = t; }

void MessageBox::setHandler(Handler h) { handler() = std::move(h); }

int MessageBox::openCount() { return g_open; }

void MessageBox::quitWhenClosed()
{
    if (g_open == 0)
        QCoreApplication::quit();
    else
        g_quitPending = true;
}

void MessageBox::show(const MessageBoxRequest& request, std::function<void()> closed)
{
    MessageBoxRequest r = request;
    if (r.caption.isEmpty())
        r.caption = applicationTitle();
    // With a handler, closed runs before show() returns and g_open stays as it was, so
    // quitWhenClosed() does not wait for such requests.
    if (handler()) {
        handler()(r);
        if (closed)
            closed();
        return;
    }
    // The texts end their lines in a lone carriage return; a label needs LF.
    QString shown = r.text;
    // CRLF goes first: "a\r\nb" becomes one line break, where replacing the lone CR first would
    // make two.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (r.kind == MessageBoxRequest::Kind::Error)
        icon = QMessageBox::Critical;
    else if (r.kind == MessageBoxRequest::Kind::Information)
        icon = QMessageBox::Information;
    auto* box = new QMessageBox(icon, r.caption, shown, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    showAsPlainText(*box);
    if (r.topLeft)
        placeOuterCorner(box, *r.topLeft); // the frame's corner, once the frame is known
    // Counted and connected before exec(), which returns only after the box has finished.
    ++g_open;
    QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)] { boxClosed(closed); });
    if (QThread::currentThread()->loopLevel() == 0)
        box->exec(); // no loop runs yet, or any more: this one is the only one
    else
        box->open();
}

void MessageBox::plain(const QString& text) { show({MessageBoxRequest::Kind::Plain, {}, text, std::nullopt}); }

void MessageBox::error(const QString& text, std::function<void()> closed)
{
    show({MessageBoxRequest::Kind::Error, {}, text, std::nullopt}, std::move(closed));
}

} // namespace kx53
