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
    // Shows the box with one OK button, modal for the whole application, and
    // returns at once: no event loop runs inside it. `closed` is called once
    // the box has been dismissed. Before the event loop runs, or after it
    // has ended, there is no loop to return to, and the box waits there.
    static void show(const MessageBoxRequest& request, std::function<void()> closed = {});

    static void plain(const QString& text);
    static void error(const QString& text, std::function<void()> closed = {});

    // Boxes shown and not yet dismissed.
    static int openCount();
    // Ends the event loop once no box is open: a box shown while the program
    // closes (a notice, a save that failed) is read before the program ends.
    static void quitWhenClosed();

    using Handler = std::function<void(const MessageBoxRequest&)>;
    // With a handler set no box appears; the handler answers in its place.
    static void setHandler(Handler handler);
};

// The title shown on message boxes and the task bar.
QString applicationTitle();
void setApplicationTitle(const QString& title);

} // namespace kx53
