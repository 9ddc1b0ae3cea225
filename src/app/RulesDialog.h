// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's rules ([Rules] and the unit) in a window: one row of limits
// per sensor, the settings every limit shares, the stale page and the
// certificate. It edits a copy and hands back a whole new value; the host
// applies it to the site and saves it with the settings at close
// (writeRuleSettings). It opens with open(), never exec(), and tells its end
// by finished(): no event loop runs inside the program's.
#include "settings/RuleSettings.h"

#include <QDialog>
#include <QStringList>

#include <array>
#include <optional>

class QLabel;
class QLineEdit;
class QSpinBox;

namespace kx53 {

class RulesDialog : public QDialog {
    Q_OBJECT
public:
    // The fields start at `rules`; what the file held that could not be used
    // (rules.problems) is shown above them.
    explicit RulesDialog(const RuleSettings& rules, QWidget* parent = nullptr);

    // What the fields hold as rules, or why they are none: one text per
    // field that is not a number or a pair of limits that contradict.
    struct Edited {
        std::optional<RuleSettings> rules;
        QStringList problems;
    };
    Edited edited() const;

    // The rules last accepted; the value the dialog opened with until then.
    const RuleSettings& value() const { return m_value; }

    // OK: the rules when the fields make rules, and the dialog ends;
    // otherwise a box says what is wrong and the dialog stays open.
    void accept() override;

Q_SIGNALS:
    // Emitted once OK has been accepted, before finished().
    void rulesChosen(const kx53::RuleSettings& rules);

private:
    void createProblems(const QStringList& problems);
    void createSensorGrid();
    void createSharedFields();
    void createButtons();
    void showValue(const RuleSettings& rules);

    QLabel* m_problems = nullptr;
    std::array<std::array<QLineEdit*, kSensorLimits.size()>, kRuleSensors> m_limits{};
    QLineEdit* m_deadband = nullptr;
    QSpinBox* m_for = nullptr;
    QSpinBox* m_stale = nullptr;
    QSpinBox* m_certificateDays = nullptr;
    QLineEdit* m_unit = nullptr;
    RuleSettings m_value;
};

} // namespace kx53

Q_DECLARE_METATYPE(kx53::RuleSettings)
