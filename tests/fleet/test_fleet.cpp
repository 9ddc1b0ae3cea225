// SPDX-License-Identifier: GPL-3.0-or-later
// Many sites in one process, in a QCoreApplication: a folder a site, each
// reading at its own phase against the simulated site, with a bounded number
// of reads at once, and a reload that adds, removes and re-configures sites.
#include "SiteServer.h"
#include "service/Fleet.h"
#include "support/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace kx53;
using namespace kx53::test;

namespace {

class FleetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        site = std::make_unique<site::SiteServer>(site::SiteSettings{}, site::machineNow, 7);
        ASSERT_TRUE(site->listen());
    }
    // A site's folder with its settings: this threshold, reading the simulated site.
    void makeSite(const QString& name, int alarmBelow, const QByteArray& extra = {})
    {
        ASSERT_TRUE(QDir(dir.path()).mkpath(name));
        writeFile(dir.file(name + QStringLiteral("/KX53ini.txt")),
                  "[IP Settings]\r\nToMonitor=127.0.0.1:" + QByteArray::number(site->port()) + "/" + name.toUtf8()
                      + "\r\n[Watch]\r\nTemperature=" + QByteArray::number(alarmBelow) + "\r\n[Time Zone]\r\nDiff=0\r\n"
                      + extra);
    }
    void startFleet(int readsAtOnce = 8)
    {
        FleetOptions o;
        o.dir = dir.path();
        o.maxInFlight = readsAtOnce;
        o.watch.timerDivisor = 600; // 2 minutes become 200 ms
        o.watch.readIdleTimeoutMs = 5000;
        o.output = [this](const QByteArray& line) { journal << QString::fromUtf8(line).trimmed(); };
        fleet = std::make_unique<Fleet>(o);
        QObject::connect(fleet.get(), &Fleet::siteRead, [this](const QString& name, const SiteOutcome&) {
            ++reads[name];
            maxInFlight = std::max(maxInFlight, fleet->readsInFlight() + 1);
        });
        ASSERT_EQ(fleet->start(), 0) << journal.join(u'\n').toStdString();
    }
    QStringList lines(const QString& start) const
    {
        QStringList out;
        for (const QString& l : journal)
            if (l.startsWith(start))
                out << l;
        return out;
    }
    QStringList dataFileLines(const QString& name) const
    {
        const QStringList files = QDir(dir.file(name)).entryList({QStringLiteral("KX53d*.txt")}, QDir::Files);
        if (files.size() != 1)
            return {};
        return QString::fromLatin1(readFile(dir.file(name + u'/' + files[0])))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    bool everySiteReadAtLeast(int n, const QStringList& names)
    {
        return QTest::qWaitFor(
            [&] { return std::all_of(names.begin(), names.end(), [&](const QString& s) { return reads[s] >= n; }); },
            60000);
    }

    ScopedWorkDir dir;
    std::unique_ptr<site::SiteServer> site;
    std::unique_ptr<Fleet> fleet;
    QStringList journal;
    QHash<QString, int> reads;
    int maxInFlight = 0;
};

} // namespace

