// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QFont>
#include <QFontDatabase>

namespace kx53 {

// The desktop's interface font as the desktop sets it, whatever the program
// has since made its own default.
inline QFont desktopFont() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont); }

// The desktop's interface font at a given height. The window's layout was
// drawn for a narrower face than most Linux desktops' default, so the font is
// asked for semi-condensed; where the family has no such face it stays as it is.
// Latin text is laid out without the font's optional shaping (kerning,
// ligatures): the log lists lay out every entry that arrives and labels are
// fitted to each new caption, and shaping was most of that cost; scripts
// that need shaping still get it.
inline QFont interfaceFont(int pixelSize)
{
    QFont f = desktopFont();
    f.setPixelSize(pixelSize);
    f.setStretch(QFont::SemiCondensed);
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

} // namespace kx53
