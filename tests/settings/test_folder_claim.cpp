// SPDX-License-Identifier: GPL-3.0-or-later
// Who may work in a folder: one Watcher, with a window or as a service; the
// trust command only where no window would write the settings back; and
// run.sh's check, which must say what the program would.
#include "settings/SettingsLock.h"
#include "support/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace kx53;
using kx53::test::ScopedWorkDir;
using kx53::test::writeFile;

namespace {

const char* nameOf(FolderUse use)
{
    switch (use) {
    case FolderUse::Window: return "window";
    case FolderUse::Service: return "service";
    case FolderUse::TrustCommand: break;
    }
    return "trust command";
}

// A process id that no process has any more.
qint64 endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

struct Check {
    int status = -1;
    QString said;
};

// run.sh's check of the folder.
Check folderMarkScript(const QString& folder)
{
    QProcess script;
    script.start(QStringLiteral(KX53_SOURCE_DIR "/scripts/folder-mark.sh"), {folder});
    if (!script.waitForFinished(30000))
        return {};
    return {script.exitCode(), QString::fromLocal8Bit(script.readAllStandardOutput() + script.readAllStandardError())};
}

} // namespace

TEST(FolderClaim, OneWatcherWorksInAFolderAndTheTrustCommandWaitsOnlyForAWindow)
{
    using enum FolderUse;
    struct Case {
        FolderUse first;
        FolderUse second;
        bool allowed;
    };
    const Case cases[] = {
        {Window, Window, false},       {Window, Service, false},      {Service, Window, false},
        {Service, Service, false},     {Window, TrustCommand, false}, {TrustCommand, Window, false},
        {Service, TrustCommand, true}, {TrustCommand, Service, true}, {TrustCommand, TrustCommand, false},
    };
    ScopedWorkDir dir;
    const QString settings = dir.file(QStringLiteral("KX53ini.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.first)) + " then " + nameOf(c.second));
        std::optional<FolderClaim> first = claimFolder(settings, c.first);
        ASSERT_TRUE(first->granted());
        const FolderClaim second = claimFolder(settings, c.second);
        EXPECT_EQ(second.granted(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());
            EXPECT_EQ(nameOf(second.holderUse()), std::string(nameOf(c.first)));
            const char* holders[]
                = {"a Watcher with a window", "the service kx53 --headless", "kx53 --trust-certificate"};
            EXPECT_EQ(second.refusal().toStdString(),
                      QStringLiteral("%1 (process %2) works in %3 already")
                          .arg(QLatin1String(holders[static_cast<int>(c.first)]))
                          .arg(QCoreApplication::applicationPid())
                          .arg(dir.path())
                          .toStdString());
        }
        // Gone with its holder: the folder is free again.
        first.reset();
        if (!c.allowed) {
            EXPECT_TRUE(claimFolder(settings, c.second).granted());
        }
    }
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString(),
        "");
}

TEST(FolderClaim, AMarkLeftByAProcessThatEndedIsTakenOverAndAnUnreadableOneIsNot)
{
    ScopedWorkDir dir;
    const QString settings = dir.file(QStringLiteral("KX53ini.txt"));
    const QByteArray left
        = QByteArray::number(endedProcess()) + "\nkx53\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    writeFile(settingsLockPath(settings), left);
    writeFile(workLockPath(settings), left);
    EXPECT_EQ(folderMarkScript(dir.path()).status, 0);
    EXPECT_TRUE(claimFolder(settings, FolderUse::Window).granted());

    // Being written, or damaged: nobody can tell whose it is, so nobody takes it.
    writeFile(workLockPath(settings), "");
    const FolderClaim refused = claimFolder(settings, FolderUse::Service);
    EXPECT_FALSE(refused.granted());
    EXPECT_EQ(refused.holderText().toStdString(), "another Watcher (process unknown)");
    EXPECT_EQ(folderMarkScript(dir.path()).status, 1);
}

// run.sh asks scripts/folder-mark.sh before it starts the demo: it names the
// holder as the program's own refusal does.
TEST(FolderClaim, RunShsCheckSaysWhatTheProgramSays)
{
    ScopedWorkDir dir;
    const QString settings = dir.file(QStringLiteral("KX53ini.txt"));
    const Check free = folderMarkScript(dir.path());
    EXPECT_EQ(free.status, 0);
    EXPECT_EQ(free.said.toStdString(), "");
    for (const FolderUse use : {FolderUse::Window, FolderUse::Service, FolderUse::TrustCommand}) {
        SCOPED_TRACE(nameOf(use));
        const FolderClaim held = claimFolder(settings, use);
        ASSERT_TRUE(held.granted());
        // What a window started there would be told.
        const FolderClaim refused = claimFolder(settings, FolderUse::Window);
        ASSERT_FALSE(refused.granted());
        const Check check = folderMarkScript(dir.path());
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(check.said.toStdString(), (refused.refusal() + QStringLiteral("; close it first.\n")).toStdString());
    }
}
