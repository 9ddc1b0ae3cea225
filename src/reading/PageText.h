// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The fetched page as the document pane shows it.
#include <QByteArray>
#include <QStringList>

namespace kx53 {

constexpr const char* kScratchFileName = "./TmpCopy.txt";

// The pane (and so the parser) holds at most the first megabyte of a page: a
// status page has its two lines near the top, and a huge page loaded whole
// would freeze the window. The scratch file still receives every byte.
constexpr qint64 kDocumentLimitBytes = 1024 * 1024;

// Nor more than this many lines: a megabyte of line ends is a million lines,
// and each line held costs the pane its own storage and width.
constexpr qsizetype kDocumentLineLimit = 65536;

// The part of a page that the pane holds, given the page's first bytes, at
// least `limit` + 1 of them when the page has more than `limit`. A page of at
// most `limit` bytes and `lineLimit` lines is held whole. Past that, only the
// lines seen to end are held, within the first `limit` bytes and up to
// `lineLimit` of them: a line cut at the limit could pass for a whole one
// ("21.5  19.25" read as "21.5  19.2") and be recorded as such.
QByteArray documentHead(const QByteArray& firstBytes, qint64 limit = kDocumentLimitBytes,
                        qsizetype lineLimit = kDocumentLineLimit);

// Lines end at CR LF, at a lone CR and at a lone LF; a terminator at the very
// end does not start another line. Bytes are taken as 8-bit text (Latin-1),
// so that a token written back to the data file keeps its bytes.
QStringList splitPageLines(const QByteArray& bytes);

} // namespace kx53
