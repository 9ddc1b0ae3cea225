// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A log window that receives an entry comes up above the other windows, also
// when the operator closed it or another window covers it, without taking the
// keyboard from whatever the operator is typing into.
class QWidget;

namespace kx53 {

void showLogWithoutFocus(QWidget* log);

} // namespace kx53
