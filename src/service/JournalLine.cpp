// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/JournalLine.h"

#include <QString>

#include <unistd.h>

namespace kx53 {

// Shapes a message into one prefixed journal line and puts finished lines on standard error
// directly.
QByteArray journalLine(Priority priority, QStringView text)
{
    QString line = text.left(kJournalLineLimit).toString();
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    // A text of 3000 characters keeps its first 2048 and ends with " [... 3000 characters in
    // all]".
    if (text.size() > kJournalLineLimit)
        line += QStringLiteral(" [... %1 characters in all]").arg(text.size());
    return '<' + QByteArray::number(static_cast<int>(priority)) + '>' + line.toUtf8() + '\n';
}

void writeToStandardError(const QByteArray& line)
{
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.constData() + done, static_cast<size_t>(line.size() - done));
        // A short write continues from done; an error drops the rest of the line.
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace kx53
