// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchWatcher.h"

#include "widgets/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <stdexcept>

namespace kx53::bench {

ScratchFolder::ScratchFolder() : m_previous(QDir::currentPath())
{
    if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
        throw std::runtime_error("cannot enter a scratch working folder");
    QFile settings(QStringLiteral("KX53ini.txt"));
    if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate) || settings.write("[Time Zone]\r\nDiff=0\r\n") < 0)
        throw std::runtime_error("cannot write the scratch settings file");
}

// The body runs before the members are destroyed, so the process has already left the folder when
// m_dir removes it.
ScratchFolder::~ScratchFolder() { QDir::setCurrent(m_previous); }

BoxCounter::BoxCounter(std::function<QString()> context) : m_context(std::move(context))
{
    // The handler holds this object's address, so the counter must stay where it is until its
    // destructor clears the handler.
    MessageBox::setHandler([this](const MessageBoxRequest& r) {
        ++m_count;
        m_last = r.text;
        if (m_context)
            m_lastContext = m_context();
    });
}

BoxCounter::~BoxCounter() { MessageBox::setHandler({}); }

WatcherOptions BenchWatcher::quietOptions()
{
    WatcherOptions options;
    options.startupNotice = false;
    // Under a profiler a read outlasts the program's one-frame grace and the
    // window would paint inside it; KX53_BENCH_REPAINT_GRACE_MS lengthens the
    // grace there so that instruction counts show the read's own work.
    bool ok = false;
    const int grace = qEnvironmentVariableIntValue("KX53_BENCH_REPAINT_GRACE_MS", &ok);
    // An unset or non-numeric variable leaves ok false and a negative one is ignored, so the
    // default grace stays; 0 is accepted.
    if (ok && grace >= 0)
        options.repaintGraceMs = grace;
    return options;
}

BenchWatcher::BenchWatcher(WatcherOptions options)
{
    m_windows = createWatcherWindows(options);
    showMainWindow(*m_windows.main);
    // Lets the first layouts and paints happen here instead of inside the first timed loop.
    settle();
}

BenchWatcher::~BenchWatcher()
{
    if (m_windows.main->isVisible())
        m_windows.main->close();
    // The explicit resets fix the order, main window last, whatever order the struct declares them
    // in.
    m_windows.alarms.reset();
    m_windows.warnings.reset();
    m_windows.main.reset();
}

void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void dropFirstLine(QPlainTextEdit* pane)
{
    QTextCursor c(pane->document());
    c.movePosition(QTextCursor::Start);
    // Selects up to the start of the second line, which takes in the line end. With a single line
    // the cursor cannot move, so nothing is selected or removed.
    c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
}

int lineCount(const QPlainTextEdit* pane)
{
    const QTextDocument* doc = pane->document();
    // An empty document still has one block. Without the test, filling a cleared log to 10 entries
    // would start counting at 1 and add only nine.
    return doc->isEmpty() ? 0 : doc->blockCount();
}

} // namespace kx53::bench
