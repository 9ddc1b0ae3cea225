// A text pane hidden while its text changes must end up as one shown throughout.
#include "app/TextPane.h"

#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include <functional>

using kx53::TextPane;

namespace {

// The steps take the pane as an argument, so one function can run first on the shown pane and then
// on the hidden one.
struct Case {
    const char* name;
    QString startText;
    std::function<void(TextPane&)> steps;
};

// The editor's text as lines, an empty editor having none.
QStringList editorText(const QPlainTextEdit& edit)
{
    // Splitting an empty string gives a list holding one empty string, so the empty document is
    // handled apart to give no lines at all.
    return edit.document()->isEmpty() ? QStringList() : edit.toPlainText().split(QLatin1Char('\n'));
}

} // namespace

TEST(TextPane, KeptTextMatchesWhatTheEditorWouldHold)
{
    const Case cases[] = {
        {"appends after the text there", QStringLiteral("DisplayMemo"),
         [](TextPane& p) {
             p.appendLine(QStringLiteral("a"), 200);
             p.appendLine(QStringLiteral("b"), 200);
         }},
        {"cleared, then appended", QStringLiteral("old\nlines"),
         [](TextPane& p) {
             p.clear();
             p.appendLine(QStringLiteral("first"), 200);
             p.appendLine(QString(), 200);
             p.appendLine(QStringLiteral("third"), 200);
         }},
        {"an empty first line is taken over by the next", QString(),
         [](TextPane& p) {
             // An empty line appended to an empty editor leaves its document empty, so the
             // expected result after the next append is the single line "z", not an empty line
             // followed by "z".
             p.appendLine(QString(), 200);
             p.appendLine(QStringLiteral("z"), 200);
         }},
        {"oldest lines dropped before the append", QStringLiteral("1\n2\n3\n4\n5"),
         [](TextPane& p) {
             // The limit of 3 is below the five starting lines, so the first append already has to
             // drop some; the other cases pass 200, which their few lines never reach.
             p.appendLine(QStringLiteral("6"), 3);
             p.appendLine(QStringLiteral("7"), 3);
         }},
        {"replaced whole, empty lines kept", QStringLiteral("old"),
         [](TextPane& p) { p.setText(QStringLiteral("x\n\ny\n")); }},
        {"replaced by nothing", QStringLiteral("old"), [](TextPane& p) { p.setText(QString()); }},
        {"replaced, then appended", QString(),
         [](TextPane& p) {
             p.setText(QStringLiteral("page\nline"));
             p.appendLine(QStringLiteral("more"), 200);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPlainTextEdit shownEdit(c.startText);
        QPlainTextEdit hiddenEdit(c.startText);
        TextPane shown(&shownEdit);
        TextPane hidden(&hiddenEdit);

        hidden.detach();
        // Taken after detach(), so only the steps are measured. The revision moves with every
        // edit, so it also shows edits that end in the same text.
        const int revisionBefore = hiddenEdit.document()->revision();
        c.steps(shown);
        c.steps(hidden);
        EXPECT_EQ(hiddenEdit.document()->revision(), revisionBefore) << "a hidden pane leaves its editor alone";

        EXPECT_EQ(hidden.lines(), shown.lines());
        EXPECT_EQ(shown.lines(), editorText(shownEdit));
        // The range runs past the last line on purpose: with two lines, n goes from 0 to 3, so
        // both panes must also agree on numbers that have no line.
        for (int n = 0; n <= shown.lines().size() + 1; ++n)
            EXPECT_EQ(hidden.line(n), shown.line(n)) << "line " << n;

        // Until here the hidden editor still holds the start text; attaching has to bring it up to
        // date without altering the kept lines.
        hidden.attach();
        EXPECT_EQ(hiddenEdit.toPlainText(), shownEdit.toPlainText());
        EXPECT_EQ(hidden.lines(), shown.lines());
    }
}

TEST(TextPane, AnUnchangedHiddenPaneIsNotRewrittenWhenShown)
{
    QPlainTextEdit edit(QStringLiteral("a\nb"));
    TextPane pane(&edit);
    pane.detach();
    // Writing the same text again would leave toPlainText() equal but raise the revision, so the
    // revision is what tells a rewrite from no rewrite.
    const int revision = edit.document()->revision();
    pane.attach();
    EXPECT_EQ(edit.document()->revision(), revision);
    EXPECT_EQ(pane.lines(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}
