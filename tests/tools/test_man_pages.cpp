// SPDX-License-Identifier: GPL-3.0-or-later
// The manual pages are written by hand from the --help texts; this keeps the
// two in step, so that an option added to a program cannot be missing from
// its page, nor a page name an option that is gone. The service's options
// are the SERVICE section's of kx53's page.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// The long options --help lists: each at the start of an indented line.
QSet<QString> helpOptions(const QString& help)
{
    QSet<QString> options;
    static const QRegularExpression line(QStringLiteral("^\\s+(?:-[a-zA-Z], )?(--[a-z][a-z.-]*)"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(help); it.hasNext();)
        options.insert(it.next().captured(1));
    return options;
}

// The long options a section of a page describes, each on a line of its own
// that starts a paragraph (.TP), or adds a tag to one (.TQ), with a font
// request.
QSet<QString> manOptions(const QString& page, const QString& sectionName)
{
    const qsizetype from = page.indexOf(QStringLiteral("\n.SH ") + sectionName + u'\n');
    if (from < 0)
        return {};
    const qsizetype to = page.indexOf(QStringLiteral("\n.SH "), from + 1);
    const QString section = page.mid(from, to - from).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    QSet<QString> options;
    static const QRegularExpression line(
        QStringLiteral("^\\.T[PQ]\\n\\.B[IR]? (?:-[a-zA-Z] \", \" )?(--[a-z][a-z.-]*)"),
        QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(section); it.hasNext();)
        options.insert(it.next().captured(1));
    return options;
}

QStringList sorted(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

} // namespace

TEST(ManualPages, ListEveryOptionTheirProgramsHelpShows)
{
    struct Case {
        const char* program;
        QStringList arguments;
        const char* page;
        const char* section;
    };
    const QString help = QStringLiteral("--help");
    const Case cases[] = {
        {KX53_EXE, {help}, KX53_MAN_DIR "/kx53.1", "OPTIONS"},
        {KX53_EXE, {QStringLiteral("--headless"), help}, KX53_MAN_DIR "/kx53.1", "SERVICE"},
        {KX53_SITE_EXE, {help}, KX53_MAN_DIR "/kx53-site.1", "OPTIONS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.section);
        QProcess program;
        program.start(QString::fromUtf8(c.program), c.arguments);
        ASSERT_TRUE(program.waitForFinished(30000));
        const QSet<QString> help = helpOptions(QString::fromUtf8(program.readAllStandardOutput()));
        ASSERT_GE(help.size(), 3) << "no options found in --help";

        QFile file(QString::fromUtf8(c.page));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QSet<QString> man = manOptions(QString::fromUtf8(file.readAll()), QString::fromLatin1(c.section));
        EXPECT_EQ(sorted(man).join(u' ').toStdString(), sorted(help).join(u' ').toStdString());
    }
}
