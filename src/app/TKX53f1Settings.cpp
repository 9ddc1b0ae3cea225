// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's side of the settings file: reading it at start-up and
// writing it when the window closes and when it is destroyed.
#include "app/TKX53f1.h"
#include "desktop/Notifications.h"
#include "desktop/WindowPlacement.h"
#include "net/Certificates.h"
#include "settings/NotificationSettings.h"
#include "settings/SettingsFile.h"
#include "settings/TrustedCertificates.h"
#include "site/WatchedSite.h"
#include "widgets/MessageBox.h"
#include "widgets/UpDown.h"

#include <QLabel>
#include <QLineEdit>
#include <exception>

namespace {

QString settingsPath() { return QString::fromLatin1(kx53::kSettingsFileName); }

QString timeDifferenceNotice()
{
    return QStringLiteral(
               "No valid time difference was found in the settings file %1, so a time difference of 0 hours is used.\r"
               "Set it with the Time Zone Difference arrows: the whole hours by which the watched site's clock runs "
               "ahead of this computer's clock (5 if you are in New York and the site is in the UK, -5 for the "
               "reverse).")
        .arg(settingsPath());
}

QString minimizedNotice()
{
    return QStringLiteral(
        "Window was minimized at the time you closed the program. Previously saved \"Open in window-state...\" "
        "selection left intact.... you don't want the program opening mininimized, so you? You'll overlook it, "
        "and wonder what's wrong!");
}

} // namespace

void TKX53f1::readSettings()
{
    const kx53::StartupSettings s = kx53::readStartupSettings(settingsPath());
    IPPort->setText(s.site.portText);
    eToMonitor->setText(s.site.address);
    kx53::SiteSettings site = s.site;
    site.intervalMs = watch().intervalMs();
    const kx53::LoadedTrust trust = kx53::loadTrustSettings(settingsPath(), site.trustedCertificate);
    site.trust = trust.settings;
    m_startWarnings.append(trust.warnings);
    for (const QString& problem : site.rules.problems)
        m_startWarnings.append(QStringLiteral("Warning: ") + problem);
    m_startActivity = trust.activity;
    m_site->configure(site);
    m_notices->settings = site.notifications;
    startAlerts(site);
    laWatch->setText(QString::number(watch().WatchChannel()));
    udWatch->setPosition(watch().WatchChannel());
    laAlarmBelow->setText(QString::number(watch().AlarmBelow()));
    udAlarmBelow->setPosition(watch().AlarmBelow());
    // Corrected once the window manager has framed the window; a maximized
    // start gets the correction at its first restore.
    kx53::placeOuter(this, s.window);
    WinStateCode = s.winState;
    // Only 2 opens maximized; any other value opens normal, never minimized.
    setWindowState(WinStateCode == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
    WarnWinGeometry = s.warnings;
    AlarmWinGeometry = s.alarms;
    HistoryWinGeometry = s.history;
}

void TKX53f1::applyTimeDifferenceFallback()
{
    if (!m_site->settings().timeDiffHours) {
        kx53::MessageBox::plain(timeDifferenceNotice());
        reconfigure([](kx53::SiteSettings& s) { s.timeDiffHours = 0; });
    }
    setAutoSizeCaption(laTimeZoneDiff, QString::number(watch().TimeDiffHours()));
    udTimeOffset->setPosition(watch().TimeDiffHours());
}

void TKX53f1::writeSettingsAtClose()
{
    kx53::CloseSettings c;
    // While minimized the bounds saved are those of the restored window.
    c.window = isMinimized() ? kx53::restoredOuterGeometry(this) : kx53::outerGeometry(this);
    WinStateCode = isMinimized() ? 0 : (isMaximized() ? 2 : 1);
    c.winStateCode = WinStateCode;
    c.diff = watch().TimeDiffHours();
    c.channel = watch().WatchChannel();
    c.warnings = WarnWinGeometry;
    c.alarms = AlarmWinGeometry;
    c.temperature = watch().AlarmBelow();
    c.history = HistoryWinGeometry;
    if (m_rulesChanged)
        c.rules = site().settings().rules;
    // A save that fails midway is shown by the top-level handler, after the
    // notice that belongs to this close.
    std::exception_ptr saveFailure;
    try {
        kx53::writeCloseSettings(settingsPath(), c);
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (WinStateCode <= 0 && !m_unattendedClose) {
        kx53::MessageBox::show({kx53::MessageBoxRequest::Kind::Plain, {}, minimizedNotice(), QPoint(170, 20)});
    }
    if (saveFailure)
        std::rethrow_exception(saveFailure);
}

void TKX53f1::writeSettingsAtDestroy()
{
    kx53::DestroySettings d;
    d.port = IPPort->text();
    d.toMonitor = eToMonitor->text();
    d.diff = watch().TimeDiffHours();
    d.channel = watch().WatchChannel();
    d.temperature = watch().AlarmBelow();
    kx53::writeDestroySettings(settingsPath(), d);
}
