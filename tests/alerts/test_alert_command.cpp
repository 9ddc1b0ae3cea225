// SPDX-License-Identifier: GPL-3.0-or-later
// The Command channel: a program run without a shell or arguments, the
// event in its environment, bounded in time, its exit status and first line
// reported.
#include "alerts/AlertTestSupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kx53;
using namespace kx53::test;

namespace {

// Runs small shell scripts, written into the site's folder, as the engine's command channel and
// checks what comes back. A test writes a script, makes an engine whose settings name it, sends an
// event and spins the event loop until the recorder holds a delivery or the script leaves a file.
// The scripts' own files show what the program was given; the recorded outcome shows how the
// engine read its end.
class AlertCommand : public AlertTest {
protected:
    void script(const QString& name, const QByteArray& body)
    {
        writeFile(dir.file(name), "#!/bin/sh\n" + body);
        ::chmod(QFile::encodeName(dir.file(name)).constData(), 0700);
    }
    static AlertSettings command(const QString& path)
    {
        AlertSettings s;
        s.given = true;
        s.command = path;
        return s;
    }
};

} // namespace

TEST_F(AlertCommand, TheCommandGetsTheEventInItsEnvironmentAndNothingOfItAsCode)
{
    // The script's relative seen.txt turns up in the site's folder, so the program runs there. It
    // prints two lines, and the outcome below quotes the first alone.
    script(QStringLiteral("page-me"), "env | grep '^KX53_' | sort > seen.txt\necho \"paged $KX53_SITE\"; echo more\n");
    // Relative to the site's folder.
    EXPECT_TRUE(make(command(QStringLiteral("page-me"))).isEmpty());
    AlertEvent e = coldEvent();
    // Each part of this text would create a file if a shell evaluated it. The environment must
    // hold it unchanged, and no pwned file may appear in the folder the script ran in.
    e.text = QStringLiteral("$(touch pwned-1); `touch pwned-2`; touch pwned-3 | x");
    alerts->send(e);
    ASSERT_TRUE(waitFor([&] { return !told.deliveries.isEmpty(); }));
    EXPECT_EQ(told.deliveries[0].outcome, QStringLiteral("exit status 0: \"paged greenhouse\""));
    EXPECT_EQ(told.deliveries[0].channel, QStringLiteral("command (page-me)"));
    const QByteArray seen = readFile(dir.file(QStringLiteral("seen.txt")));
    EXPECT_TRUE(seen.contains("KX53_SITE=greenhouse\n"));
    EXPECT_TRUE(seen.contains("KX53_RULE=threshold\n"));
    EXPECT_TRUE(seen.contains("KX53_STATE=firing\n"));
    EXPECT_TRUE(seen.contains("KX53_VALUE=51.2\n"));
    EXPECT_TRUE(seen.contains("KX53_LIMIT=58\n"));
    EXPECT_TRUE(seen.contains("KX53_SENSOR=1\n"));
    EXPECT_TRUE(seen.contains("KX53_TEXT=$(touch pwned-1); `touch pwned-2`; touch pwned-3 | x\n"));
    for (const char* name : {"pwned-1", "pwned-2", "pwned-3"})
        EXPECT_FALSE(QFile::exists(dir.file(QLatin1String(name)))) << name;
    EXPECT_EQ(alerts->counts().value("command").sent, 1u);
}

TEST_F(AlertCommand, AFailingOrHangingCommandIsToldAndTriedAgain)
{
    script(QStringLiteral("fails"), "echo 'no modem' >&2\nexit 3\n");
    // exec puts sleep in the shell's place, so the process that is killed is the one that sleeps
    // and no child outlives it.
    script(QStringLiteral("hangs"), "echo waiting\nexec sleep 60\n");
    const struct {
        const char* program;
        const char* outcome;
    } cases[] = {
        {"fails", "failed: exit status 3: \"no modem\"; next try in"},
        {"hangs", "failed: killed after 2 s without an end: \"waiting\"; next try in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        make(command(dir.file(QLatin1String(c.program))), [](AlertOptions& o) {
            o.commandTimeoutMs = 2000;
            // A wait of 100 s before the next try keeps the first outcome the only one and leaves
            // the message in the outbox to be counted.
            o.retryFirstMs = 100000;
        });
        alerts->send(coldEvent());
        ASSERT_TRUE(waitFor([&] { return !told.deliveries.isEmpty(); }));
        EXPECT_TRUE(told.deliveries[0].outcome.startsWith(QLatin1String(c.outcome)))
            << told.deliveries[0].outcome.toStdString();
        EXPECT_EQ(alerts->outboxMessages(), 1);
        // The engine goes before its folder does. A message left on disk would be taken up by the
        // next round's engine and make its outbox count 2.
        alerts.reset();
        QDir(dir.file(QLatin1String(kOutboxFolderName))).removeRecursively();
    }
}

// An engine that goes while its command runs ends the command and hears
// nothing of it afterwards.
TEST_F(AlertCommand, AnEngineThatGoesEndsItsRunningCommand)
{
    script(QStringLiteral("slow"), "touch started\nexec sleep 60\n");
    make(command(dir.file(QStringLiteral("slow"))));
    alerts->send(coldEvent());
    ASSERT_TRUE(waitFor([&] { return QFile::exists(dir.file(QStringLiteral("started"))); }));
    QElapsedTimer gone;
    gone.start();
    alerts.reset();
    // Five seconds is far below the script's 60, so passing means the engine ended the program
    // instead of waiting for it.
    EXPECT_LT(gone.elapsed(), 5000);
    EXPECT_TRUE(told.deliveries.isEmpty());
    // Gives the event loop a turn, in which a late end of the process could still be reported.
    QTest::qWait(20);
    EXPECT_TRUE(told.deliveries.isEmpty());
}
