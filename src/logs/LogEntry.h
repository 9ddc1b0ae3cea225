// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The widget-free rules of the warnings and alarms logs.
#include <QColor>
#include <QDateTime>
#include <QString>

namespace kx53 {

// "<index>: @<short date> <time with seconds>: <message>"
QString logEntryLine(int index, const QDateTime& when, const QString& message);

struct ListColours {
    QColor background;
    QColor text;
    bool operator==(const ListColours&) const = default;
};

// One flashing step: a list whose background is not yet the first colour
// turns to the first colour with text in the second; otherwise the reverse.
// The comparison is of the colour as set, so a quiet list always starts with
// the first colour as background.
ListColours nextFlashColours(const QColor& currentBackground, const QColor& first, const QColor& second);

// The resize rule of a log window, on outer sizes: never narrower than 80 or
// lower than 90, and the list fills the window less 30 across and 70 down.
struct LogWindowSizes {
    int outerWidth = 0;
    int outerHeight = 0;
    int listWidth = 0;
    int listHeight = 0;
    bool operator==(const LogWindowSizes&) const = default;
};
LogWindowSizes logWindowSizes(int outerWidth, int outerHeight);

} // namespace kx53
