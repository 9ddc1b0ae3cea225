// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/ServiceSettings.h"

#include "core/RemoteText.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"

#include <QFile>

namespace kx53 {

namespace {

// As the window does: a stored channel whose low byte names no sensor
// watches the first one.
std::uint8_t watchChannelFrom(std::int32_t stored)
{
    // Only the low 8 bits count, so a stored 259 (0x103) watches channel 3, while 256 (low byte
    // 0), 8 and -1 (low byte 255) all become 1.
    const auto low = static_cast<std::uint8_t>(stored & 0xFF);
    return (low >= 1 && low <= 7) ? low : 1;
}

// The outer quotes show where a value begins and ends, so an empty or blank-ended one can still be
// seen in a change line.
QString quoted(const QString& text) { return u'"' + quoteRemote(text) + u'"'; }

} // namespace

// On failure only problem is set and out keeps its former values.
bool readServiceSettings(const QString& path, ServiceSettings& out, QString& problem)
{
    // The reader takes a missing or unreadable file for an empty one; the
    // service must tell them apart.
    QFile file(path);
    // Opened only to learn whether it can be read and, if not, why; the readers below open the
    // path again themselves.
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("the settings file %1 cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    file.close();
    const StartupSettings s = readStartupSettings(path);
    ServiceSettings r;
    r.address = s.toMonitor;
    r.portText = s.port;
    // 99 is also the reader's fallback, so a missing key and a Diff that is not a number both end
    // here as missing, with 0 hours.
    r.timeDiffMissing = s.diff == 99;
    r.timeDiffHours = r.timeDiffMissing ? 0 : s.diff;
    r.watchChannel = watchChannelFrom(s.channel);
    r.alarmBelow = s.temperature;
    r.trustedCertificate = s.trustedCertificate;
    // The reader keeps blanks that stand inside quotes; trimming makes a value of blanks alone
    // count as empty, which means none.
    r.metricsListen = IniFile(path).readText("Metrics", "Listen", QString()).trimmed();
    out = r;
    problem.clear();
    return true;
}

QStringList settingsChanges(const ServiceSettings& before, const ServiceSettings& after)
{
    QStringList lines;
    // All three texts go into one arg() call, which fills the places in a single pass, so a "%2"
    // within an address stays as typed.
    auto change = [&lines](const char* name, const QString& was, const QString& now) {
        if (was != now)
            lines.append(QStringLiteral("%1: %2 -> %3").arg(QLatin1String(name), was, now));
    };
    change("ToMonitor", quoted(before.address), quoted(after.address));
    change("Port", quoted(before.portText), quoted(after.portText));
    change("TimeDiffHours", QString::number(before.timeDiffHours), QString::number(after.timeDiffHours));
    change("WatchChannel", QString::number(before.watchChannel), QString::number(after.watchChannel));
    change("AlarmBelow", QString::number(before.alarmBelow), QString::number(after.alarmBelow));
    change("TrustedCertificate", quoted(before.trustedCertificate), quoted(after.trustedCertificate));
    change("[Metrics] Listen", quoted(before.metricsListen), quoted(after.metricsListen));
    return lines;
}

} // namespace kx53
