// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Our own help: the contents page "KX53help" shown in a help window, and the
// project's web page opened in the desktop's browser.
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace kx53 {

constexpr const char* kHelpName = "KX53help";

// Where the help contents are looked for: beside the executable, then in the
// installed data folder. Empty when none is there.
// Where the help contents are looked for: beside the program, in the data
// folder beside it, and in the installed data folder.
QStringList standardHelpFolders();
QString findHelpFile(const QStringList& folders = standardHelpFolders());

// Shows the contents page; a missing help file is reported in a message box
// that names it.
void showHelpContents(QWidget* parent, const QStringList& folders = standardHelpFolders());

// The project's page: the build's KX53_HOME_PAGE, or else the help contents
// shipped with the program, so that it works offline.
QUrl projectPageUrl();
// Opens the page in the desktop's browser. When no browser takes it - none
// installed, none found, or the opener fails - a box says why and names the
// page, so that it can be opened by hand; the failure may come a moment
// after the call, once the opener has ended.
void openProjectPage();
void openWebPage(const QUrl& url);

} // namespace kx53
