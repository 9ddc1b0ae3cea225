// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/PlainText.h"

#include <QLabel>
#include <QMessageBox>

namespace kx53 {

// Both overloads pin the format to plain text, so markup characters appear as typed.
void showAsPlainText(QLabel* label) { label->setTextFormat(Qt::PlainText); }

void showAsPlainText(QMessageBox& box) { box.setTextFormat(Qt::PlainText); }

} // namespace kx53
