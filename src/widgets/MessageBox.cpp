// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/MessageBox.h"

#include "widgets/PlainText.h"
#include "desktop/WindowPlacement.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace kx53 {

namespace {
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
} // namespace

QString applicationTitle()
{
    return title().isEmpty() ? QCoreApplication::applicationName() : title();
}

void setApplicationTitle(const QString& t) { title() = t; }

void MessageBox::setHandler(Handler h) { handler() = std::move(h); }

void MessageBox::show(const MessageBoxRequest& request)
{
    MessageBoxRequest r = request;
    if (r.caption.isEmpty())
        r.caption = applicationTitle();
    if (handler()) {
        handler()(r);
        return;
    }
    // The texts end their lines in a lone carriage return; a label needs LF.
    QString shown = r.text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (r.kind == MessageBoxRequest::Kind::Error)
        icon = QMessageBox::Critical;
    else if (r.kind == MessageBoxRequest::Kind::Information)
        icon = QMessageBox::Information;
    QMessageBox box(icon, r.caption, shown, QMessageBox::Ok);
    showAsPlainText(box);
    if (r.topLeft)
        placeOuterCorner(&box, *r.topLeft); // the frame's corner, once the frame is known
    box.exec();
}

void MessageBox::plain(const QString& text)
{
    show({MessageBoxRequest::Kind::Plain, {}, text, std::nullopt});
}

void MessageBox::error(const QString& text)
{
    show({MessageBoxRequest::Kind::Error, {}, text, std::nullopt});
}

} // namespace kx53