// Thirty sites: each records its readings in its own folder, an alarm names
// its site, the reads keep to the bound, and folders that are no site or
// whose settings cannot be used are skipped with a warning naming them.
TEST_F(FleetTest, EverySiteReadsInItsFolderAndSaysItsName)
{
    QStringList names;
    for (int i = 0; i < 30; ++i) {
        const QString name = QStringLiteral("site-%1").arg(i, 2, 10, QLatin1Char('0'));
        makeSite(name, i < 3 ? 200 : -100); // three sites always cold
        names << name;
    }
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("not a site"))); // no settings: not a site, nothing said
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("bad name!")));
    writeFile(dir.file(QStringLiteral("bad name!/KX53ini.txt")), "[IP Settings]\r\nToMonitor=x/\r\n");
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("broken")));
    writeFile(dir.file(QStringLiteral("broken/KX53ini.txt")), "garbage without a section\r\n");
    ASSERT_EQ(::symlink(".", QFile::encodeName(dir.file(QStringLiteral("loop"))).constData()), 0);

    startFleet(4);
    EXPECT_EQ(fleet->sites().size(), 30u);
    ASSERT_TRUE(everySiteReadAtLeast(3, names)) << journal.join(u'\n').toStdString();
    EXPECT_LE(maxInFlight, 4);

    const QStringList warnings = lines(QStringLiteral("<4>Warning: "));
    EXPECT_TRUE(warnings.contains(QStringLiteral("<4>Warning: folder \"bad name!\" skipped: a site's name is letters, "
                                                 "digits, \"-\", \"_\" and \".\" only")))
        << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("<4>Warning: site broken skipped: line 1 of the settings file"));
    })) << warnings.join(u'\n').toStdString();

    for (const QString& name : names) {
        const QStringList records = dataFileLines(name);
        EXPECT_GE(records.size(), 3) << name.toStdString();
        for (const QString& r : records)
            EXPECT_EQ(r.split(u' ').size(), 4) << name.toStdString() << ": " << r.toStdString();
        EXPECT_TRUE(QFileInfo::exists(dir.file(name + QStringLiteral("/TmpCopy.txt")))) << name.toStdString();
    }
    const QStringList alarms = lines(QStringLiteral("<2>"));
    std::set<QString> alarmed;
    for (const QString& l : alarms)
        alarmed.insert(l.mid(3).section(u':', 0, 0));
    EXPECT_EQ(alarmed,
              (std::set<QString>{QStringLiteral("site-00"), QStringLiteral("site-01"), QStringLiteral("site-02")}))
        << alarms.join(u'\n').toStdString();
    EXPECT_TRUE(alarms.first().contains(QStringLiteral(": Watched Tture is below 200 (sensor 1 reads ")))
        << alarms.first().toStdString();

    EXPECT_EQ(fleet->stop(), 0);
    for (const QString& name : names) {
        const QStringList files = QDir(dir.file(name)).entryList({QStringLiteral("KX53d*.txt")}, QDir::Files);
        ASSERT_EQ(files.size(), 1);
        EXPECT_TRUE(readFile(dir.file(name + u'/' + files[0])).endsWith("\r\n"));
    }
}

// The phases spread the reads over the interval: thirty sites do not read at
// once, and a site's phase is the same however often the fleet starts.
TEST_F(FleetTest, PhasesSpreadTheReadsAndStayWithTheirNames)
{
    std::set<qint64> phases;
    for (int i = 0; i < 100; ++i)
        phases.insert(sitePhaseMs(QStringLiteral("greenhouse-%1").arg(i), 120000));
    EXPECT_GT(phases.size(), 95u);
    EXPECT_EQ(sitePhaseMs(QStringLiteral("greenhouse"), 120000), sitePhaseMs(QStringLiteral("greenhouse"), 120000));
    for (const qint64 p : phases)
        EXPECT_LT(p, 120000);
}

// SIGHUP's work: a new folder starts, a removed one stops with its data file
// closed on a whole line, a changed settings file re-configures that site,
// each said with the site's name; the other sites go on.
TEST_F(FleetTest, AReloadAddsRemovesAndReconfiguresSitesByName)
{
    for (const char* name : {"alpha", "beta", "gamma"})
        makeSite(QString::fromLatin1(name), -100);
    startFleet();
    ASSERT_TRUE(everySiteReadAtLeast(1, {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}));

    makeSite(QStringLiteral("delta"), -100);
    makeSite(QStringLiteral("beta"), 200);
    ASSERT_TRUE(QDir(dir.file(QStringLiteral("gamma"))).removeRecursively());
    fleet->reload();
    EXPECT_TRUE(journal.contains(QStringLiteral("<5>delta: site added"))) << journal.join(u'\n').toStdString();
    EXPECT_TRUE(journal.contains(QStringLiteral("<5>beta: Settings read again: AlarmBelow: -100 -> 200")));
    EXPECT_TRUE(std::any_of(journal.begin(), journal.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("<5>gamma: site removed; data file "));
    }));
    EXPECT_EQ(fleet->sites().size(), 3u);
    EXPECT_EQ(fleet->site(QStringLiteral("gamma")), nullptr);

    const int alphaBefore = reads[QStringLiteral("alpha")];
    ASSERT_TRUE(everySiteReadAtLeast(1, {QStringLiteral("delta")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lines(QStringLiteral("<2>beta: Watched Tture is below 200")).isEmpty(); },
                                60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reads[QStringLiteral("alpha")] > alphaBefore; }, 60000))
        << "the other sites go on";
    EXPECT_TRUE(lines(QStringLiteral("<2>alpha")).isEmpty());
    EXPECT_EQ(fleet->stop(), 0);
}

