#include <QApplication>
#include <gtest/gtest.h>

// Every test binary runs inside one offscreen QApplication, so that widgets,
// fonts, timers and sockets work without a display.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
