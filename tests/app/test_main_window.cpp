// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Texts.h"
#include "chart/ChartView.h"
#include "reading/Banners.h"
#include "support/WatcherFixture.h"
#include "widgets/UpDown.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>

using namespace kx53;
using kx53::test::WatcherTest;

// Starts the watcher's main, warnings and alarms windows through the fixture and checks what an
// operator would find: start-up boxes and banner, the activity log's cap and scrolling, pane
// hiding, control layout, tab order and closing. A test puts any settings file in place first,
// then starts the windows, then calls click handlers or appends lines and reads the widgets back.
// Message boxes go to the fixture's recorder, so their number and text can be compared without
// anyone to dismiss them. Line counts here build on the seven banner lines that the first showing
// writes.
TEST_F(WatcherTest, StartupNoticeComesBeforeTheWindowUnlessSuppressed)
{
    // Without stored settings the start-up reports a missing time difference in a box of its own,
    // which would upset the count of one below.
    test::writeFile(dir->file("KX53ini.txt"), quietSettings());
    startWatcher(); // as without command-line arguments
    ASSERT_EQ(boxes->requests().size(), 1u);
    const QString notice = boxes->texts().at(0);
    EXPECT_TRUE(notice.startsWith(QStringLiteral("Welcome. The program isn't perfect\ryet,")));
    EXPECT_TRUE(notice.contains(QStringLiteral("If you don't use the \"fastest\"\rread frequency")));
    EXPECT_TRUE(notice.endsWith(QStringLiteral("message will be suppressed.\r\r\r\r")));
    // Lines end in bare carriage returns. Four close the text and the two phrases above hold one
    // each, so four more stand elsewhere in the notice.
    EXPECT_EQ(notice.count(QLatin1Char('\r')), 10);
    EXPECT_FALSE(notice.contains(QLatin1Char('\n')));
    EXPECT_FALSE(boxes->requests()[0].topLeft.has_value()); // centred
    endWatcher();

    // The recorder outlives the windows; uncleared, the first run's notice would be taken for one
    // from the second start.
    boxes->clear();
    startWatcher(test::quietOptions());
    EXPECT_TRUE(boxes->requests().empty());
}

namespace {

// The font files this process has mapped: Qt maps each face it loads.
QStringList mappedFontFiles()
{
    // The kernel lists this process's mappings here, one to a line, with the path of the mapped
    // file last.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no /proc/self/maps)")};
    QStringList files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // Anonymous memory and entries such as [heap] have no slash and are passed over. The path
        // runs from the first slash to the end of the line, so blanks in it survive.
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        const bool font = path.endsWith(u".ttf") || path.endsWith(u".otf") || path.endsWith(u".ttc");
        // A file can be mapped in several pieces, each with its own line, so a path already listed
        // is not added again.
        if (font && !files.contains(path))
            files << path;
    }
    return files;
}

} // namespace

// Each face costs its loading and about a megabyte; the line edits must not
// bring the desktop's own face in beside the interface face.
TEST_F(WatcherTest, TheWindowsComeUpDrawnInOneFace)
{
    test::writeFile(dir->file("KX53ini.txt"), quietSettings());
    startWatcher(test::quietOptions());
    // Grabbing paints a window with its children, so the faces their text needs are loaded before
    // the mappings are read.
    for (QWidget* window : {static_cast<QWidget*>(&w()), static_cast<QWidget*>(&warnings())})
        ASSERT_FALSE(window->grab().isNull());
    const QStringList faces = mappedFontFiles();
    EXPECT_EQ(faces.size(), 1) << faces.join(u' ').toStdString();
}