// A folder of sites that cannot be used: the fleet does not start, and says
// why, whatever the folder is instead.
TEST_F(FleetTest, AFolderOfSitesThatCannotBeReadRefusesTheStart)
{
    ASSERT_EQ(::symlink("loop-b", QFile::encodeName(dir.file(QStringLiteral("loop-a"))).constData()), 0);
    ASSERT_EQ(::symlink("loop-a", QFile::encodeName(dir.file(QStringLiteral("loop-b"))).constData()), 0);
    writeFile(dir.file(QStringLiteral("plain")), "not a folder\n");
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("closed")));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QStringLiteral("closed"))).constData(), 0), 0);
    struct Case {
        const char* folder;
        QString said;
    };
    std::vector<Case> cases{
        {"nowhere", QStringLiteral("does not exist")},
        {"plain", QStringLiteral("cannot be read: it is not a folder")},
        {"loop-a", QStringLiteral("cannot be read: Too many levels of symbolic links")},
    };
    if (::geteuid() != 0) // root reads a folder whatever its mode says
        cases.push_back({"closed", QStringLiteral("cannot be read: Permission denied")});
    for (const Case& c : cases) {
        journal.clear();
        FleetOptions o;
        o.dir = dir.file(QString::fromLatin1(c.folder));
        o.output = [this](const QByteArray& line) { journal << QString::fromUtf8(line).trimmed(); };
        Fleet f(o);
        EXPECT_EQ(f.start(), 1) << c.folder;
        EXPECT_EQ(journal, QStringList{QStringLiteral("<3>kx53: the sites folder %1 %2").arg(o.dir, c.said)})
            << c.folder;
    }
    ::chmod(QFile::encodeName(dir.file(QStringLiteral("closed"))).constData(), 0700);
}

