// SPDX-License-Identifier: GPL-3.0-or-later
// Every kept seed and every input that once crashed a fuzz target is run
// through the target again, so that a fault found by fuzzing stays fixed in
// the ordinary test run.
#include "FuzzTargets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using Target = int (*)(const std::uint8_t*, std::size_t);

// The name is both the folder under corpus/ and crashes/ and the suffix of the test's name, so it
// may hold only letters, digits and underscores.
struct TargetCase {
    const char* name;
    Target run;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

QFileInfoList inputsIn(const QString& folder)
{
    // Hidden is needed for names that start with a dot. A folder that does not exist gives an
    // empty list, so a target without a crashes folder still runs.
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
}

class SeedReplay : public ::testing::TestWithParam<TargetCase> {};

TEST_P(SeedReplay, EveryKeptInputPassesItsTarget)
{
    const QString root = QStringLiteral(KX53_FUZZ_DIR);
    const QString name = QString::fromLatin1(GetParam().name);
    const QFileInfoList seeds = inputsIn(root + QStringLiteral("/corpus/") + name);
    // Without this stop, a missing or misnamed seed folder would leave the loop with nothing to do
    // and the test would pass.
    ASSERT_FALSE(seeds.isEmpty()) << "no seeds for " << GetParam().name;
    QFileInfoList inputs = seeds;
    inputs += inputsIn(root + QStringLiteral("/crashes/") + name);

    for (const QFileInfo& info : inputs) {
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << info.filePath().toStdString();
        const QByteArray bytes = file.readAll();
        try {
            EXPECT_EQ(GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                     static_cast<std::size_t>(bytes.size())),
                      0)
                << info.filePath().toStdString();
        } catch (const kx53::fuzz::CheckFailure& e) {
            // Caught per file, so one broken property does not keep the remaining inputs from
            // running.
            ADD_FAILURE() << info.filePath().toStdString() << ": " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SeedReplay,
                         ::testing::Values(TargetCase{"status_page", kx53::fuzz::fuzzStatusPage},
                                           TargetCase{"settings_file", kx53::fuzz::fuzzSettingsFile},
                                           TargetCase{"http_reply", kx53::fuzz::fuzzHttpReply}),
                         [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

} // namespace
