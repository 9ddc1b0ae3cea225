// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's fixed texts that are longer than a caption.
#include <QString>

namespace kx53::texts {

// Outer size of the main window as laid out.
constexpr int kDesignWidth = 722;
constexpr int kDesignHeight = 510;

QString creditsLine();
QString credits1();
QString credits2();
QString makerSiteCaption();
// Seven lines, each ended by a lone carriage return, then three more.
QString startupNotice();

} // namespace kx53::texts
