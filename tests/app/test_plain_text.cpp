// SPDX-License-Identifier: GPL-3.0-or-later
// Text from the watched site is shown as written, never as markup: what the
// widgets draw is compared with the literal text drawn plainly in the same
// font, and a picture the text names must not appear.
#include "app/FailureHandler.h"
#include "logs/LogWindow.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "support/WatcherFixture.h"
#include "widgets/MessageBox.h"
#include "widgets/PlainText.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

using namespace kx53;
using namespace kx53::test;

namespace {

// The picture's colour: nothing else the window draws is this green.
bool isPictureGreen(QRgb p) { return qGreen(p) > 150 && qRed(p) < 100 && qBlue(p) < 100; }
bool isRed(QRgb p) { return qRed(p) > 150 && qGreen(p) < 100 && qBlue(p) < 100; }

int countPixels(const QImage& image, bool (*test)(QRgb))
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

QImage grabbed(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The label's text drawn as plain characters, as a label that shows plain
// text draws it: same font, colours, place and alignment.
QImage literalRendering(const QLabel* label, const QString& text)
{
    QImage image(label->size(), QImage::Format_RGB32);
    image.fill(label->palette().color(label->backgroundRole()));
    QPainter p(&image);
    p.setFont(label->font());
    p.setPen(label->palette().color(label->foregroundRole()));
    p.drawText(label->contentsRect(), static_cast<int>(label->alignment()) | Qt::TextHideMnemonic, text);
    return image;
}

void expectDrawnLiterally(QLabel* label, const QString& text)
{
    SCOPED_TRACE(label->objectName().toStdString() + ": " + text.toStdString());
    ASSERT_EQ(label->text().toStdString(), text.toStdString());
    const QImage shown = grabbed(label);
    EXPECT_EQ(countPixels(shown, isPictureGreen), 0) << "the picture was loaded and drawn";
    EXPECT_EQ(countPixels(shown, isRed), 0) << "the markup's colour was drawn";
    // Sized for the literal text, and drawing exactly it: no bigger font, no
    // folded blanks, no line break.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(text));
    EXPECT_TRUE(shown == literalRendering(label, text)) << "what the label drew is not the literal text";
}

class PlainTextTest : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        writeFile(dir->file(QStringLiteral("KX53ini.txt")), quietSettings());
        WatcherOptions o;
        o.startupNotice = false;
        o.readIdleTimeoutMs = 400;
        startWatcher(o);
        // A picture on this machine that a markup line names.
        QImage picture(48, 16, QImage::Format_RGB32);
        picture.fill(QColor(0, 200, 0));
        picturePath = dir->file(QStringLiteral("pic.png"));
        ASSERT_TRUE(picture.save(picturePath));
        pictureTag = QStringLiteral("<img src=\"%1\">").arg(picturePath);
    }
    // Reads the page as the site would serve it.
    void parse(const QByteArray& page)
    {
        pages.enqueue(Reply::http(200, "OK", page));
        w().eToMonitor->setText(pages.address(QStringLiteral("/status.htm")));
        w().ReadRemoteSite();
        waitForRead();
    }
    LoopbackServer pages;
    QString picturePath;
    QString pictureTag;
    LoopbackServer server;
};

} // namespace

TEST_F(PlainTextTest, PageLinesInCaptionsAndWarningsAreDrawnAsWritten)
{
    const QString fontTag = QStringLiteral("<font size=7 color=red>SITE DOWN?</font>");
    struct Case {
        QString dateTimeLine;
        QString ttureLine;
    };
    const Case cases[] = {
        {pictureTag, QStringLiteral("21.5  19.2 <br>")},
        {fontTag, QStringLiteral("21.5  19.2 <b>x</b>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dateTimeLine.toStdString());
        warnings().clearList();
        parse(statusPage(c.dateTimeLine.toLatin1(), c.ttureLine.toLatin1()));
        ASSERT_TRUE(boxes->requests().empty()) << boxes->texts().join(u'\n').toStdString();
        expectDrawnLiterally(w().laRawDateTime, QStringLiteral("Raw DateTime=") + c.dateTimeLine);
        expectDrawnLiterally(w().laRawTtures, QStringLiteral("Raw temperatures=") + c.ttureLine);

        // The warnings quote the line; the list, the pane and the activity
        // log draw it without taking it for markup either.
        ASSERT_FALSE(warnings().lines().isEmpty());
        EXPECT_TRUE(warnings().lines().constLast().endsWith(c.dateTimeLine))
            << warnings().lines().join(u'\n').toStdString();
        warnings().show();
        for (QWidget* shown : {static_cast<QWidget*>(warnings().Memo1), static_cast<QWidget*>(w().DocumentMemo)}) {
            const QImage image = grabbed(shown);
            EXPECT_EQ(countPixels(image, isPictureGreen), 0) << shown->objectName().toStdString();
            EXPECT_EQ(countPixels(image, isRed), 0) << shown->objectName().toStdString();
        }
    }
}

TEST_F(PlainTextTest, AReasonPhraseInTheProgressLabelIsDrawnAsWritten)
{
    const QByteArray reasons[] = {"<font color=red size=7>BIG</font>", pictureTag.toLatin1(), "Not  Found <br>"};
    for (const QByteArray& reason : reasons) {
        server.enqueue(Reply::http(404, reason));
        w().eToMonitor->setText(server.address(QStringLiteral("/page.htm")));
        w().buReadTtures->click();
        waitForRead();
        expectDrawnLiterally(w().InfoLabel, QStringLiteral("Failed : 404 ") + QString::fromLatin1(reason));
        const QImage log = grabbed(w().DisplayMemo);
        EXPECT_EQ(countPixels(log, isPictureGreen), 0);
        EXPECT_EQ(countPixels(log, isRed), 0);
    }
}

TEST_F(PlainTextTest, AMessageBoxDrawsItsTextAsWritten)
{
    // The real box, not the recorder: it is grabbed and dismissed from
    // inside its own event loop.
    boxes.reset();
    const QString text
        = u'\'' + pictureTag + QStringLiteral("<font color=red size=7>x</font>' is not a valid floating point value.");
    QString shownText;
    Qt::TextFormat format = Qt::AutoText;
    QImage image;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            shownText = label->text();
            format = label->textFormat();
        }
        image = grabbed(box);
        box->accept();
    });
    poll.start();
    MessageBox::plain(text);
    boxes = std::make_unique<MessageBoxRecorder>();
    ASSERT_FALSE(image.isNull()) << "no box came up";
    EXPECT_EQ(shownText.toStdString(), text.toStdString());
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(countPixels(image, isPictureGreen), 0);
    EXPECT_EQ(countPixels(image, isRed), 0);
}
