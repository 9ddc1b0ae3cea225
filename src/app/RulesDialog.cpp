// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RulesDialog.h"

#include "interpret/Numbers.h"
#include "widgets/MessageBox.h"
#include "widgets/PlainText.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kx53 {

namespace {

// Builds the form for the alarm rules and turns its fields back into RuleSettings. The constructor
// creates the widgets and showValue() fills them; edited() reads them without changing the dialog
// and returns either complete rules or the problems found. accept() stores and announces the rules
// only in the first case, so m_value keeps the earlier rules until then. The sensor fields are
// reached through m_limits by sensor and by position in kSensorLimits, which creating, showing and
// reading must use alike.
QString limitCaption(SensorLimit limit)
{
    switch (limit) {
    case SensorLimit::Below: return QStringLiteral("Below");
    case SensorLimit::Above: return QStringLiteral("Above");
    case SensorLimit::RisePerHour: return QStringLiteral("Rise per hour");
    case SensorLimit::FallPerHour: return QStringLiteral("Fall per hour");
    }
    return {};
}

// The file's decimal point, and the operator's own separator where it is
// another: a number typed either way is meant as a number.
std::optional<float> typedNumber(const QString& text)
{
    // The point goes first, so 2.5 is read the same in every locale; 2,5 is meant for the second
    // try where the comma is the separator.
    const QString t = text.trimmed();
    if (const auto value = numberToken(t, u"."))
        return value;
    const QString separator = decimalSeparatorOf(QLocale());
    if (separator != QStringLiteral("."))
        return numberToken(t, separator);
    return std::nullopt;
}

QString quotedField(const QString& text) { return u'"' + text.trimmed().left(40) + u'"'; }

} // namespace

RulesDialog::RulesDialog(const RuleSettings& rules, QWidget* parent) : QDialog(parent), m_value(rules)
{
    setObjectName(QStringLiteral("RulesDialog"));
    setWindowTitle(QStringLiteral("Rules"));
    // Set before the create calls, which add to layout() from top to bottom in the order they run.
    // showValue() comes last because it needs every field to exist.
    setLayout(new QVBoxLayout);
    createProblems(rules.problems);
    createSensorGrid();
    createSharedFields();
    createButtons();
    showValue(rules);
}

void RulesDialog::createProblems(const QStringList& problems)
{
    m_problems = new QLabel(this);
    m_problems->setObjectName(QStringLiteral("laProblems"));
    // A QLabel guesses rich text from anything that looks like tags; these lines concern a file's
    // content and must appear as written.
    showAsPlainText(m_problems);
    m_problems->setWordWrap(true);
    m_problems->setText(QStringLiteral("The settings file holds what could not be used:\n") + problems.join(u'\n'));
    m_problems->setVisible(!problems.isEmpty());
    layout()->addWidget(m_problems);
}

void RulesDialog::createSensorGrid()
{
    auto* box = new QGroupBox(QStringLiteral("Limits of each sensor (empty: none)"), this);
    auto* grid = new QGridLayout(box);
    for (std::size_t l = 0; l < kSensorLimits.size(); ++l)
        grid->addWidget(new QLabel(limitCaption(kSensorLimits[l]), box), 0, int(l) + 1);
    // Row 0 holds the captions and column 0 the sensor names, so the grid counts from 1 while
    // m_limits counts from 0: the second limit of sensor 3 is at row 3, column 2 and in
    // m_limits[2][1].
    for (int n = 1; n <= kRuleSensors; ++n) {
        grid->addWidget(new QLabel(QStringLiteral("Tture %1").arg(n), box), n, 0);
        for (std::size_t l = 0; l < kSensorLimits.size(); ++l) {
            auto* edit = new QLineEdit(box);
            edit->setObjectName(QStringLiteral("e") + QLatin1String(settingKey(ruleSetting(kSensorLimits[l], n)).key));
            edit->setMaxLength(16);
            grid->addWidget(edit, n, int(l) + 1);
            m_limits[static_cast<std::size_t>(n - 1)][l] = edit;
        }
    }
    layout()->addWidget(box);
}

void RulesDialog::createSharedFields()
{
    auto* form = new QFormLayout;
    m_deadband = new QLineEdit(this);
    m_deadband->setObjectName(QStringLiteral("eDeadband"));
    m_deadband->setMaxLength(16);
    form->addRow(QStringLiteral("Deadband, degrees a condition must go back past its limit to end:"), m_deadband);

    m_for = new QSpinBox(this);
    m_for->setObjectName(QStringLiteral("udFor"));
    m_for->setRange(1, 999);
    form->addRow(QStringLiteral("Readings in a row past a limit before its alarm:"), m_for);

    m_stale = new QSpinBox(this);
    m_stale->setObjectName(QStringLiteral("udStaleReadings"));
    m_stale->setRange(0, 999);
    // Qt shows this text in place of the minimum, here 0. With another minimum, "off" would stand
    // for that number instead.
    m_stale->setSpecialValueText(QStringLiteral("off"));
    form->addRow(QStringLiteral("Reads in a row with the site's date-time unchanged before its alarm:"), m_stale);

    m_certificateDays = new QSpinBox(this);
    m_certificateDays->setObjectName(QStringLiteral("udCertificateDays"));
    m_certificateDays->setRange(0, 3650);
    m_certificateDays->setSpecialValueText(QStringLiteral("off"));
    form->addRow(QStringLiteral("Days before an https device's certificate expires to warn:"), m_certificateDays);

    m_unit = new QLineEdit(this);
    m_unit->setObjectName(QStringLiteral("eUnit"));
    m_unit->setMaxLength(kMaxUnitLength);
    form->addRow(QStringLiteral("Unit shown beside the temperatures (empty: none):"), m_unit);
    // QLayout itself has no addLayout(); the cast holds because the constructor set a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addLayout(form);
}

