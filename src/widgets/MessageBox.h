// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one seam through which every modal box of the program passes. Tests set
// a handler that receives each request instead of a box on the screen.
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace kx53 {

struct MessageBoxRequest {
    enum class Kind { Plain, Information, Error };
    Kind kind = Kind::Plain;
    QString caption;               // empty: the application's title
    QString text;                  // as the program composed it (lines may end in a lone CR)
    std::optional<QPoint> topLeft; // unset: centred on the screen
};

class MessageBox {
public:
    // Shows the box with one OK button and waits until it is dismissed.
    static void show(const MessageBoxRequest& request);

    static void plain(const QString& text);
    static void error(const QString& text);

    using Handler = std::function<void(const MessageBoxRequest&)>;
    // With a handler set no box appears; the handler answers in its place.
    static void setHandler(Handler handler);
};

// The title shown on message boxes and the task bar.
QString applicationTitle();
void setApplicationTitle(const QString& title);

} // namespace kx53
