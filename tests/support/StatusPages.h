// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Status pages as the watched site serves them: the date-time on line 6 and
// the temperatures on line 17, ordinary HTML around them.
#include <QByteArray>
#include <QDateTime>

namespace kx53::test {

inline QByteArray statusPage(const QByteArray& dateTimeLine, const QByteArray& ttureLine)
{
    QByteArray page;
    const char* before[]
        = {"<html>", "<head><title>Site status</title></head>", "<body>", "<h1>Status</h1>", "<p>Site time:</p>"};
    for (const char* l : before)
        page += QByteArray(l) + "\r\n";
    page += dateTimeLine + "\r\n"; // line 6
    for (int line = 7; line <= 16; ++line)
        page += "<p>line " + QByteArray::number(line) + "</p>\r\n";
    page += ttureLine + "\r\n"; // line 17
    page += "</body>\r\n</html>\r\n";
    return page;
}

// "07-Mar-2026  09:05" for the given local time.
inline QByteArray dateTimeLine(const QDateTime& t)
{
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QByteArray::number(t.date().day()).rightJustified(2, '0') + '-' + months[t.date().month() - 1] + '-'
        + QByteArray::number(t.date().year()) + "  " + QByteArray::number(t.time().hour()).rightJustified(2, '0') + ':'
        + QByteArray::number(t.time().minute()).rightJustified(2, '0');
}

} // namespace kx53::test
