// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A line for the system journal on standard error: the priority prefix the
// journal reads ("<4>"), then the text on one line. A message can carry text
// from the site (already quoted and bounded), which must not start a line of
// its own with a prefix of its choosing.
#include <QByteArray>
#include <QStringView>

namespace kx53 {

enum class Priority { Critical = 2, Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// At most this many characters of a message are kept.
inline constexpr qsizetype kJournalLineLimit = 2048;

// "<N>" + the text with every control character (line breaks included) shown
// as a blank, cut at kJournalLineLimit, + "\n".
QByteArray journalLine(Priority priority, QStringView text);

// Writes a line to standard error unbuffered and whole: the journal takes
// each write as it comes, and a line must not be split by a buffer or lost
// at an abrupt end.
void writeToStandardError(const QByteArray& line);

} // namespace kx53
