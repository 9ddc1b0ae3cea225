// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Requests to end the program that come from outside its windows: the
// signals SIGTERM, SIGINT and SIGHUP, and the desktop session's end. Each
// closes the main window as Quit does, so the settings are written and the
// data file closed; nobody is there to answer a box, so none is shown.
#include <QObject>
#include <QPointer>

class TKX53f1;

namespace kx53 {

class EndRequests : public QObject {
    Q_OBJECT
public:
    explicit EndRequests(TKX53f1& window);

private:
    void end();

    QPointer<TKX53f1> m_window;
};

} // namespace kx53
