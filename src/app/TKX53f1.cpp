// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TKX53f1.h"
#include "desktop/Notifications.h"

#include "app/ActivityLog.h"
#include "app/FailureHandler.h"
#include "app/Texts.h"
#include "chart/ChartView.h"
#include "core/Failure.h"
#include "desktop/WindowPlacement.h"
#include "history/HistoryWindowInterface.h"
#include "logs/LogWindow.h"
#include "reading/Banners.h"
#include "site/WatchedSite.h"
#include "widgets/Fonts.h"
#include "widgets/MessageBox.h"
#include "widgets/PlainText.h"
#include "widgets/RepaintHold.h"
#include "widgets/UpDown.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <algorithm>
#include <utility>

// Builds the main window from controls at fixed pixel positions and carries it from start-up to
// close. The constructor makes the controls, fits them to the font in use, links their signals and
// then calls FormCreate, which reads the settings. The first show event runs FormShow, which opens
// the logs and writes out the lines and warnings gathered before there was a place to show them. A
// close passes through FormCloseQuery, which may refuse it by failing, and then FormClose; the
// destructor makes the last settings write through FormDestroy. This pointer is how code outside
// the window's own methods, such as the failure callback, reaches it.
TKX53f1* KX53f1 = nullptr;

// The text must go in first, because adjustSize measures what the label holds at that moment. The
// top left corner stays where it is, so a longer caption grows to the right.
void setAutoSizeCaption(QLabel* label, const QString& caption)
{
    label->setText(caption);
    label->adjustSize();
}

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* l = new QLabel(parent);
    kx53::showAsPlainText(l); // before any text: a label never shows markup
    l->setText(text);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    return l;
}

// A label without a fixed size fits itself to its text.
QLabel* makeAutoLabel(QWidget* parent, const char* name, const QString& text, QPoint at)
{
    auto* l = new QLabel(parent);
    kx53::showAsPlainText(l);
    l->setObjectName(QLatin1String(name));
    l->move(at);
    setAutoSizeCaption(l, text);
    return l;
}

// A child label normally draws no background, so whatever lies beneath would show through; filling
// is switched on for that reason. Only the Window colour changes in a copy of the widget's own
// palette, which leaves its text colour as it was.
void paintWhite(QWidget* w)
{
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    return b;
}

QFrame* makePanel(QWidget* parent, const char* name, QRect geometry)
{
    auto* p = new QFrame(parent);
    p->setObjectName(QLatin1String(name));
    p->setFrameStyle(QFrame::Panel | QFrame::Raised);
    p->setLineWidth(1);
    p->setGeometry(geometry);
    return p;
}

// Both scroll bars stay on even when they are not needed, so the room for text keeps its size as
// lines come and go.
kx53::LineView* makeMemo(QWidget* parent, const char* name, QRect geometry)
{
    auto* m = new kx53::LineView(parent);
    m->setObjectName(QLatin1String(name));
    m->setGeometry(geometry);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return m;
}

QRadioButton* makeRadio(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(QLatin1String(name));
    r->setGeometry(geometry);
    return r;
}

} // namespace

TKX53f1::TKX53f1(const kx53::WatcherOptions& options) : QWidget(nullptr), m_options(options)
{
    // Set before anything is created, so that code reached during construction can already find
    // the window. The steps below depend on their order: fitting and widening need every label and
    // button made, arrangeTabOrder needs buHistory and buRules, and the signals are linked before
    // FormCreate so that a change it makes to the port text is handled like an edit.
    KX53f1 = this;
    createWindow();
    createPaintedLabels();
    createSettingsAndReadButtons();
    createMemoPanes();
    createFileAndIntervalControls();
    createLowerControls();
    createHistoryButton();
    createRulesButton();
    createRightColumn();
    createTimers();
    createWatch();
    createAttention();
    fitLabelsToText();
    widenButtonsToCaptions();
    arrangeTabOrder();
    connectHandlers();
    // A failure in the creation handler skips the rest of it; the window is
    // still created and shown.
    kx53::guarded([this] { FormCreate(); })();
}

