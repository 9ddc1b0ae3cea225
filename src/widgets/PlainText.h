// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Widgets that show text from the network, a page or a file show it as
// written. Left to guess, Qt takes a text that looks like markup for rich
// text: it loads the pictures it names, draws its fonts and colours, and
// folds runs of blanks into one.
class QLabel;
class QMessageBox;

namespace kx53 {

void showAsPlainText(QLabel* label);
void showAsPlainText(QMessageBox& box);

} // namespace kx53
