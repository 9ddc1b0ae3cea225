#pragma once
// The scratch file that receives each read's page.
#include <QString>

namespace kx53 {

// Takes the last read's scratch file out of the way before the next read
// writes its page, so that the next read creates the file afresh.
//
// Truncating the old file on the window's thread costs time in proportion to
// its size: the file system frees every block of a 60 MB page while the
// window waits, and a file truncated and written again is flushed to the disk
// when it is closed (ext4 takes it for a file being replaced). So the name is
// removed at once, which costs nothing, and the blocks are freed on a thread
// of their own when the last descriptor closes there.
//
// Leaves alone what is not a plain file of one name (a link the operator made,
// a pipe), which the caller then opens and truncates as before.
void discardScratchFile(const QString& path);

} // namespace kx53
