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

// Lines end at CR LF, at a lone CR and at a lone LF; a terminator at the very
// end does not start another line. Bytes are taken as 8-bit text (Latin-1),
// so that a token written back to the data file keeps its bytes.
QStringList splitPageLines(const QByteArray& bytes);

} // namespace kx53
