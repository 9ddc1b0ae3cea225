// The yardstick for start-up time and memory: the least a Qt Widgets program
// can be, one plain window of the Watcher's main-window size, measured by the
// same probe as the Watcher. With --with-text the window also shows one line
// of text, which brings in the font and text-shaping machinery that any
// program showing words pays for.
#include "FirstPaintProbe.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

static void installProbe() { kx53::bench::installFirstPaintProbe(); }
Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setObjectName(QStringLiteral("minimal"));
    window.resize(722, 510); // the Watcher's main window, so both paint as much
    if (QApplication::arguments().contains(QStringLiteral("--with-text"))) {
        auto* label = new QLabel(QStringLiteral("Tture sensor 1: 71.5"), &window);
        label->move(20, 20);
    }
    window.show();
    return QApplication::exec();
}