TKX53f1::~TKX53f1()
{
    // The child controls are still alive here, since QWidget deletes them only after this body
    // ends, so the settings can still be taken from them. After leaveSettingsUnwritten the write
    // is skipped, which spares the files of the other Watcher in that folder.
    if (m_settingsWritable)
        kx53::guarded([this] { FormDestroy(); })();
    // A window built later has already put itself in KX53f1; the test keeps the end of this one
    // from clearing that reference.
    if (KX53f1 == this)
        KX53f1 = nullptr;
}

void TKX53f1::createWindow()
{
    setObjectName(QStringLiteral("KX53f1"));
    setWindowTitle(QStringLiteral("KX53"));
    // Children inherit this font, so it is set before they exist and is the one that
    // fitLabelsToText and widenButtonsToCaptions measure with.
    setFont(kx53::interfaceFont(11));
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The background takes the palette's button colour instead of a fixed one, so it follows the
    // desktop's style.
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    resize(kx53::texts::kDesignWidth, kx53::texts::kDesignHeight);
}

// Labels, the shape and the chart are painted on the window itself, each over
// the ones before it; every other control lies above them, so they are made first.
void TKX53f1::createPaintedLabels()
{
    Shape1 = new QFrame(this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(12, 152, 169, 145);
    // White with a black line round it, drawn by the frame itself: a style
    // sheet would bring the style-sheet machinery into every start.
    paintWhite(Shape1);
    // The copy is taken after paintWhite, so it carries the white background along; an earlier
    // copy would put the old colour back. A plain box frame draws its line in the WindowText
    // colour, which is why that one is made black.
    QPalette line = Shape1->palette();
    line.setColor(QPalette::WindowText, Qt::black);
    Shape1->setPalette(line);
    Shape1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Shape1->setLineWidth(1);

    // Entry 0 is a filler, so that row i uses entry i here as it does in laLineToData, laTS and
    // laSName. The rows are not evenly spaced and the three columns differ by a few pixels (row 3
    // is at 196, 195 and 195), so no single formula replaces the tables.
    static const int leaderTop[8] = {0, 156, 176, 196, 216, 236, 256, 272};
    static const int valueTop[8] = {0, 156, 176, 195, 215, 235, 254, 274};
    static const int nameTop[8] = {0, 155, 176, 195, 215, 235, 254, 274};
    for (int i = 1; i <= 7; ++i) {
        // As laid out, the dashes run from x 70 to 130, under the name (20 to 91) and the value
        // (123 to 171). Being made first, they are covered at both ends by the white of those
        // labels and show only in the gap.
        laLineToData[i] = makeLabel(this, "", QStringLiteral("- - - - - - - - - - "), QRect(70, leaderTop[i], 60, 13));
        laLineToData[i]->setObjectName(QStringLiteral("laLineToData%1").arg(i));
        paintWhite(laLineToData[i]);
    }
    laIPPortTxt = makeLabel(this, "laIPPortTxt", QStringLiteral("TCP/IP Port"), QRect(8, 38, 58, 13));
    laCredits1txt = makeLabel(this, "laCredits1txt", kx53::texts::credits1(), QRect(28, 388, 511, 13));
    laCredits2txt = makeLabel(this, "laCredits2txt", kx53::texts::credits2(), QRect(29, 436, 513, 13));

    // The chart spans 188 to 577 across and 28 to 337 down, and both memo panes lie wholly inside
    // it. They are made later and so cover it; hiding them is what uncovers the graph.
    Image1 = new kx53::ChartView(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(188, 28, 389, 309);

    laHideMemosTxt
        = makeLabel(this, "laHideMemosTxt", QStringLiteral("Hide Memos to Show Graph"), QRect(272, 40, 200, 20));
    paintWhite(laHideMemosTxt);
    laHideMemosTxt->setFont(kx53::interfaceFont(16));
    QPalette black = laHideMemosTxt->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    laHideMemosTxt->setPalette(black);

    InfoLabel = makeAutoLabel(this, "InfoLabel", QStringLiteral("InfoLabel"), QPoint(12, 124));

    for (int i = 1; i <= 7; ++i) {
        // The value labels start empty and are left out of fitLabelsToText, which would shrink
        // them to their missing text. Their fixed width with right alignment keeps the figures of
        // all seven rows ending in one line.
        laTS[i] = makeLabel(this, "", QString(), QRect(123, valueTop[i], 48, 13));
        laTS[i]->setObjectName(QStringLiteral("laTS%1").arg(i));
        laTS[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        paintWhite(laTS[i]);
    }
    for (int i = 1; i <= 7; ++i) {
        laSName[i] = makeLabel(this, "", QStringLiteral("Tture sensor %1:").arg(i), QRect(20, nameTop[i], 71, 13));
        laSName[i]->setObjectName(QStringLiteral("laSName%1").arg(i));
        paintWhite(laSName[i]);
    }

    Label1 = makeLabel(this, "Label1", QStringLiteral("Monitoring:   HTTP://"), QRect(27, 408, 103, 13));
    laRawDateTime = makeAutoLabel(this, "laRawDateTime", QString(), QPoint(28, 452));
    laRawTtures = makeAutoLabel(this, "laRawTtures", QString(), QPoint(296, 452));
    laTimeZoneDiff = makeAutoLabel(this, "laTimeZoneDiff", QString(), QPoint(593, 64));
    paintWhite(laTimeZoneDiff);
    laTxtTimeZone = makeLabel(this, "laTxtTimeZone", QStringLiteral("Time Zone"), QRect(638, 56, 51, 13));
    laTxtTimeZone2 = makeLabel(this, "laTxtTimeZone2", QStringLiteral("Difference"), QRect(640, 73, 49, 13));
    Label3 = makeLabel(this, "Label3", QStringLiteral("Set to 5 if Watcher in"), QRect(594, 87, 100, 13));
    Label4 = makeLabel(this, "Label4", QStringLiteral("NYC and Watched in UK"), QRect(588, 100, 119, 13));
    Label5 = makeLabel(this, "Label5", QStringLiteral("( -5 for reverse)"), QRect(609, 114, 71, 13));
}

void TKX53f1::createSettingsAndReadButtons()
{
    buQuit = makeButton(this, "buQuit", QStringLiteral("&Quit"), QRect(12, 4, 67, 23));
    IPPort = new QLineEdit(QStringLiteral("80"), this);
    IPPort->setObjectName(QStringLiteral("IPPort"));
    IPPort->setGeometry(80, 34, 81, 21);
    buReadTtures = makeButton(this, "buReadTtures", QStringLiteral("&Read remote site once"), QRect(8, 64, 173, 25));
    buReadRepeatedly = makeButton(this, "buReadRepeatedly", QStringLiteral("Read Repeatedly"), QRect(8, 96, 173, 25));
}

void TKX53f1::createMemoPanes()
{
    DisplayMemo = makeMemo(this, "DisplayMemo", QRect(196, 76, 369, 117));
    DisplayMemo->setPlainText(QStringLiteral("DisplayMemo"));
    DocumentMemo = makeMemo(this, "DocumentMemo", QRect(196, 196, 369, 137));
    buShowHideMemos = makeButton(this, "buShowHideMemos", QStringLiteral("Hide Memos"), QRect(112, 352, 75, 25));
}

void TKX53f1::createFileAndIntervalControls()
{
    buSTFHelp = makeButton(this, "buSTFHelp", QStringLiteral("Help on Save To File"), QRect(12, 304, 117, 25));
    cbSaveTofile = new QCheckBox(QStringLiteral("Save data to file"), this);
    cbSaveTofile->setObjectName(QStringLiteral("cbSaveTofile"));
    cbSaveTofile->setGeometry(12, 336, 97, 17);
    cbSaveTofile->setChecked(true);
    cbFixedname = new QCheckBox(QStringLiteral("Fixed filename"), this);
    cbFixedname->setObjectName(QStringLiteral("cbFixedname"));
    cbFixedname->setGeometry(12, 356, 97, 17);
    cbFixedname->setChecked(true);

    paFreqSelect = makePanel(this, "paFreqSelect", QRect(200, 340, 369, 45));
    laSampFreqTxt = makeLabel(paFreqSelect, "laSampFreqTxt", QStringLiteral("Sampling Interval During Repeated Reads"),
                              QRect(16, 8, 329, 13));
    laSampFreqTxt->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // The six radio buttons exclude one another because they share paFreqSelect as parent; one
    // placed on another parent would no longer be cleared when these are chosen.
    rb2Min = makeRadio(paFreqSelect, "rb2Min", QStringLiteral("2 Min"), QRect(7, 24, 53, 17));
    rb10min = makeRadio(paFreqSelect, "rb10min", QStringLiteral("10 Min"), QRect(66, 24, 56, 17));
    rb20Min = makeRadio(paFreqSelect, "rb20Min", QStringLiteral("20 Min"), QRect(126, 24, 56, 17));
    rb30Min = makeRadio(paFreqSelect, "rb30Min", QStringLiteral("30 Min"), QRect(185, 24, 55, 17));
    rb1Hr = makeRadio(paFreqSelect, "rb1Hr", QStringLiteral("1 Hour"), QRect(245, 24, 54, 17));
    rb2Hr = makeRadio(paFreqSelect, "rb2Hr", QStringLiteral("2 Hour"), QRect(304, 24, 57, 17));
    rb10min->setChecked(true); // as laid out; start-up selects 30 minutes
    rb1Hr->setEnabled(false);
}

void TKX53f1::createLowerControls()
{
    buHelp = makeButton(this, "buHelp", QStringLiteral("Help"), QRect(136, 304, 45, 25));
    eToMonitor = new QLineEdit(this);
    eToMonitor->setObjectName(QStringLiteral("eToMonitor"));
    eToMonitor->setGeometry(140, 404, 317, 21);
    buMakerSite = makeButton(this, "buMakerSite", kx53::texts::makerSiteCaption(), QRect(471, 405, 227, 19));
}

void TKX53f1::createRightColumn()
{
    paLocalTime = makePanel(this, "paLocalTime", QRect(603, 10, 76, 36));
    laTxtLocalTime = makeLabel(paLocalTime, "laTxtLocalTime", QStringLiteral("Local Time:"), QRect(11, 5, 55, 13));
    laTxtLocalTime->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    laTOD = makeLabel(paLocalTime, "laTOD", QStringLiteral("00:00:00"), QRect(14, 19, 42, 13));
    laTOD->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    udTimeOffset = new kx53::UpDown(-23, 23, this);
    udTimeOffset->setObjectName(QStringLiteral("udTimeOffset"));
    udTimeOffset->setGeometry(614, 59, 16, 24);

    paTests = makePanel(this, "paTests", QRect(603, 139, 76, 72));
    laTxtTest = makeLabel(paTests, "laTxtTest", QStringLiteral("Tests"), QRect(23, 5, 26, 13));
    Button1 = makeButton(paTests, "Button1", QStringLiteral("Alarm"), QRect(18, 22, 37, 18));
    Button2 = makeButton(paTests, "Button2", QStringLiteral("Warning"), QRect(13, 45, 49, 18));

    paAck = makePanel(this, "paAck", QRect(603, 215, 76, 78));
    Label2 = makeLabel(paAck, "Label2", QStringLiteral("Acknowledge"), QRect(3, 4, 65, 13));
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    buAckAlar = makeButton(paAck, "buAckAlar", QStringLiteral("Alarm"), QRect(21, 23, 37, 18));
    buAckWarn = makeButton(paAck, "buAckWarn", QStringLiteral("Warning"), QRect(15, 47, 49, 18));

    paWatch = makePanel(this, "paWatch", QRect(603, 299, 76, 97));
    laTxtWatch = makeLabel(paWatch, "laTxtWatch", QStringLiteral("Watch"), QRect(20, 4, 32, 13));
    laWatch = makeLabel(paWatch, "laWatch", QString(), QRect(19, 23, 22, 13));
    laWatch->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    paintWhite(laWatch);
    // The bounds 1 to 7 match the rows that have labels; row 0 of the label arrays is empty.
    udWatch = new kx53::UpDown(1, 7, paWatch);
    udWatch->setObjectName(QStringLiteral("udWatch"));
    udWatch->setGeometry(46, 18, 16, 24);
    laTxtAlarmBelow = makeLabel(paWatch, "laTxtAlarmBelow", QStringLiteral("Alarm Below"), QRect(9, 50, 58, 13));
    laAlarmBelow = makeLabel(paWatch, "laAlarmBelow", QString(), QRect(20, 68, 22, 13));
    laAlarmBelow->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    paintWhite(laAlarmBelow);
    udAlarmBelow = new kx53::UpDown(-30, 90, paWatch);
    udAlarmBelow->setObjectName(QStringLiteral("udAlarmBelow"));
    udAlarmBelow->setGeometry(47, 65, 16, 24);
}

void TKX53f1::createTimers()
{
    // Timer1, the read-interval timer, is the watch's.
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);
    // A timer fires only from a running event loop, so starting it before connectHandlers has
    // linked it does not send a tick into a half-built window.
    Timer2->start();
}

// The layout's label sizes are what its labels took for their texts in the
// font it was drawn with. Labels that fit themselves to their text do so again
// in the font used here, keeping their place (centred ones, their centre);
// only the labels of a fixed size keep the size given.
void TKX53f1::fitLabelsToText()
{
    // Labels that are missing here keep their size on purpose, or, like InfoLabel, were fitted
    // when made. Every label named must exist by now, since the loop does not test for null.
    QList<QLabel*> fitting
        = {laIPPortTxt,    laCredits1txt, laCredits2txt, laHideMemosTxt, Label1,         laTxtTimeZone,
           laTxtTimeZone2, Label3,        Label4,        Label5,         laTxtLocalTime, laTOD,
           laTxtTest,      Label2,        laTxtWatch,    laTxtAlarmBelow};
    for (int i = 1; i <= 7; ++i)
        fitting << laLineToData[i] << laSName[i];
    for (QLabel* l : fitting) {
        // Taken before adjustSize, which overwrites the width that the old centre is worked out
        // from.
        const QRect design = l->geometry();
        l->adjustSize();
        if (l->alignment() & Qt::AlignHCenter) {
            // Label2 is laid out at x 3 with width 65, so its centre is 35. If its text needs 80,
            // left becomes 35 - 40 = -5, and the limit of 0 keeps the first letters inside the
            // panel. Labels aligned to the left need no move, as adjustSize leaves their corner
            // alone.
            const int left = design.center().x() - l->width() / 2;
            l->move(std::max(0, left), design.top());
        }
    }
}

namespace {

// A caption as drawn: each "&" that marks the next letter as the shortcut
// goes; "&&" is drawn as one "&". A plain scan rather than a regular
// expression: compiling one at start loads and runs the expression engine
// (about 0.4 MB resident) for these few captions.
QString withoutMnemonicMarks(const QString& caption)
{
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // An "&" is dropped unless another follows it. "&Quit" gives "Quit"; in "A && B" the first
        // "&" is kept because of the second, and the second is dropped because a space follows.
        // One at the very end is dropped too, and the length test comes first so that nothing past
        // the end is read.
        if (caption[i] == u'&' && (i + 1 >= caption.size() || caption[i + 1] != u'&'))
            continue;
        shown += caption[i];
    }
    return shown;
}

} // namespace

// The layout's buttons were sized for the font it was drawn with. A caption
// that the font used here makes wider than the room the style leaves beside
// its frame or indicator widens its control to the right, by what is missing.
void TKX53f1::widenButtonsToCaptions()
{
    // The search goes down into the panels as well, so the radio buttons and the small panel
    // buttons are included. Buttons made after this call would keep their design width.
    for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (qobject_cast<QCheckBox*>(b))
            contents = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<QRadioButton*>(b))
            contents = QStyle::SE_RadioButtonContents;
        else if (!qobject_cast<QPushButton*>(b))
            continue; // the spinners' arrows carry no caption
        // The style works out the room from this option, so it must carry the control's present
        // size and state before subElementRect is asked.
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        const QString shown = withoutMnemonicMarks(b->text());
        // The caption is measured without its shortcut marks, which take no width on screen. If a
        // button 37 wide leaves 29 for text and the caption needs 33, missing is 4 and the button
        // becomes 41 wide. A caption that fits gives zero or less, so nothing is ever narrowed.
        const int missing
            = b->fontMetrics().horizontalAdvance(shown) - b->style()->subElementRect(contents, &opt, b).width();
        if (missing > 0)
            b->resize(b->width() + missing, b->height());
    }
}

