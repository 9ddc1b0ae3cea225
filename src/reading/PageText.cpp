// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading/PageText.h"

#include <utility>

namespace kx53 {

QStringList splitPageLines(const QByteArray& bytes)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        lines << QString::fromLatin1(bytes.constData() + start, i - start);
        if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << QString::fromLatin1(bytes.constData() + start, n - start);
    return lines;
}

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// The first `limit` bytes, less a line that does not end within them.
QByteArray wholeLinesWithin(const QByteArray& firstBytes, qint64 limit)
{
    if (firstBytes.size() <= limit)
        return firstBytes;
    // A line end just past the limit still shows that the line before it is
    // whole; the pane then holds it without its end, as a page's last line.
    if (isLineEnd(firstBytes[limit]))
        return firstBytes.first(limit);
    for (qsizetype i = limit - 1; i >= 0; --i) {
        if (isLineEnd(firstBytes[i]))
            return firstBytes.first(i + 1);
    }
    return {};
}

} // namespace

QByteArray documentHead(const QByteArray& firstBytes, qint64 limit, qsizetype lineLimit)
{
    QByteArray head = wholeLinesWithin(firstBytes, limit);
    // Read through a const pointer: indexing the array itself checks on every
    // byte whether it must be copied, which a megabyte of page makes felt.
    const char* const bytes = std::as_const(head).constData();
    const qsizetype n = head.size();
    qsizetype ended = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (!isLineEnd(bytes[i]))
            continue;
        if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n')
            ++i;
        if (++ended == lineLimit) {
            head.truncate(i + 1);
            break;
        }
    }
    return head;
}

} // namespace kx53
