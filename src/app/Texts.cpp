// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Texts.h"

#include "core/Version.h"

#include <QStringList>

namespace kx53::texts {

// Each function builds its text afresh and returns it by value, with no state kept between calls;
// the version comes from the program's one version constant.
QString creditsLine()
{
    // QStringLiteral takes only a literal, so the version constant is joined on at run time
    // between the two halves.
    return QStringLiteral("kx53 Watcher ") + QLatin1String(kVersion)
        + QStringLiteral(" - watches a remote site's status page");
}

QString credits1()
{
    return QStringLiteral("kx53 Watcher: reads the watched site's page, charts its temperatures, warns and alarms.");
}

QString credits2()
{
    return QStringLiteral("Free software; see Help for how to set it up and what each warning and alarm means.");
}

QString makerSiteCaption() { return QStringLiteral("Visit the Watcher's web page"); }

QString startupNotice()
{
    const QStringList lines = {
        QStringLiteral("Welcome. The program isn't perfect"),
        QStringLiteral("yet, but it's getting there. It works okay for"),
        QStringLiteral("doezens of readings, and then has trouble writing a"),
        QStringLiteral("scratchpad file. If you don't use the \"fastest\""),
        QStringLiteral("read frequency, you may not see the problem. If you start the"),
        QStringLiteral("program with a command line parameter, and this"),
        QStringLiteral("message will be suppressed."),
    };
    QString text;
    // Seven lines give seven returns; with the three added below, the text holds ten and ends in
    // four in a row.
    for (const QString& l : lines)
        text += l + QLatin1Char('\r');
    return text + QStringLiteral("\r\r\r");
}

} // namespace kx53::texts