void RulesDialog::createButtons()
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    // Ok goes to accept() below, which may refuse and leave the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &RulesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RulesDialog::reject);
    layout()->addWidget(buttons);
}

void RulesDialog::showValue(const RuleSettings& rules)
{
    for (int n = 1; n <= kRuleSensors; ++n) {
        for (std::size_t l = 0; l < kSensorLimits.size(); ++l) {
            // An unset limit becomes an empty field, and edited() skips empty fields, so it stays
            // unset when nothing is typed.
            const std::optional<float>& value = rules.sensor(n)[kSensorLimits[l]];
            m_limits[static_cast<std::size_t>(n - 1)][l]->setText(value ? degreesText(*value) : QString());
        }
    }
    m_deadband->setText(degreesText(rules.deadband));
    // A spin box clamps to its range: a value of 0 here would show as 1, and Ok would then store
    // 1.
    m_for->setValue(rules.forReadings);
    m_stale->setValue(rules.staleReadings);
    m_certificateDays->setValue(rules.certificateDays);
    m_unit->setText(rules.unit);
}

// Reading goes on after a problem, so the user sees all of them at once. rules is filled only if
// none was found, so partly read settings do not get out.
RulesDialog::Edited RulesDialog::edited() const
{
    Edited result;
    // Starts from the defaults and not from m_value, so that a limit whose field was emptied does
    // not keep its old value.
    RuleSettings r;
    QStringList& problems = result.problems;
    for (int n = 1; n <= kRuleSensors; ++n) {
        SensorRules& s = r.sensor(n);
        for (std::size_t l = 0; l < kSensorLimits.size(); ++l) {
            const SensorLimit limit = kSensorLimits[l];
            const QString text = m_limits[static_cast<std::size_t>(n - 1)][l]->text();
            if (text.trimmed().isEmpty())
                continue;
            const std::optional<float> value = typedNumber(text);
            const QString field = QStringLiteral("Tture %1, %2").arg(n).arg(limitCaption(limit));
            // A fall is typed as a positive amount like a rise, so 0 and -2 are refused for both,
            // while Below and Above may be negative. Written as !(value > 0), the test refuses NaN
            // too.
            if (!value)
                problems.append(QStringLiteral("%1: %2 is not a number").arg(field, quotedField(text)));
            else if ((limit == SensorLimit::RisePerHour || limit == SensorLimit::FallPerHour) && !(*value > 0.0f))
                problems.append(QStringLiteral("%1: %2 is not above 0").arg(field, quotedField(text)));
            else
                s[limit] = *value;
        }
        // Equal limits are refused as well: Below 5 with Above 5 is a problem, Below 5 with Above
        // 5.5 is not. With only one of the two set there is nothing to compare.
        if (s.below && s.above && !(*s.below < *s.above)) {
            problems.append(QStringLiteral("Tture %1: Below (%2) must be below Above (%3)")
                                .arg(n)
                                .arg(degreesText(*s.below), degreesText(*s.above)));
            // Both are cleared so that the check at the end does not find the same pair again and
            // list it twice.
            s.below.reset();
            s.above.reset();
        }
    }
    const QString deadband = m_deadband->text();
    // An empty deadband means 0 and is not a problem.
    if (deadband.trimmed().isEmpty()) {
        r.deadband = 0.0f;
    } else if (const std::optional<float> value = typedNumber(deadband); !value) {
        problems.append(QStringLiteral("Deadband: %1 is not a number").arg(quotedField(deadband)));
    } else if (*value < 0.0f) {
        problems.append(QStringLiteral("Deadband: %1 is negative").arg(quotedField(deadband)));
    } else {
        r.deadband = *value;
    }
    r.forReadings = m_for->value();
    r.staleReadings = m_stale->value();
    r.certificateDays = m_certificateDays->value();
    r.unit = m_unit->text().trimmed();
    // The same checks as a file gets; the fields above should leave none.
    problems.append(ruleProblems(r));
    if (problems.isEmpty())
        result.rules = r;
    return result;
}

void RulesDialog::accept()
{
    const Edited e = edited();
    if (!e.rules) {
        MessageBox::show({MessageBoxRequest::Kind::Error, windowTitle(),
                          QStringLiteral("These rules cannot be used:\n") + e.problems.join(u'\n'), std::nullopt});
        // Returning without QDialog::accept() keeps the dialog open with the typed text, ready to
        // be corrected.
        return;
    }
    // Stored before the signal, so m_value is already current while the receivers run. The dialog
    // closes after that, through the base class, as a plain accept() would call this method again.
    m_value = *e.rules;
    Q_EMIT rulesChosen(m_value);
    QDialog::accept();
}

} // namespace kx53
