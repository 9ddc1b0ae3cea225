// SPDX-License-Identifier: GPL-3.0-or-later
#include "FirstPaintProbe.h"
#include "ProcStatus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace kx53::bench {
namespace {

long long realtimeMicroseconds()
{
    // The wall clock, not a steady one, so that another process can set these times against its
    // own. The division drops part microseconds: 2 s and 3,500 ns give 2,000,003.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

void report(const char* key, long long value)
{
    std::printf("%s %lld\n", key, value);
    // Standard output into a pipe is buffered in blocks; without the flush a reader would get the
    // line late.
    std::fflush(stdout);
}

void clickButtons(const QString& names)
{
    const QStringList wanted = names.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& name : wanted) {
        bool found = false;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Searches the whole tree below each top-level window and stops at the first match.
            // Trimming lets a list be written with spaces after its commas.
            auto* button = top->findChild<QAbstractButton*>(name.trimmed());
            if (button) {
                // The click's directly connected handlers run before the next name is looked up,
                // so a later name may belong to a window that this click opens.
                button->click();
                found = true;
                break;
            }
        }
        if (!found)
            std::fprintf(stderr, "probe: no button named %s\n", qPrintable(name));
    }
}

class FirstPaintProbe : public QObject {
public:
    explicit FirstPaintProbe(QObject* parent) : QObject(parent)
    {
        m_window = qEnvironmentVariable("KX53_PROBE_WINDOW");
        m_click = qEnvironmentVariable("KX53_PROBE_CLICK");
        bool ok = false;
        const int settle = qEnvironmentVariableIntValue("KX53_PROBE_SETTLE_MS", &ok);
        // Only an unset or non-numeric value gives 1000; a plain 0 is kept and means no added
        // wait.
        m_settleMs = ok ? settle : 1000;
        m_stay = qEnvironmentVariableIntValue("KX53_PROBE_STAY") != 0;
        m_reportEveryMs = qEnvironmentVariableIntValue("KX53_PROBE_REPORT_MS");
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sees the application's events before their receivers do, so the time reported
        // is when painting is about to begin. Testing m_painted first keeps the cost small for
        // everything after that, and the widget test makes the cast below valid.
        if (!m_painted && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && (m_window.isEmpty() || widget->objectName() == m_window)) {
                m_painted = true;
                report("first-paint-us", realtimeMicroseconds());
                // After this paint, not inside it.
                QTimer::singleShot(0, this, [this] { afterFirstPaint(); });
            }
        }
        // The base class returns false, so the paint and all other events still reach their
        // receivers.
        return QObject::eventFilter(watched, event);
    }

private:
    void afterFirstPaint()
    {
        if (!m_click.isEmpty())
            clickButtons(m_click);
        // The wait starts after the clicks have returned, so the memory read includes what they
        // brought in.
        QTimer::singleShot(m_settleMs, this, [this] {
            reportMemory();
            std::printf("ready\n");
            std::fflush(stdout);
            if (!m_stay) {
                QCoreApplication::quit();
                return;
            }
            if (m_reportEveryMs > 0) {
                // Owned by the probe, it repeats until the application ends.
                auto* again = new QTimer(this);
                connect(again, &QTimer::timeout, this, [] { reportMemory(); });
                again->start(m_reportEveryMs);
            }
        });
    }

    static void reportMemory()
    {
        const ProcMemory m = procMemory();
        // A figure whose line is absent from the kernel's status file is reported as -1.
        report("vmrss-kib", m.rssKiB);
        report("vmhwm-kib", m.hwmKiB);
        report("rssanon-kib", m.anonKiB);
        report("rssfile-kib", m.fileKiB);
        report("heap-bytes", heapInUseBytes());
    }

    QString m_window;
    QString m_click;
    int m_settleMs = 1000;
    bool m_stay = false;
    int m_reportEveryMs = 0;
    bool m_painted = false;
};

} // namespace

void installFirstPaintProbe()
{
    // Unset, 0 and non-numeric values all read as 0 and leave the program without a filter or any
    // output.
    if (qEnvironmentVariableIntValue("KX53_PROBE") == 0)
        return;
    // When the application object exists: what comes before it is loading
    // and linking, what comes after is the program's own start.
    report("application-us", realtimeMicroseconds());
    auto* app = QCoreApplication::instance();
    // The application object owns the probe, which therefore lives as long as there are events to
    // filter.
    app->installEventFilter(new FirstPaintProbe(app));
}

} // namespace kx53::bench
