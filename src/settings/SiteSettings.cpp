// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SiteSettings.h"

#include "core/Ascii.h"
#include "core/RemoteText.h"
#include "settings/IniFile.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace kx53 {

namespace {

// Turns a settings file into one SiteSettings value, and merges or compares such values.
// readSiteSettingsFile checks the file step by step, from its kind and size to its lines and its
// address, before readSiteSettings takes the values; numbers that could not be read are collected
// as problems. On a reload, keepInForce uses those problems to put running values back, so it has
// to run before the new settings are compared or applied. settingsChanges then words the
// differences.
QString quoted(const QString& text) { return u'"' + quoteRemote(text) + u'"'; }

// The number of the first line that is neither blank, a comment, a
// [section] nor a key=value; 0 when every line is one of those.
int firstStrayLine(const QByteArray& text)
{
    // Blank lines and comments are counted too, so the number is the one an editor shows.
    int number = 0;
    for (qsizetype from = 0; from < text.size();) {
        qsizetype end = text.indexOf('\n', from);
        // A last line without a newline ends at the end of the text; from then passes the size and
        // the loop stops.
        if (end < 0)
            end = text.size();
        QByteArrayView line(text.constData() + from, end - from);
        from = end + 1;
        ++number;
        if (number == 1 && line.startsWith("\xEF\xBB\xBF"))
            line = line.sliced(3);
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArrayView t = trimmedAsciiBlanks(line);
        // Emptiness is tested first because front() needs a character. An '=' anywhere is enough
        // here: the test looks for damage and does not check that the key is known.
        if (t.isEmpty() || t.front() == ';' || t.front() == '#' || t.contains('='))
            continue;
        // A section cut short, such as "[Watch", fails this test and counts as stray.
        if (t.front() == '[' && t.back() == ']')
            continue;
        return number;
    }
    return 0;
}

} // namespace

std::uint8_t watchChannelFrom(std::int32_t stored)
{
    // Only the low byte counts: 259 is 0x103 and gives channel 3, while 0 and -1 (low byte 255)
    // both fall back to 1.
    const auto low = static_cast<std::uint8_t>(stored & 0xFF);
    return (low >= 1 && low <= 7) ? low : 1;
}

// Leaves trust and intervalMs at their defaults, as neither comes from these keys; a caller that
// replaces a running value has to fill them in itself.
SiteSettings readSiteSettings(const IniFile& ini, SettingProblems* problems)
{
    SiteSettings s;
    s.portText = readSetting(ini, Setting::Port);
    s.address = readSetting(ini, Setting::ToMonitor);
    s.trustedCertificate = readSetting(ini, Setting::TrustedCertificate);
    s.watchChannel = watchChannelFrom(readIntSetting(ini, Setting::Channel, problems));
    s.alarmBelow = readIntSetting(ini, Setting::Temperature, problems);
    s.timeDiffHours = readOptionalSetting(ini, Setting::Diff, problems);
    s.notifications = readNotificationSettings(ini, problems);
    // Trimmed, so that a value of blanks alone counts as empty, which means no listener.
    s.metricsListen = readSetting(ini, Setting::MetricsListen).trimmed();
    // Takes no problems list: what is wrong with a rule travels inside s.rules, so keepInForce
    // does not see it.
    s.rules = readRuleSettings(ini);
    s.alerts = readAlertSettings(ini, problems);
    return s;
}

SiteSettingsFile readSiteSettingsFile(const QString& path)
{
    SiteSettingsFile result;
    // Looked at before it is opened: opening a pipe would wait for a writer.
    std::error_code error;
    const std::filesystem::path fsPath(QFile::encodeName(path).toStdString());
    // status() follows symbolic links, so a link to a plain file is accepted and a link whose
    // target is gone counts as missing.
    const auto status = std::filesystem::status(fsPath, error);
    if (error || !std::filesystem::exists(status)) {
        result.refused
            = QStringLiteral("the settings file %1 cannot be read: %2")
                  .arg(path,
                       error ? QString::fromStdString(error.message()) : QStringLiteral("No such file or directory"));
        return result;
    }
    if (!std::filesystem::is_regular_file(status)) {
        result.refused = QStringLiteral("the settings file %1 is not a plain file").arg(path);
        return result;
    }
    // A size of exactly 1048576 bytes still passes, 1048577 is refused. If the size cannot be had,
    // the file is not refused here; the open below decides.
    const auto size = std::filesystem::file_size(fsPath, error);
    if (!error && size > std::uintmax_t(kSettingsFileLimitBytes)) {
        result.refused
            = QStringLiteral("the settings file %1 is larger than %2 bytes").arg(path).arg(kSettingsFileLimitBytes);
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.refused = QStringLiteral("the settings file %1 cannot be read: %2").arg(path, file.errorString());
        return result;
    }
    // The read has a bound of its own, so a file that has grown since its size was taken cannot
    // fill the memory.
    const QByteArray text = file.read(kSettingsFileLimitBytes + 1);
    file.close();
    // A file of blanks alone would pass firstStrayLine, which skips blank lines, so it gets its
    // own reason here.
    if (text.trimmed().isEmpty()) {
        result.refused = QStringLiteral("the settings file %1 is empty").arg(path);
        return result;
    }
    if (const int line = firstStrayLine(text); line > 0) {
        result.refused
            = QStringLiteral("line %1 of the settings file %2 is neither a [section], a key=value nor a comment "
                             "(a file cut short or overwritten?)")
                  .arg(line)
                  .arg(path);
        return result;
    }
    const IniFile ini(path);
    if (!ini.readable()) {
        result.refused = QStringLiteral("the settings file %1 cannot be read").arg(path);
        return result;
    }
    // The raw value is asked for, not readSetting(): that would put the table's default in place
    // of a missing key, and the file would seem to name an address.
    const SettingKey& address = settingKey(Setting::ToMonitor);
    if (ini.value(address.section, address.key).value_or(QString()).trimmed().isEmpty()) {
        result.refused = QStringLiteral("the settings file %1 names no address to watch (%2)")
                             .arg(path, settingName(Setting::ToMonitor));
        return result;
    }
    result.settings = readSiteSettings(ini, &result.problems);
    return result;
}

