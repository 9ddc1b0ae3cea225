/*
 * Keeps a pane's text in one of two places: the editor itself or, between detach() and attach(), a
 * plain list of lines. While detached, writes go to the list and set m_changed, and reads are
 * answered from it. attach() hands the whole list to the editor in one call, so many edits cost
 * one document update.
 */
#include "app/TextPane.h"
#include "app/ActivityLog.h"
#include "platform/PlainTextLines.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kx53 {

namespace {

// An editor holding one empty line is an empty editor.
bool isEmptyText(const QStringList& lines) { return lines.isEmpty() || (lines.size() == 1 && lines.first().isEmpty()); }

} // namespace

void TextPane::detach()
{
    if (m_detached)
        return;
    m_lines = plainTextLines(m_edit);
    m_detached = true;
    m_changed = false;
}

void TextPane::attach()
{
    if (!m_detached)
        return;
    m_detached = false;
    // Text that was only read is not written back, since setPlainText would reset the cursor and
    // the undo history.
    if (m_changed)
        m_edit->setPlainText(m_lines.join(QLatin1Char('\n')));
    m_lines.clear();
    m_changed = false;
}

void TextPane::clear()
{
    if (!m_detached) {
        m_edit->clear();
        return;
    }
    m_lines.clear();
    m_changed = true;
}

void TextPane::setText(const QString& text)
{
    if (!m_detached) {
        m_edit->setPlainText(text);
        return;
    }
    // Splitting an empty string would give one empty line, hence the separate case.
    m_lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    m_changed = true;
}

void TextPane::appendLine(const QString& line, int keepBefore)
{
    if (!m_detached) {
        // The deletions and the append reach the screen as one redraw.
        m_edit->setUpdatesEnabled(false);
        const QTextDocument* doc = m_edit->document();
        // An empty document still has one block, so it is counted as 0 lines here.
        const int drop = linesToDropBeforeAppend(doc->isEmpty() ? 0 : doc->blockCount(), keepBefore);
        if (drop > 0) {
            QTextCursor c(m_edit->document());
            c.movePosition(QTextCursor::Start);
            // Selects up to the start of block number drop, so the line breaks of the dropped
            // lines go too.
            c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
            c.removeSelectedText();
        }
        m_edit->appendPlainText(line);
        m_edit->setUpdatesEnabled(true);
        return;
    }
    if (isEmptyText(m_lines)) {
        m_lines = QStringList{line};
    } else {
        m_lines.remove(0, linesToDropBeforeAppend(int(m_lines.size()), keepBefore));
        m_lines.append(line);
    }
    m_changed = true;
}

QStringList TextPane::lines() const
{
    if (!m_detached)
        return plainTextLines(m_edit);
    return isEmptyText(m_lines) ? QStringList() : m_lines;
}

// Lines count from 1, blocks from 0: line(1) reads block 0. A number out of range gives a null
// string either way.
QString TextPane::line(int number) const
{
    if (!m_detached) {
        const QTextBlock b = m_edit->document()->findBlockByNumber(number - 1);
        return b.isValid() ? b.text() : QString();
    }
    return number >= 1 && number <= m_lines.size() ? m_lines.at(number - 1) : QString();
}

} // namespace kx53