void TKX53f1::arrangeTabOrder()
{
    // The design's tab positions, lowest first; panels hold their own order.
    const QList<QWidget*> order = {
        IPPort,          buQuit,       buReadTtures, DisplayMemo, DocumentMemo, buReadRepeatedly,
        buShowHideMemos, cbSaveTofile, buSTFHelp,    cbFixedname, rb20Min,      rb30Min,
        rb1Hr,           rb2Min,       rb2Hr,        rb10min,     buHelp,       eToMonitor,
        udTimeOffset,    Button1,      Button2,      buAckWarn,   buAckAlar,    buMakerSite,
        udWatch,         udAlarmBelow,
    };
    // Each call places the second widget directly after the first, so the pairs must run from
    // front to back; the last entry has no successor and ends the loop.
    for (int i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    // The history button came after the design: it follows the design's last
    // stop, so the design's own order stays as it was.
    QWidget::setTabOrder(order.last(), buHistory);
    QWidget::setTabOrder(buHistory, buRules);
}

void TKX53f1::connectHandlers()
{
    using kx53::guarded;
    // The slot keeps its own copy of the member pointer, because this helper's arguments are gone
    // by the time a click arrives. With the window as context, the links end when it is destroyed.
    auto on = [this](QPushButton* b, void (TKX53f1::*handler)()) {
        connect(b, &QPushButton::clicked, this, guarded([this, handler] { (this->*handler)(); }));
    };
    on(buQuit, &TKX53f1::buQuitClick);
    on(buHistory, &TKX53f1::buHistoryClick);
    on(buRules, &TKX53f1::buRulesClick);
    on(buShowHideMemos, &TKX53f1::buShowHideMemosClick);
    on(Button1, &TKX53f1::Button1Click);
    on(Button2, &TKX53f1::Button2Click);
    on(buAckWarn, &TKX53f1::buAckWarnClick);
    on(buAckAlar, &TKX53f1::buAckAlarClick);
    on(buReadTtures, &TKX53f1::buReadTturesClick);
    on(buReadRepeatedly, &TKX53f1::buReadRepeatedlyClick);
    on(buSTFHelp, &TKX53f1::buSTFHelpClick);
    on(buHelp, &TKX53f1::buHelpClick);
    on(buMakerSite, &TKX53f1::buMakerSiteClick);
    // The signal is clicked, not toggled: setChecked in code does not emit it, so marking a button
    // by program runs no handler. Start-up therefore calls rb30MinClick itself.
    auto radio = [this](QRadioButton* r, void (TKX53f1::*handler)()) {
        connect(r, &QRadioButton::clicked, this, guarded([this, handler] { (this->*handler)(); }));
    };
    radio(rb2Min, &TKX53f1::rb2MinClick);
    radio(rb10min, &TKX53f1::rb10minClick);
    radio(rb20Min, &TKX53f1::rb20MinClick);
    radio(rb30Min, &TKX53f1::rb30MinClick);
    radio(rb1Hr, &TKX53f1::rb1HrClick);
    radio(rb2Hr, &TKX53f1::rb2HrClick);
    // Unlike a click, textChanged is also emitted when code sets the text, so IPPortChange must
    // cope with changes that the operator did not type.
    connect(IPPort, &QLineEdit::textChanged, this, guarded([this](const QString&) { IPPortChange(); }));
    connect(udTimeOffset, &kx53::UpDown::clicked, this, guarded([this] { udTimeOffsetClick(); }));
    connect(udWatch, &kx53::UpDown::clicked, this, guarded([this] { udWatchClick(); }));
    connect(udAlarmBelow, &kx53::UpDown::clicked, this, guarded([this] { udAlarmBelowClick(); }));
    connect(Timer2, &QTimer::timeout, this, kx53::guardedTimer([this] { Timer2Timer(); }));
    // A failure while the error box is open is kept in the warnings log.
    kx53::setFailureOverflow([](const QString& message) {
        // The callback stays installed after the window is gone, so it goes through the global
        // reference, which the destructor clears, instead of holding the window itself.
        if (KX53f1) {
            KX53f1->ShowWarning(message);
            KX53f1->notices()->warning(message);
        }
    });
}

void TKX53f1::FormCreate()
{
    laCredits2txt->hide();
    setAutoSizeCaption(laRawDateTime, QString());
    setAutoSizeCaption(laRawTtures, QString());
    // The site starts with no failed read and no data file open.
    FirstShowDone = false;
    // The help file is found by name when it is asked for (buHelpClick).
    if (m_options.startupNotice)
        kx53::MessageBox::plain(kx53::texts::startupNotice());
    setUpChart();
    ShowMemos(true);
    buShowHideMemos->setText(QStringLiteral("Hide Memos"));
    readSettings();
    applyTimeDifferenceFallback();
    // These are the widths that ShowMemos gives back to the panes. They start at 0, so the
    // ShowMemos call above leaves the panes without width; the first AddToDisplay in FormShow
    // calls it again and brings them to 369. Being set after readSettings, these values have the
    // last word.
    DisplayMemoWidth = 369;
    DocumentMemoWidth = 369;
    // Comes after readSettings, so each start ends up with the 30 minute choice.
    rb30MinClick();
}

void TKX53f1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    kx53::guarded([this] { FormShow(); })();
}