void keepInForce(SiteSettings& next, const SiteSettings& inForce, const SettingProblems& problems)
{
    // Example: Temperature="6O" is recorded as a problem and next.alarmBelow holds the default;
    // with 60 in force, next gets 60 back. Values without a problem keep what the file says, even
    // where that is the default because the key is missing.
    for (const SettingProblem& p : problems) {
        switch (p.setting) {
        case Setting::Channel: next.watchChannel = inForce.watchChannel; break;
        case Setting::Temperature: next.alarmBelow = inForce.alarmBelow; break;
        case Setting::Diff: next.timeDiffHours = inForce.timeDiffHours; break;
        case Setting::NotifyAlarms: next.notifications.alarms = inForce.notifications.alarms; break;
        case Setting::NotifyWarnings: next.notifications.warnings = inForce.notifications.warnings; break;
        case Setting::RemindMinutes: next.notifications.remindMinutes = inForce.notifications.remindMinutes; break;
        case Setting::AlertKeepHours: next.alerts.keepHours = inForce.alerts.keepHours; break;
        case Setting::AlertOutboxMessages: next.alerts.outboxMessages = inForce.alerts.outboxMessages; break;
        case Setting::AlertOutboxMegabytes: next.alerts.outboxMegabytes = inForce.alerts.outboxMegabytes; break;
        // A number read with problems but without a case above would fall back to its default on a
        // reload, so a new one needs a case here.
        default: break;
        }
    }
}

QString settingValueText(const SiteSettings& s, Setting setting)
{
    switch (setting) {
    case Setting::Port: return s.portText;
    case Setting::ToMonitor: return s.address;
    case Setting::TrustedCertificate: return s.trustedCertificate;
    case Setting::Channel: return QString::number(s.watchChannel);
    case Setting::Temperature: return QString::number(s.alarmBelow);
    // "none" stands for a missing key as well as for the stored value that means none; the two can
    // no longer be told apart here.
    case Setting::Diff: return s.timeDiffHours ? QString::number(*s.timeDiffHours) : QStringLiteral("none");
    case Setting::NotifyAlarms: return QString::number(s.notifications.alarms ? 1 : 0);
    case Setting::NotifyWarnings: return QString::number(s.notifications.warnings ? 1 : 0);
    case Setting::RemindMinutes: return QString::number(s.notifications.remindMinutes);
    case Setting::MetricsListen: return s.metricsListen;
    case Setting::AlertKeepHours: return QString::number(s.alerts.keepHours);
    case Setting::AlertOutboxMessages: return QString::number(s.alerts.outboxMessages);
    case Setting::AlertOutboxMegabytes: return QString::number(s.alerts.outboxMegabytes);
    // Settings that are neither listed above nor rules give an empty text.
    default: return isRuleSetting(setting) ? ruleValueText(s.rules, setting) : QString();
    }
}

QStringList settingsChanges(const SiteSettings& before, const SiteSettings& after)
{
    QStringList lines;
    // All three texts go in with one arg() call, so a "%1" inside an address is left as it is and
    // not taken for a place to fill.
    auto change = [&lines](const char* name, const QString& was, const QString& now) {
        if (was != now)
            lines.append(QStringLiteral("%1: %2 -> %3").arg(QLatin1String(name), was, now));
    };
    change("ToMonitor", quoted(before.address), quoted(after.address));
    change("Port", quoted(before.portText), quoted(after.portText));
    // Compares the hours in use, so a change from none to 0 gives no line: both run with 0.
    change("TimeDiffHours", QString::number(before.timeDiffInUse()), QString::number(after.timeDiffInUse()));
    change("WatchChannel", QString::number(before.watchChannel), QString::number(after.watchChannel));
    change("AlarmBelow", QString::number(before.alarmBelow), QString::number(after.alarmBelow));
    change("TrustedCertificate", quoted(before.trustedCertificate), quoted(after.trustedCertificate));
    change("[Metrics] Listen", quoted(before.metricsListen), quoted(after.metricsListen));
    lines.append(ruleSettingsChanges(before.rules, after.rules));
    // The channels' addresses may carry a token (a webhook's path): the line
    // names the channels, never their values.
    if (before.alerts != after.alerts) {
        // Equal texts mean that something behind the same channels changed, for example a
        // webhook's address; the line then says so without showing it.
        const QString was = alertChannelsText(before.alerts), now = alertChannelsText(after.alerts);
        lines.append(was == now ? QStringLiteral("[Alerts]: changed; channels %1").arg(now)
                                : QStringLiteral("[Alerts]: %1 -> %2").arg(was, now));
    }
    return lines;
}

} // namespace kx53
