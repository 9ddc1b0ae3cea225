#pragma once
// The lines of a plain-text editor as the operator sees them; an empty editor
// has none (Qt keeps one empty block in it).
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>

namespace kx53 {

inline QStringList plainTextLines(const QPlainTextEdit* edit)
{
    QStringList out;
    const QTextDocument* doc = edit->document();
    if (doc->isEmpty())
        return out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

} // namespace kx53