void TKX53f1::FormShow()
{
    // Show events come again whenever the window is hidden and shown; the log and the banner
    // belong to the first one only.
    if (FirstShowDone)
        return;
    // The flag is set only after the logs are open. If opening them fails, it stays false and the
    // next showing tries again.
    openLogs();
    FirstShowDone = true;
    // Removes the placeholder text and whatever else the pane held. This is why lines from
    // start-up wait in m_startActivity and are added after the banner.
    DisplayMemo->clear();
    AddToDisplay(kx53::texts::creditsLine());
    AddToDisplay(QStringLiteral("version.dll"));
    setWindowTitle(QStringLiteral("SkyloupeWatcher, version: 19 Aug 07"));
    kx53::setApplicationTitle(QStringLiteral("KX53"));
    AddToDisplay(QStringLiteral("Using:"));
    AddToDisplay(QStringLiteral("   ") + kx53::socketBanner());
    AddToDisplay(QStringLiteral("   ") + kx53::httpClientBanner());
    AddToDisplay(QStringLiteral("    Winsock:"));
    AddToDisplay(QStringLiteral("        Version ") + kx53::socketLayerVersion());
    // The exchange empties the member before the loop starts, so each line is shown once and a
    // line added meanwhile does not disturb the loop. The warnings below are handled the same way,
    // and need the logs opened above.
    for (const QString& line : std::exchange(m_startActivity, {}))
        AddToDisplay(line);
    for (const QString& warning : std::exchange(m_startWarnings, {}))
        ShowWarning(warning);
}

