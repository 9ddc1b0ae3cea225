// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGTERM, SIGINT and SIGHUP delivered to the event loop as a Qt signal: the
// handler only writes the signal's number into a socket the loop watches.
// The service and the window each make one.
#include <QObject>

class QSocketNotifier;

namespace kx53 {

class SignalSocket : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; the ones before are put back on destruction.
    explicit SignalSocket(QObject* parent = nullptr);
    ~SignalSocket() override;

Q_SIGNALS:
    void received(int signal);

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kx53
