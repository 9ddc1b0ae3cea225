// SPDX-License-Identifier: GPL-3.0-or-later
// The rules dialog as the operator drives it: it shows the rules it was
// given, refuses fields that make no rules with a box (and stays open), and
// hands back the new value when OK is accepted.
#include "app/RulesDialog.h"
#include "support/TestSupport.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

namespace {

// Finds a child widget by its type and object name, so the tests depend on the names the dialog
// gives its fields. The name is printed on a failure, which tells a renamed widget from one with a
// wrong value.
template <class T> T* field(const QWidget& dialog, const char* name)
{
    T* w = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(w) << name;
    return w;
}

// Goes through the dialog's own button box, so the click takes the same path as the operator's.
void press(const QWidget& dialog, QDialogButtonBox::StandardButton which)
{
    field<QDialogButtonBox>(dialog, "buttons")->button(which)->click();
}

// Builds the same value on each call, so a test can compare dialog.value() with a fresh
// someRules() to show that nothing changed. What is not set here keeps the default of
// RuleSettings.
RuleSettings someRules()
{
    RuleSettings r;
    r.sensor(2).above = 30.0f;
    r.sensor(1).below = -2.5f;
    r.deadband = 0.5f;
    r.staleReadings = 3;
    r.unit = QStringLiteral("°C");
    return r;
}

} // namespace

TEST(RulesDialog, ShowsTheRulesItIsGivenAndWhatTheFileHeldThatWasNotUsed)
{
    RuleSettings rules = someRules();
    // The tags are there on purpose: a label that took them as rich text would show a bold x and
    // lose what the file really held.
    rules.problems = {QStringLiteral("Sensor1Above=\"<b>x</b>\" in [Rules] is not a number")};
    RulesDialog dialog(rules);
    // open() returns at once, where exec() would wait for the operator and never reach the checks.
    dialog.open();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(field<QLineEdit>(dialog, "eSensor2Above")->text(), QStringLiteral("30"));
    EXPECT_EQ(field<QLineEdit>(dialog, "eSensor1Below")->text(), QStringLiteral("-2.5"));
    // A limit that is not set shows as an empty field, not as 0, which would be a limit.
    EXPECT_EQ(field<QLineEdit>(dialog, "eSensor1Above")->text(), QString());
    EXPECT_EQ(field<QLineEdit>(dialog, "eDeadband")->text(), QStringLiteral("0.5"));
    EXPECT_EQ(field<QSpinBox>(dialog, "udStaleReadings")->value(), 3);
    // someRules() does not set the certificate days, so this is the default of 14.
    EXPECT_EQ(field<QSpinBox>(dialog, "udCertificateDays")->value(), 14);
    EXPECT_EQ(field<QLineEdit>(dialog, "eUnit")->text(), QStringLiteral("°C"));
    const QLabel* problems = field<QLabel>(dialog, "laProblems");
    EXPECT_FALSE(problems->isHidden());
    EXPECT_EQ(problems->textFormat(), Qt::PlainText);
    EXPECT_TRUE(problems->text().contains(QStringLiteral("<b>x</b>")));
    EXPECT_EQ(captionsCut(&dialog), QStringList());
    // With KX53_GRAB set to a file name, a picture of the dialog is saved there; the checks do not
    // depend on it.
    if (qEnvironmentVariableIsSet("KX53_GRAB"))
        dialog.grab().save(qEnvironmentVariable("KX53_GRAB"));
    dialog.reject();
}