TEST_F(WatcherTest, WindowsComeUpInTheirOrderWithTheBanner)
{
    test::writeFile(dir->file("KX53ini.txt"), quietSettings());
    WatcherOptions o = test::quietOptions();
    o.clock = [] { return QDateTime(); };
    // Creating and showing are separate steps here, where the other tests call startWatcher, so
    // that the state between them can be checked. Storing the result in the fixture's member lets
    // w(), warnings() and alarms() reach these windows.
    m_windows = createWatcherWindows(o);
    // Before the main window shows: warnings visible, alarms hidden, no banner.
    EXPECT_TRUE(warnings().isVisible());
    EXPECT_FALSE(alarms().isVisible());
    EXPECT_FALSE(w().FirstShowDone);
    // Until the first showing the memos hold placeholder text. Showing the window clears it, so
    // the banner below starts at index 0 and not behind a leftover line.
    EXPECT_EQ(w().displayLines(), QStringList{QStringLiteral("DisplayMemo")});
    EXPECT_EQ(warnings().lines(), QStringList{QStringLiteral("Memo1")});

    showMainWindow(w());
    EXPECT_TRUE(alarms().isVisible());
    EXPECT_TRUE(w().FirstShowDone);
    EXPECT_TRUE(warnings().lines().isEmpty());
    EXPECT_TRUE(alarms().lines().isEmpty());
    const QStringList banner = w().displayLines();
    // This has to stop the test on failure, since the checks below index up to banner[6].
    ASSERT_EQ(banner.size(), 7);
    EXPECT_EQ(banner[0], texts::creditsLine());
    EXPECT_EQ(banner[1], QStringLiteral("version.dll"));
    EXPECT_EQ(banner[2], QStringLiteral("Using:"));
    EXPECT_TRUE(banner[3].startsWith(QStringLiteral("   ")) && banner[3].size() > 3);
    // The component line names the TLS library that https reads rely on,
    // without loading it.
    EXPECT_TRUE(banner[3].contains(QStringLiteral("TLS: ") + tlsBanner())) << banner[3].toStdString();
    EXPECT_TRUE(tlsBanner().endsWith(QStringLiteral("loaded at first use"))) << tlsBanner().toStdString();
    // What follows the three blanks depends on the machine, so the check asks just that something
    // does.
    EXPECT_TRUE(banner[4].startsWith(QStringLiteral("   ")) && banner[4].size() > 3);
    EXPECT_EQ(banner[5], QStringLiteral("    Winsock:"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^        Version \\d+\\.\\d+$")).match(banner[6]).hasMatch())
        << banner[6].toStdString();
    EXPECT_EQ(w().windowTitle(), QStringLiteral("SkyloupeWatcher, version: 19 Aug 07"));
    EXPECT_EQ(applicationTitle(), QStringLiteral("KX53"));
    // The first banner line gave the panes their width.
    EXPECT_EQ(w().DisplayMemo->width(), 369);
    EXPECT_EQ(w().DocumentMemo->width(), 369);
}

TEST_F(WatcherTest, FirstShowingRunsOnce)
{
    startWatcher(test::quietOptions());
    // One warning goes on the list as a witness: a second run of the first-showing work would
    // clear it and write the banner again, giving 14 lines instead of 7.
    w().Button2Click();
    w().hide();
    w().show();
    w().showMinimized();
    w().showNormal();
    EXPECT_EQ(w().displayLines().size(), 7);
    // The index stands one past the number of warnings listed, so a single warning leaves it at 2.
    EXPECT_EQ(w().WarnIndex, 2);
    EXPECT_EQ(warnings().lines().size(), 1);
}

TEST_F(WatcherTest, ActivityLogDropsTheOldestLineFromThe202nd)
{
    startWatcher(test::quietOptions());
    const QString firstBannerLine = w().displayLines().at(0);
    for (int i = 8; i <= 201; ++i)
        w().AddToDisplay(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(w().displayLines().size(), 201);
    EXPECT_EQ(w().displayLines().at(0), firstBannerLine);

    w().AddToDisplay(QStringLiteral("line 202"));
    const QStringList lines = w().displayLines();
    // This append finds 201 lines, drops one and adds one, so the size stays the same and the
    // banner's second line moves to the front.
    EXPECT_EQ(lines.size(), 201);
    EXPECT_EQ(lines.at(0), QStringLiteral("version.dll"));
    EXPECT_EQ(lines.back(), QStringLiteral("line 202"));
}

TEST_F(WatcherTest, TheNewestActivityLineIsBroughtIntoViewShownOrHidden)
{
    startWatcher(test::quietOptions());
    // With nothing to scroll, value and maximum would both be 0 and match, so a range above 0 is
    // required too.
    const auto newestInView = [this] {
        const QScrollBar* bar = w().DisplayMemo->verticalScrollBar();
        return bar->maximum() > 0 && bar->value() == bar->maximum();
    };
    // Forty lines overfill the pane's height, and their length gives it room to scroll sideways,
    // which the check on the short line needs.
    for (int i = 0; i < 40; ++i)
        w().AddToDisplay(QStringLiteral("a long line that reaches well past the right edge of the pane %1").arg(i));
    w().AddToDisplay(QStringLiteral("short"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(newestInView());
    EXPECT_EQ(w().DisplayMemo->horizontalScrollBar()->value(), 0); // the short line is seen from its start

    w().buShowHideMemosClick();
    // Moved to the top while hidden; a bar left at the old end could otherwise hide a failure to
    // follow the new lines.
    w().DisplayMemo->verticalScrollBar()->setValue(0);
    for (int i = 0; i < 40; ++i)
        w().AddToDisplay(QStringLiteral("while hidden %1").arg(i));
    w().buShowHideMemosClick();
    QCoreApplication::processEvents(); // as painted
    EXPECT_TRUE(newestInView());
    EXPECT_EQ(w().displayLines().back(), QStringLiteral("while hidden 39"));
}

TEST_F(WatcherTest, HidingThePanesKeepsLinesAddedMeanwhile)
{
    startWatcher(test::quietOptions());
    // The same handler hides and shows the panes, so the second call below undoes this one.
    w().buShowHideMemosClick();
    EXPECT_EQ(w().buShowHideMemos->text(), QStringLiteral("Show Memos"));
    EXPECT_TRUE(w().MemosHidden);
    EXPECT_FALSE(w().DisplayMemo->isVisible());
    EXPECT_FALSE(w().DocumentMemo->isVisible());
    // Hiding also takes the pane's width to 0, so showing it again has to restore the 369 as well
    // as the visibility.
    EXPECT_EQ(w().DisplayMemo->width(), 0);
    EXPECT_FALSE(w().laHideMemosTxt->isVisible());

    w().AddToDisplay(QStringLiteral("added while hidden"));
    EXPECT_FALSE(w().DisplayMemo->isVisible()); // an append keeps the operator's choice

    w().buShowHideMemosClick();
    EXPECT_EQ(w().buShowHideMemos->text(), QStringLiteral("Hide Memos"));
    EXPECT_FALSE(w().MemosHidden);
    EXPECT_TRUE(w().DisplayMemo->isVisible());
    EXPECT_TRUE(w().DocumentMemo->isVisible());
    EXPECT_EQ(w().DisplayMemo->width(), 369);
    EXPECT_TRUE(w().laHideMemosTxt->isVisible());
    EXPECT_EQ(w().displayLines().back(), QStringLiteral("added while hidden"));
}

TEST_F(WatcherTest, ControlsStandWhereTheLayoutPutsThem)
{
    startWatcher(test::quietOptions());
    struct Case {
        const char* name;
        QRect geometry;
        const char* text;
    };
    // Each rectangle is x, y, width and height, measured from the control's parent and not always
    // from the main window. A null text means the control's text is not compared.
    const Case cases[] = {
        {"buQuit", {12, 4, 67, 23}, "&Quit"},
        {"IPPort", {80, 34, 81, 21}, "80"},
        {"buReadTtures", {8, 64, 173, 25}, "&Read remote site once"},
        {"buReadRepeatedly", {8, 96, 173, 25}, "Read Repeatedly"},
        {"Image1", {188, 28, 389, 309}, nullptr},
        {"DisplayMemo", {196, 76, 369, 117}, nullptr},
        {"DocumentMemo", {196, 196, 369, 137}, nullptr},
        {"buShowHideMemos", {112, 352, 75, 25}, "Hide Memos"},
        {"buSTFHelp", {12, 304, 117, 25}, "Help on Save To File"},
        {"cbFixedname", {12, 356, 97, 17}, "Fixed filename"},
        {"paFreqSelect", {200, 340, 369, 45}, nullptr},
        {"rb2Min", {7, 24, 53, 17}, "2 Min"},
        {"rb1Hr", {245, 24, 54, 17}, "1 Hour"},
        {"buHelp", {136, 304, 45, 25}, "Help"},
        {"eToMonitor", {140, 404, 317, 21}, nullptr},
        {"buMakerSite", {471, 405, 227, 19}, nullptr},
        {"paLocalTime", {603, 10, 76, 36}, nullptr},
        {"udTimeOffset", {614, 59, 16, 24}, nullptr},
        {"paTests", {603, 139, 76, 72}, nullptr},
        {"Button1", {18, 22, 37, 18}, "Alarm"},
        {"Button2", {13, 45, 49, 18}, "Warning"},
        {"paAck", {603, 215, 76, 78}, nullptr},
        {"buAckAlar", {21, 23, 37, 18}, "Alarm"},
        {"buAckWarn", {15, 47, 49, 18}, "Warning"},
        {"paWatch", {603, 299, 76, 97}, nullptr},
        {"udWatch", {46, 18, 16, 24}, nullptr},
        {"udAlarmBelow", {47, 65, 16, 24}, nullptr},
        {"laTS3", {123, 195, 48, 13}, ""},
        {"laWatch", {19, 23, 22, 13}, "1"},
        {"laSampFreqTxt", {16, 8, 329, 13}, "Sampling Interval During Repeated Reads"},
    };
    for (const auto& c : cases) {
        // The search goes by object name through all descendants, so controls inside panels are
        // found as well.
        auto* widget = w().findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        // Null skips the comparison, while an empty string, as for laTS3, demands that the control
        // shows no text.
        if (!c.text)
            continue;
        QString text;
        // Check boxes and radio buttons count as buttons here. A widget of another kind leaves the
        // text empty, so its row in the table needs a null text.
        if (auto* b = qobject_cast<QAbstractButton*>(widget))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(widget))
            text = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(widget))
            text = e->text();
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.name;
    }
    // A caption wider in this font than in the layout's widens its check box
    // to the right; nothing else moves.
    const QRect saveToFile = w().cbSaveTofile->geometry();
    EXPECT_EQ(saveToFile.topLeft(), QPoint(12, 336));
    EXPECT_EQ(saveToFile.height(), 17);
    EXPECT_GE(saveToFile.width(), 97);
    EXPECT_EQ(w().cbSaveTofile->text(), QStringLiteral("Save data to file"));
    // Labels that fit their text keep their place.
    struct Fitted {
        const char* name;
        QPoint at;
        const char* text;
    };
    const Fitted fitted[] = {
        {"laHideMemosTxt", {272, 40}, "Hide Memos to Show Graph"},
        {"Label1", {27, 408}, "Monitoring:   HTTP://"},
        {"laSName7", {20, 274}, "Tture sensor 7:"},
        {"laLineToData7", {70, 272}, "- - - - - - - - - - "},
        {"InfoLabel", {12, 124}, "InfoLabel"},
        {"laRawTtures", {296, 452}, ""},
    };
    // Size is left out because it follows the font; place and text do not.
    for (const auto& f : fitted) {
        auto* label = w().findChild<QLabel*>(QLatin1String(f.name));
        ASSERT_NE(label, nullptr) << f.name;
        EXPECT_EQ(label->pos(), f.at) << f.name;
        EXPECT_EQ(label->text(), QString::fromUtf8(f.text)) << f.name;
    }
    EXPECT_EQ(w().laTOD->text(), QStringLiteral("00:00:00"));
    // The text's width varies with the font, so the centre is compared instead of the left edge.
    // The layout's rectangle spans x 14 to 55, which puts its centre at 34, give or take one
    // pixel.
    EXPECT_NEAR(w().laTOD->geometry().center().x(), QRect(14, 19, 42, 13).center().x(), 1);
    EXPECT_FALSE(w().laCredits2txt->isVisible());
    EXPECT_TRUE(w().laCredits1txt->isVisible());
    EXPECT_TRUE(w().rb30Min->isChecked());
    EXPECT_FALSE(w().rb1Hr->isEnabled());
    // Half an hour in milliseconds, matching the checked rb30Min. The interval is set at start,
    // but the timer does not run yet.
    EXPECT_EQ(w().Timer1->interval(), 1800000);
    EXPECT_FALSE(w().Timer1->isActive());
    EXPECT_TRUE(w().Timer2->isActive());
    EXPECT_EQ(w().Timer2->interval(), 1000);
    EXPECT_EQ(w().Chart.PenColumn, 0);
    EXPECT_EQ(w().Chart.EraseColumn, 25);
    // The memo panes lie over the chart.
    EXPECT_EQ(w().childAt(300, 150), w().DisplayMemo->viewport());
}

TEST_F(WatcherTest, TabOrderFollowsTheLayout)
{
    startWatcher(test::quietOptions());
    const QList<QWidget*> expected
        = {w().IPPort,           w().buQuit,          w().buReadTtures, w().DisplayMemo, w().DocumentMemo,
           w().buReadRepeatedly, w().buShowHideMemos, w().cbSaveTofile, w().buSTFHelp,   w().cbFixedname};
    // The next control Tab reaches, passing over what takes no keyboard focus.
    auto nextTabStop = [](QWidget* from) {
        // The focus chain is a ring, so the walk ends back at its starting widget if no other
        // control takes Tab.
        QWidget* n = from->nextInFocusChain();
        while (n != from && !(n->focusPolicy() & Qt::TabFocus))
            n = n->nextInFocusChain();
        return n;
    };
    // Ten controls give nine neighbouring pairs; what follows the last one is left open.
    for (int i = 0; i + 1 < expected.size(); ++i)
        EXPECT_EQ(nextTabStop(expected[i]), expected[i + 1]) << expected[i]->objectName().toStdString();
}

TEST_F(WatcherTest, QuitClosesTheLogWindowsAndStoresWhereTheyStood)
{
    startWatcher(test::quietOptions());
    // Moved before quitting so that the stored place has to come from the window as it stood at
    // the close.
    warnings().move(300, 200);
    alarms().close(); // closed by the operator: stays hidden, still stores
    w().buQuitClick();
    EXPECT_FALSE(w().isVisible());
    EXPECT_FALSE(warnings().isVisible());
    EXPECT_FALSE(alarms().isVisible());
    // Compared with the window's actual frame and not with 300 and 200, since the window system
    // may have placed it elsewhere. The window still exists after closing, so its frame can be
    // read.
    EXPECT_EQ(WarnWinGeometry.left, warnings().frameGeometry().left());
    EXPECT_EQ(WarnWinGeometry.top, warnings().frameGeometry().top());
}
