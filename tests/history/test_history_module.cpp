// SPDX-License-Identifier: GPL-3.0-or-later
// The history window as the program has it: the chart library stays out of
// memory until the window is first opened, and then comes with the module.
// This executable is linked as the program is, without the window's code.
#include "core/Failure.h"
#include "history/HistoryWindowInterface.h"
#include "settings/RuleSettings.h"
#include "support/Files.h"

#include <QFile>
#include <QGraphicsView>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace kx53;
using kx53::test::readFile;
using kx53::test::ScopedWorkDir;
using kx53::test::writeFile;

namespace {

QByteArray mapsOf(const QString& process)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

bool chartsMapped(const QString& process = QStringLiteral("self")) { return mapsOf(process).contains("libQt6Charts"); }

// A shared library that is no history module: the Qt Core this process runs on.
QString qtCorePath()
{
    const QRegularExpression line(QStringLiteral(R"((/\S*libQt6Core\.so\S*)$)"), QRegularExpression::MultilineOption);
    return line.match(QString::fromLocal8Bit(mapsOf(QStringLiteral("self")))).captured(1);
}

} // namespace

TEST(HistoryModule, TheChartLibraryWaitsForTheFirstOpeningAndAFailedLoadSaysWhy)
{
    ASSERT_FALSE(chartsMapped()) << "the chart library came with the program";
    ScopedWorkDir dir;
    writeFile(dir.file(QStringLiteral("kx53-history.so")), "not a library\n");
    std::optional<WindowGeometry> geometry;

    struct Case {
        QString path;
        QString says;
    };
    const Case cases[] = {
        {dir.file(QStringLiteral("missing/kx53-history.so")), QStringLiteral("kx53-history.so was not found in ")},
        {dir.file(QStringLiteral("kx53-history.so")), dir.file(QStringLiteral("kx53-history.so"))},
        {qtCorePath(), QStringLiteral(" holds no history window")},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.path.isEmpty());
        try {
            createHistoryWindow(geometry, {c.path});
            ADD_FAILURE() << "a window from " << c.path.toStdString();
        } catch (const Failure& f) {
            EXPECT_TRUE(f.message().startsWith(QStringLiteral("The history cannot be shown: ")))
                << f.message().toStdString();
            EXPECT_TRUE(f.message().contains(c.says)) << f.message().toStdString();
        }
    }
    EXPECT_FALSE(chartsMapped());

    // Where the module is, the first path that holds it gives the window.
    std::unique_ptr<HistoryWindowInterface> pane = createHistoryWindow(
        geometry, {dir.file(QStringLiteral("missing/kx53-history.so")), QStringLiteral(KX53_HISTORY_MODULE)});
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(chartsMapped());
    EXPECT_STREQ(pane->metaObject()->className(), "kx53::HistoryWindow");
    EXPECT_FALSE(pane->findChildren<QGraphicsView*>().isEmpty());
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    pane->setThreshold(1, 61);
    // The rules are judged by the program's engine, reached from the module.
    RuleSettings rules;
    rules.sensor(1).below = 40.0f;
    rules.sensor(1).fallPerHour = 2.0f;
    pane->setRules(rules);
    pane->close();
    // It fills the geometry it was given, which the settings file takes.
    EXPECT_TRUE(geometry.has_value());

    // Loaded once: the next window needs no path.
    EXPECT_NE(createHistoryWindow(geometry, {}), nullptr);
}

// The program itself, asked for the history at start, loads the module and
// ends as usual, its history window's place stored.
TEST(HistoryModule, TheProgramOpensTheHistoryFromTheModule)
{
    ScopedWorkDir dir;
    writeFile(dir.file(QStringLiteral("KX53ini.txt")), "[Time Zone]\r\nDiff=0\r\n");
    QProcess kx53;
    kx53.setWorkingDirectory(dir.path());
    kx53.setProcessChannelMode(QProcess::ForwardedChannels);
    kx53.start(QStringLiteral(KX53_EXE), {QStringLiteral("--history")});
    ASSERT_TRUE(kx53.waitForStarted());
    const QString pid = QString::number(kx53.processId());
    EXPECT_TRUE(QTest::qWaitFor([&] { return chartsMapped(pid); }, 60000));
    ::kill(static_cast<pid_t>(kx53.processId()), SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return kx53.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(kx53.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kx53.exitCode(), 0);
    EXPECT_TRUE(readFile(dir.file(QStringLiteral("KX53ini.txt"))).contains("[History Window]"));
}