// Folders a fleet cannot take as sites, or files in them it must not wait
// on: each is a warning that names its folder, none holds the start or a
// read, and the other sites go on reading.
TEST_F(FleetTest, BadFoldersAreEachAWarningAndTheOtherSitesGoOn)
{
    const auto fifo = [this](const QString& path) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(path)).constData(), 0600), 0) << path.toStdString();
    };
    makeSite(QStringLiteral("good"), -100);
    makeSite(QStringLiteral("with blank"), -100);
    makeSite(QStringLiteral("up..there"), -100);
    makeSite(QStringLiteral(".hidden"), -100);
    ASSERT_EQ(::symlink("loop-b", QFile::encodeName(dir.file(QStringLiteral("loop-a"))).constData()), 0);
    ASSERT_EQ(::symlink("loop-a", QFile::encodeName(dir.file(QStringLiteral("loop-b"))).constData()), 0);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("pipe")));
    fifo(QStringLiteral("pipe/KX53ini.txt"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("huge")));
    {
        // A gigabyte that costs no disk: only its size is ever looked at.
        QFile huge(dir.file(QStringLiteral("huge/KX53ini.txt")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(qint64(1) << 30));
    }
    makeSite(QStringLiteral("pinned-pipe"), -100);
    fifo(QStringLiteral("pinned-pipe/KX53trusted.pem"));
    makeSite(QStringLiteral("scratch-pipe"), -100);
    fifo(QStringLiteral("scratch-pipe/TmpCopy.txt"));

    startFleet();
    const QStringList watched = {QStringLiteral("good"), QStringLiteral("pinned-pipe"), QStringLiteral("scratch-pipe")};
    EXPECT_EQ(fleet->sites().size(), 3u);
    ASSERT_TRUE(everySiteReadAtLeast(2, watched)) << journal.join(u'\n').toStdString();

    const QStringList warnings = lines(QStringLiteral("<4>"));
    const QStringList expected{
        QStringLiteral("<4>Warning: folder \".hidden\" skipped: a hidden folder is not a site"),
        QStringLiteral("<4>Warning: folder \"loop-a\" skipped: Too many levels of symbolic links"),
        QStringLiteral("<4>Warning: folder \"loop-b\" skipped: Too many levels of symbolic links"),
        QStringLiteral("<4>Warning: folder \"up..there\" skipped: a site's name holds no \"..\""),
        QStringLiteral("<4>Warning: folder \"with blank\" skipped: a site's name is letters, digits, \"-\", \"_\" "
                       "and \".\" only"),
        QStringLiteral("<4>Warning: site huge skipped: the settings file %1 is larger than 1048576 bytes")
            .arg(dir.file(QStringLiteral("huge/KX53ini.txt"))),
        QStringLiteral("<4>Warning: site pipe skipped: the settings file %1 is not a plain file")
            .arg(dir.file(QStringLiteral("pipe/KX53ini.txt"))),
        QStringLiteral("<4>pinned-pipe: Warning: \"KX53trusted.pem\" is not read: it is not a plain file; no "
                       "certificate is trusted from it"),
        QStringLiteral("<4>scratch-pipe: Warning: Cannot create file %1; the page was read in memory")
            .arg(dir.file(QStringLiteral("scratch-pipe/TmpCopy.txt"))),
    };
    for (const QString& w : expected)
        EXPECT_TRUE(warnings.contains(w)) << "missing: " << w.toStdString() << "\nin:\n"
                                          << warnings.join(u'\n').toStdString();
    // Told once, not at every read of the site.
    EXPECT_EQ(warnings.filter(QStringLiteral("scratch-pipe: Warning: Cannot create file")).size(), 1);
    EXPECT_FALSE(dataFileLines(QStringLiteral("scratch-pipe")).isEmpty()) << "read in memory, recorded all the same";
    EXPECT_EQ(fleet->stop(), 0);
}

// One folder past the most a fleet takes is a warning naming it; the ten
// thousand before it are sites.
TEST_F(FleetTest, TheFolderPastTheMostAFleetTakesIsAWarningNamingIt)
{
    const int most = FleetOptions{}.maxSites;
    for (int i = 0; i <= most; ++i) {
        const QString name = QStringLiteral("site-%1").arg(i, 5, 10, QLatin1Char('0'));
        ASSERT_TRUE(QDir(dir.path()).mkdir(name));
        writeFile(dir.file(name + QStringLiteral("/KX53ini.txt")), "[IP Settings]\r\nToMonitor=127.0.0.1:9/\r\n");
    }
    const SiteScan scan = scanSites(dir.path(), most);
    EXPECT_EQ(scan.sites.size(), most);
    EXPECT_EQ(scan.warnings,
              QStringList{QStringLiteral("Warning: folder \"site-%1\" skipped: %1 sites are watched "
                                         "already, the most one fleet takes")
                              .arg(most)});
}

// A rule that new settings switch off ends with a line of its site's, told
// as the reload takes the settings; the threshold alarm goes on.
TEST_F(FleetTest, ARuleSwitchedOffAtAReloadEndsInTheJournal)
{
    makeSite(QStringLiteral("alpha"), 200, "[Rules]\r\nSensor1Below=500\r\n");
    startFleet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lines(QStringLiteral("<2>alpha: Tture 1 is ")).isEmpty(); }, 60000))
        << journal.join(u'\n').toStdString();
    makeSite(QStringLiteral("alpha"), 200);
    fleet->reload();
    const QStringList ended = lines(QStringLiteral("<2>alpha: Tture 1 is "))
                                  .filter(QStringLiteral(": no longer judged, the rule was switched off"));
    EXPECT_EQ(ended.size(), 1) << journal.join(u'\n').toStdString();
    const int before = int(lines(QStringLiteral("<2>alpha: Watched Tture is below 200")).size());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return lines(QStringLiteral("<2>alpha: Watched Tture is below 200")).size() > before; }, 60000));
    EXPECT_EQ(fleet->stop(), 0);
}
