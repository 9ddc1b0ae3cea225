// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's side of the operator's own rules: the button that opens
// the Rules window, and what its answer does.
#include "app/RulesDialog.h"
#include "app/TKX53f1.h"
#include "site/WatchedSite.h"

#include <QPushButton>

void TKX53f1::createRulesButton()
{
    // Above the chart, where the design left the row free: no control of the
    // layout moves or is covered.
    buRules = new QPushButton(QStringLiteral("Rules..."), this);
    buRules->setObjectName(QStringLiteral("buRules"));
    buRules->setGeometry(188, 4, 81, 23);
    buRules->setToolTip(QStringLiteral("Limits of every sensor, rates, a stale page, the device's certificate"));
}

void TKX53f1::buRulesClick()
{
    if (m_rulesDialog) {
        m_rulesDialog->raise();
        m_rulesDialog->activateWindow();
        return;
    }
    m_rulesDialog = new kx53::RulesDialog(site().settings().rules, this);
    m_rulesDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_rulesDialog, &kx53::RulesDialog::rulesChosen, this, [this](const kx53::RuleSettings& rules) {
        reconfigure([&rules](kx53::SiteSettings& s) { s.rules = rules; });
        m_rulesChanged = true;
        showThresholdInHistory();
    });
    connect(m_rulesDialog, &QObject::destroyed, this, [this] { m_rulesDialog = nullptr; });
    m_rulesDialog->open();
}