// Each edit that makes no rules: OK raises one box that says why, the
// dialog stays open and hands back nothing.
TEST(RulesDialog, FieldsThatMakeNoRulesAreRefusedAndTheDialogStaysOpen)
{
    struct Case {
        const char* field;
        const char* text;
        const char* says;
    };
    // Each text goes into otherwise good rules where sensor 2 has Above 30, so a Below of 30 is
    // refused for being equal and 31 for being higher. A rate must be above 0, while a deadband is
    // refused only when negative.
    const Case cases[] = {
        {"eSensor1Below", "cold", "Tture 1, Below: \"cold\" is not a number"},
        {"eSensor2Below", "30", "Tture 2: Below (30) must be below Above (30)"},
        {"eSensor2Below", "31", "Tture 2: Below (31) must be below Above (30)"},
        {"eSensor1RisePerHour", "0", "Tture 1, Rise per hour: \"0\" is not above 0"},
        {"eSensor7FallPerHour", "-1", "Tture 7, Fall per hour: \"-1\" is not above 0"},
        {"eDeadband", "-0.5", "Deadband: \"-0.5\" is negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // New for each case and in place before OK is pressed, so the one box counted below
        // belongs to this case.
        MessageBoxRecorder boxes;
        RulesDialog dialog(someRules());
        QSignalSpy chosen(&dialog, &RulesDialog::rulesChosen);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.open();
        field<QLineEdit>(dialog, c.field)->setText(QString::fromUtf8(c.text));
        press(dialog, QDialogButtonBox::Ok);
        ASSERT_EQ(boxes.texts().size(), 1);
        EXPECT_TRUE(boxes.texts()[0].contains(QString::fromUtf8(c.says))) << boxes.texts()[0].toStdString();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(chosen.count(), 0);
        EXPECT_EQ(finished.count(), 0);
        // The value is still the one given at the start: a refused OK takes over none of the
        // fields, not even the good ones.
        EXPECT_EQ(dialog.value(), someRules());
        // Comes after the counts are checked, because closing the dialog emits finished.
        dialog.reject();
    }
}

TEST(RulesDialog, OkHandsBackTheEditedRulesAndCancelNothing)
{
    MessageBoxRecorder boxes;
    RulesDialog dialog(someRules());
    QSignalSpy chosen(&dialog, &RulesDialog::rulesChosen);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.open();
    // Spaces around a number do not count: this is read as 31.5.
    field<QLineEdit>(dialog, "eSensor2Above")->setText(QStringLiteral(" 31.5 "));
    // An emptied limit is switched off; the emptied deadband below goes back to 0.
    field<QLineEdit>(dialog, "eSensor1Below")->clear();
    field<QLineEdit>(dialog, "eSensor2RisePerHour")->setText(QStringLiteral("4"));
    field<QLineEdit>(dialog, "eDeadband")->clear();
    // A count below 1 cannot be entered: the field keeps its least.
    field<QSpinBox>(dialog, "udFor")->setValue(0);
    // 0 is a proper entry here and switches the stale rule off, unlike the count above.
    field<QSpinBox>(dialog, "udStaleReadings")->setValue(0);
    field<QLineEdit>(dialog, "eUnit")->setText(QStringLiteral("K"));
    press(dialog, QDialogButtonBox::Ok);

    // Starts from the defaults, so it also expects what the edits removed: no Below for sensor 1,
    // a deadband of 0 and no stale rule.
    RuleSettings expected;
    expected.sensor(2).above = 31.5f;
    expected.sensor(2).risePerHour = 4.0f;
    expected.unit = QStringLiteral("K");
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(u'\n').toStdString();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].value<RuleSettings>(), expected);
    EXPECT_EQ(dialog.value(), expected);
    EXPECT_EQ(dialog.value().forReadings, 1);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());

    // A second dialog with spies of its own, as the first has already been accepted.
    RulesDialog other(someRules());
    QSignalSpy otherChosen(&other, &RulesDialog::rulesChosen);
    QSignalSpy otherFinished(&other, &QDialog::finished);
    other.open();
    // Without an edit before Cancel, the unchanged value at the end would prove nothing.
    field<QLineEdit>(other, "eSensor2Above")->setText(QStringLiteral("50"));
    press(other, QDialogButtonBox::Cancel);
    EXPECT_EQ(otherChosen.count(), 0);
    ASSERT_EQ(otherFinished.count(), 1);
    EXPECT_EQ(otherFinished[0][0].toInt(), QDialog::Rejected);
    EXPECT_EQ(other.value(), someRules());
}