void TKX53f1::AddToDisplay(const QString& line)
{
    // Old lines go before the new one is added, so the newest line is never among those dropped
    // and the pane does not grow for as long as the program runs.
    DisplayMemo->removeFirstLines(kx53::activityLinesToDrop(DisplayMemo->lineCount()));
    DisplayMemo->appendLine(line);
    // Takes effect when the pane next paints, for a hidden pane once shown.
    DisplayMemo->scrollToBottom();
    // Applies the operator's present choice again: a new line does not bring hidden panes back,
    // and visible ones regain their stored width.
    ShowMemos(!MemosHidden);
}

QStringList TKX53f1::displayLines() const { return DisplayMemo->lines(); }
QStringList TKX53f1::documentLines() const { return DocumentMemo->lines(); }

// Hiding also sets the width to 0, so showing must restore it from the stored widths, and does so
// before the pane becomes visible. MemosHidden and the button's caption are not touched here; the
// caller keeps them in step.
void TKX53f1::ShowMemos(bool shown)
{
    if (shown) {
        DocumentMemo->resize(DocumentMemoWidth, DocumentMemo->height());
        DisplayMemo->resize(DisplayMemoWidth, DisplayMemo->height());
        DocumentMemo->setVisible(true);
        DisplayMemo->setVisible(true);
    } else {
        DocumentMemo->setVisible(false);
        DisplayMemo->setVisible(false);
        DocumentMemo->resize(0, DocumentMemo->height());
        DisplayMemo->resize(0, DisplayMemo->height());
    }
}

