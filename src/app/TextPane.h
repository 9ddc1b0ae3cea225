#pragma once
// One of the main window's two text panes. While the panes are hidden, as
// they are through weeks of repeated reading, the pane keeps its lines as
// plain text and lays nothing out: laying out each line as it arrived was most
// of a read's cost. Shown again, it takes the kept text in one go.
#include <QString>
#include <QStringList>

class QPlainTextEdit;

namespace kx53 {

class TextPane {
public:
    explicit TextPane(QPlainTextEdit* edit = nullptr) : m_edit(edit) {}

    // From now on the text is kept here (hidden) or in the editor (shown).
    void detach();
    void attach();
    bool detached() const { return m_detached; }

    void clear();
    void setText(const QString& text); // lines separated by '\n'
    // Drops the oldest lines so that at most `keepBefore` remain, then adds
    // `line` as the last line.
    void appendLine(const QString& line, int keepBefore);

    // The lines as the editor holds (or will hold) them; an empty pane has none.
    QStringList lines() const;
    // Line `number`, counted from 1; empty when there is no such line.
    QString line(int number) const;

private:
    QPlainTextEdit* m_edit;
    bool m_detached = false;
    bool m_changed = false; // the kept text differs from the editor's
    QStringList m_lines;
};

} // namespace kx53
