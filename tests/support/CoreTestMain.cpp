// SPDX-License-Identifier: GPL-3.0-or-later
// The entry of test binaries for the widget-free library: a QCoreApplication,
// no display, no widget, no session bus.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx53-tests-have-no-session-bus");
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