void TKX53f1::buShowHideMemosClick()
{
    // The caption itself decides which way the click goes, so its wording must match exactly here,
    // below and in FormCreate. The hint on the chart follows the panes, since it makes no sense
    // once the graph is in view.
    if (buShowHideMemos->text() == QLatin1String("Show Memos")) {
        buShowHideMemos->setText(QStringLiteral("Hide Memos"));
        MemosHidden = false;
        ShowMemos(true);
        laHideMemosTxt->setVisible(true);
    } else {
        buShowHideMemos->setText(QStringLiteral("Show Memos"));
        MemosHidden = true;
        ShowMemos(false);
        laHideMemosTxt->setVisible(false);
    }
}

void TKX53f1::buQuitClick()
{
    // The caption of buReadRepeatedly also serves as the sign that repeated reading is on: it then
    // begins with "Stop". Its click handler is run before the close, as if the operator had
    // pressed it.
    if (buReadRepeatedly->text().left(4) == QLatin1String("Stop"))
        buReadRepeatedlyClick();
    close();
}

void TKX53f1::closeUnattended()
{
    // close() handles the close event before it returns, so the flag is up for the whole of that
    // work. It is lowered again because a refused close leaves the window in use, and a later Quit
    // is then the operator's own.
    m_unattendedClose = true;
    buQuitClick();
    m_unattendedClose = false;
}

