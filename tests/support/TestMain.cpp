// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <gtest/gtest.h>

// Every test binary runs inside one offscreen QApplication, so that widgets,
// fonts, timers and sockets work without a display.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Windows made by tests would otherwise notify the desktop the tests run
    // on; only the notification tests, on a private bus, keep one.
    if (qEnvironmentVariableIsEmpty("KX53_TEST_SESSION_BUS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx53-tests-have-no-session-bus");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
