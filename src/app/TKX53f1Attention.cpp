// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's ways of reaching an operator who is not looking at it:
// the desktop's notifications and, where the desktop has a tray, the tray
// icon. Both follow the conditions behind the log entries (AlarmConditions),
// so that an alarm that lasts is told when it begins, recalled now and then
// and told again when it is over, while the logs record every reading.
#include "alerts/MqttStatePublisher.h"
#include "alerts/SiteAlerts.h"
#include "app/FailureHandler.h"
#include "app/TKX53f1.h"
#include "desktop/Notifications.h"
#include "desktop/TrayIcon.h"
#include "logs/LogWindow.h"
#include "settings/SettingsFile.h"
#include "site/WatchedSite.h"
#include "widgets/MessageBox.h"

#include <QDir>
#include <QPushButton>
#include <QSystemTrayIcon>

void TKX53f1::createAttention()
{
    m_notifier = new kx53::DesktopNotifier(this);
    m_notices = new kx53::NoticeCollector([this](const kx53::DesktopNotice& n) { m_notifier->send(n); }, this);
    connect(m_site, &kx53::WatchedSite::conditionChanged, this,
            kx53::guarded([this](const kx53::ConditionChange& change) { conditionChanged(change); }));
    // "Acknowledge" on a notice does what the button does.
    connect(m_notifier, &kx53::DesktopNotifier::acknowledgeChosen, this, [this](const QString& key) {
        if (const auto severity = kx53::severityOfKey(key))
            (*severity == kx53::Severity::Alarm ? buAckAlar : buAckWarn)->click();
    });
    if (QSystemTrayIcon::isSystemTrayAvailable())
        attachTray(new kx53::TrayIcon(this));
}

const kx53::AlarmConditions& TKX53f1::conditions() const { return m_site->conditions(); }

void TKX53f1::applyNotificationSettings(const kx53::NotificationSettings& settings)
{
    m_notices->settings = settings;
    reconfigure([&settings](kx53::SiteSettings& s) { s.notifications = settings; });
}

void TKX53f1::conditionChanged(const kx53::ConditionChange& change)
{
    if (const auto notice = kx53::noticeFor(change, m_notices->settings, now()))
        m_notifier->send(*notice);
    else if (change.type == kx53::ConditionChange::Acknowledged || change.type == kx53::ConditionChange::Ended)
        m_notifier->close(kx53::noticeKey(change.condition));
    updateTray();
}

void TKX53f1::attachTray(kx53::TrayIcon* tray)
{
    m_tray = tray;
    // The tray asks; the window answers as if its own controls were used.
    connect(tray, &kx53::TrayIcon::readOnceRequested, buReadTtures, &QPushButton::click);
    connect(tray, &kx53::TrayIcon::acknowledgeAlarmRequested, buAckAlar, &QPushButton::click);
    connect(tray, &kx53::TrayIcon::acknowledgeWarningRequested, buAckWarn, &QPushButton::click);
    connect(tray, &kx53::TrayIcon::quitRequested, buQuit, &QPushButton::click);
    connect(tray, &kx53::TrayIcon::historyRequested, buHistory, &QPushButton::click);
    connect(tray, &kx53::TrayIcon::rulesRequested, buRules, &QPushButton::click);
    connect(tray, &kx53::TrayIcon::testAlertRequested, this, kx53::guarded([this] { sendTestAlert(); }));
    connect(tray, &kx53::TrayIcon::showWindowsRequested, this, [this] {
        kx53::bringUp(KX53fWarnings);
        kx53::bringUp(KX53fAlarms);
        kx53::bringUp(this);
    });
    connect(tray, &kx53::TrayIcon::bringUpRequested, this, [this](kx53::TrayTarget target) {
        switch (target) {
        case kx53::TrayTarget::Alarms: kx53::bringUp(KX53fAlarms); break;
        case kx53::TrayTarget::Warnings: kx53::bringUp(KX53fWarnings); break;
        case kx53::TrayTarget::MainWindow: kx53::bringUp(this); break;
        }
    });
    updateTray();
}

void TKX53f1::startAlerts(const kx53::SiteSettings& settings)
{
    if (!settings.alerts.anyChannel())
        return;
    // A message names the site by its folder, as a fleet names its sites.
    m_alerts
        = new kx53::SiteAlerts(*m_site, QDir::current().dirName(), QStringLiteral("."), m_options.clock, nullptr, this);
    connect(m_alerts, &kx53::SiteAlerts::delivered, this, &TKX53f1::AddToDisplay);
    connect(m_alerts, &kx53::SiteAlerts::warning, this, [this](const QString& text) {
        ShowWarning(QStringLiteral("Warning: ") + text);
        updateTray();
    });
    // The dashboard's Acknowledge is the operator's own press, made elsewhere.
    auto* mqtt = new kx53::MqttStatePublisher(*m_site, m_alerts->dispatcher(), m_options.clock, m_alerts);
    connect(mqtt, &kx53::MqttStatePublisher::acknowledgeRequested, this, [this] {
        AddToDisplay(QStringLiteral("Acknowledged from the MQTT broker's dashboard"));
        buAckAlar->click();
        buAckWarn->click();
    });
    connect(mqtt, &kx53::MqttStatePublisher::warning, this, [this](const QString& text) {
        ShowWarning(QStringLiteral("Warning: ") + text);
        updateTray();
    });
    for (const QString& w : m_alerts->configure(settings.alerts, settings.trust))
        m_startWarnings.append(QStringLiteral("Warning: ") + w);
}

void TKX53f1::sendTestAlert()
{
    if (!m_alerts) {
        kx53::MessageBox::plain(QStringLiteral("No alert channel is set: [Alerts] in %1 names none.")
                                    .arg(QLatin1String(kx53::kSettingsFileName)));
        return;
    }
    m_alerts->sendTest([](const QStringList& lines) {
        kx53::MessageBox::plain(QStringLiteral("Test alert:\r") + lines.join(QLatin1Char('\r')));
    });
}

kx53::TrayInputs TKX53f1::trayInputs() const
{
    kx53::TrayInputs in;
    if (m_alerts)
        in.failingChannels = m_alerts->failingChannels();
    in.alarmPending = AlarmPending;
    in.warnPending = WarnPending;
    for (const kx53::Condition& c : m_site->conditions().holding())
        in.conditions.append(
            {kx53::conditionHeadline(c), c.since, kx53::severityOf(c) == kx53::Severity::Alarm, c.acknowledged});
    return in;
}

void TKX53f1::updateTray()
{
    if (!m_tray)
        return;
    m_tray->setInputs(trayInputs());
    m_tray->setReadEnabled(buReadTtures->isEnabled() && !readWaiting());
    if (const auto& last = m_site->watch().lastReading())
        m_tray->setLastReading(*last);
    m_tray->update(now());
}