void TKX53f1::closeEvent(QCloseEvent* event)
{
    // Starts as false so that a failure inside FormCloseQuery counts as a refusal. When the last
    // records cannot be written, for example, closeDataFile throws, the assignment never happens
    // and the window stays open with the program still running.
    bool mayClose = false;
    kx53::guarded([this, &mayClose] { mayClose = FormCloseQuery(); })();
    if (!mayClose) {
        event->ignore();
        return;
    }
    // A failure here is reported but does not hold the window open; the event is accepted either
    // way.
    kx53::guarded([this] { FormClose(); })();
    event->accept();
    // The main window's close ends the event loop, whatever windows remain,
    // once the boxes this close raised have been read.
    kx53::MessageBox::quitWhenClosed();
}

bool TKX53f1::FormCloseQuery()
{
    // A read still waiting ends now as a failed read; the close goes on.
    abortRead();
    // The logs are opened at the first showing and the history window at its first use, so a close
    // may come before any of them exist.
    if (KX53fWarnings)
        KX53fWarnings->close();
    if (KX53fAlarms)
        KX53fAlarms->close();
    if (m_history)
        m_history->close(); // keeps its place for the settings file
    // Last, because it can throw and so keep true from being returned. The waiting read has been
    // ended by then, so it is not still under way when its data file closes.
    closeDataFile();
    return true;
}

// Reached only after FormCloseQuery has agreed, with the history window already closed and its
// place therefore known.
void TKX53f1::FormClose() { writeSettingsAtClose(); }

// Called from the destructor, so it also runs for a window that is destroyed without ever having
// been closed.
void TKX53f1::FormDestroy() { writeSettingsAtDestroy(); }
