// SPDX-License-Identifier: GPL-3.0-or-later
// What each channel sends of an event, whatever the page put into its text:
// a mail with no header of the page's making, JSON that parses back to the
// same values, headers without line breaks, an environment that carries it all.
#include "alerts/AlertJson.h"
#include "alerts/AlertTestSupport.h"
#include "alerts/AlertTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

namespace {

// A page line that tries to end the subject and start headers of its own.
// The first line (the headline's) ends in a bare CR.
const QString kHostileText
    = QStringLiteral("Tture 1 is 51.2\rBcc: all@example.org\r\n\r\n<b>°C</b> \"quoted\" & \x01 —ü");

// "=?UTF-8?B?...?=" words back to text; plain text as it is.
QString decodedHeader(const QByteArray& value)
{
    QString out;
    static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?="));
    // Matches the gap between two encoded words, whether they share a line or the header was
    // folded there. The gap is closed first, so the loop below finds nothing between them to copy.
    static const QRegularExpression between(QStringLiteral("\\?=(\r\n)? =\\?"));
    // Bytes are gathered over all words and read as UTF-8 once at the end, so a character whose
    // bytes are split between two words still comes out whole.
    QByteArray bytes;
    // The blanks between two encoded words are not part of the text.
    const QString text = QString::fromLatin1(value).replace(between, QStringLiteral("?==?"));
    // Marks the end of the last word found. What lies between it and the next word is plain text
    // and is copied as it is, and so is the rest after the last word.
    qsizetype at = 0;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        bytes += text.mid(at, m.capturedStart() - at).toLatin1();
        bytes += QByteArray::fromBase64(m.captured(1).toLatin1());
        at = m.capturedEnd();
    }
    bytes += text.mid(at).toLatin1();
    return QString::fromUtf8(bytes);
}

QByteArray decodedQuotedPrintable(const QByteArray& text)
{
    QByteArray out;
    QByteArray t = text;
    // Soft line breaks go first. Left in, their "=" would be taken for the start of a hex pair in
    // the loop.
    t.replace("=\r\n", "");
    for (qsizetype i = 0; i < t.size(); ++i) {
        // An "=" needs two more characters to be an escape: "=C2=B0" gives the two bytes of the
        // degree sign. One too near the end is copied unchanged.
        if (t[i] == '=' && i + 2 < t.size()) {
            out += char(t.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += t[i];
        }
    }
    return out.replace("\r\n", "\n");
}

} // namespace

// Takes the mail apart as a reader would: headers up to the first empty line, then the body. Text
// that broke out of the subject would show as an extra name or an early end of the headers.
TEST(AlertTexts, AMailHasItsOwnHeadersOnlyWhateverThePageSays)
{
    AlertEvent e = coldEvent();
    e.text = kHostileText;
    e.site = QStringLiteral("Gewächshaus");
    const QDateTime now(QDate(2026, 3, 7), QTime(1, 30, 5));
    const QByteArray mail = composeMail(e, QStringLiteral("kx53@example.org"),
                                        {QStringLiteral("a@example.org"), QStringLiteral("b@example.org")}, now,
                                        QStringLiteral("1234.kx53@example.org"));

    const qsizetype end = mail.indexOf("\r\n\r\n");
    ASSERT_GT(end, 0);
    // The two extra bytes keep the line end of the last header, so a search for a whole line
    // between two CR LF pairs can match any header but the first.
    const QByteArray head = mail.left(end + 2);
    QStringList names;
    QByteArray subject;
    // The final line feed is cut off so that split() leaves no empty piece at the end. Each piece
    // then still has its CR, which the first check asks for.
    for (const QByteArray& line : head.chopped(1).split('\n')) {
        ASSERT_TRUE(line.endsWith('\r')) << line.constData();
        ASSERT_LE(line.size(), 998);
        for (char c : line)
            ASSERT_TRUE(c == '\r' || (c >= 0x20 && c < 0x7F)) << "a header byte that is not printable ASCII";
        // The line break is put back and the CR at the end dropped, so decodedHeader() sees the
        // fold just as it stood between two encoded words.
        if (line.startsWith(' ')) { // a folded line of the header above
            subject += "\r\n" + line.chopped(1);
            continue;
        }
        const QByteArray name = line.left(line.indexOf(':'));
        names << QString::fromLatin1(name);
        // Skips the nine characters of "Subject: " and drops the CR at the end.
        if (name == "Subject")
            subject = line.mid(9).chopped(1);
    }
    // The whole list is compared, order included, so a Bcc made from the page's text would fail
    // here even if all the expected headers were present.
    EXPECT_EQ(names,
              (QStringList{"Date", "Message-ID", "From", "To", "Subject", "MIME-Version", "Content-Type",
                           "Content-Transfer-Encoding", "Auto-Submitted"}));
    EXPECT_TRUE(head.contains("\r\nTo: a@example.org, b@example.org\r\n"));
    EXPECT_TRUE(head.contains("\r\nMessage-ID: <1234.kx53@example.org>\r\n"));
    // The zone offset depends on the machine that runs the test, so any four digits will do;
    // weekday, date and time are fixed by now.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Date: Sat, 07 Mar 2026 01:30:05 [+-]\\d{4}\r$"),
                                   QRegularExpression::MultilineOption)
                    .match(QString::fromLatin1(head))
                    .hasMatch())
        << head.constData();
    // The subject names the site, the condition and the value, in one line.
    const QString decoded = decodedHeader(subject);
    // The bare CR in the text has become a blank, so "Bcc:" is just more words in the subject.
    EXPECT_TRUE(decoded.startsWith(QStringLiteral("[kx53] ALARM Gewächshaus: Tture 1 is 51.2 Bcc: all@example.org")))
        << decoded.toStdString();
    EXPECT_FALSE(decoded.contains(u'\n') || decoded.contains(u'\r'));
    // The body is the text, line breaks and all, as UTF-8.
    const QString body = QString::fromUtf8(decodedQuotedPrintable(mail.mid(end + 4)));
    EXPECT_TRUE(body.contains(QStringLiteral("Site:       Gewächshaus"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Value:      51.2 (limit 58)")));
    EXPECT_TRUE(body.contains(QStringLiteral("<b>°C</b> \"quoted\" & ")));
    // The CR is still on each piece, so a line may have at most 77 characters of its own.
    for (const QByteArray& line : mail.mid(end + 4).split('\n'))
        EXPECT_LE(line.size(), 78);
}

// The refused ones could start a new header, add a second recipient or need encoding. Display
// names, a second @, an empty side and an empty string are turned down as well.
TEST(AlertTexts, OnlyPlainMailAddressesGoIntoAHeader)
{
    const struct {
        const char* address;
        bool plain;
    } cases[] = {
        {"ops@example.org", true},
        {"first.last+kx53@mail.example.org", true},
        {"ops@example.org\r\nBcc: x@example.org", false},
        {"ops@example.org\n", false},
        {"Ops <ops@example.org>", false},
        {"a@b@example.org", false},
        {"@example.org", false},
        {"ops@", false},
        {"jörg@example.org", false},
        {"ops@example.org, x@example.org", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPlainMailAddress(QString::fromUtf8(c.address)), c.plain) << c.address;
}

// JSON can escape everything in the hostile text, so unlike in the mail's subject nothing may be
// changed: the CR and the control character must come back too.
TEST(AlertTexts, AnEventGoesAsJsonAndComesBackTheSame)
{
    AlertEvent e = coldEvent();
    e.text = kHostileText;
    e.late = true;
    const QJsonObject o = QJsonDocument::fromJson(webhookPayload(e, WebhookFormat::Json).body).object();
    EXPECT_EQ(o.value("site").toString(), "greenhouse");
    EXPECT_EQ(o.value("address").toString(), "127.0.0.1:8080/status.htm");
    EXPECT_EQ(o.value("rule").toString(), "threshold");
    EXPECT_EQ(o.value("state").toString(), "firing");
    EXPECT_EQ(o.value("sensor").toInt(), 1);
    EXPECT_DOUBLE_EQ(o.value("value").toDouble(), 51.2);
    EXPECT_DOUBLE_EQ(o.value("limit").toDouble(), 58);
    EXPECT_EQ(o.value("text").toString(), kHostileText);
    EXPECT_EQ(o.value("site_time").toString(), "2026-03-07T01:29:00");
    EXPECT_EQ(QDateTime::fromString(o.value("since").toString(), Qt::ISODateWithMs), e.since);
    EXPECT_TRUE(o.value("late").toBool());
    // Compares the whole event, so a field that is written but not read back, or the reverse,
    // fails even if no line above names it.
    EXPECT_EQ(eventFromJson(o), e);

    AlertEvent bare = warningEvent(AlertEvent::State::Resolved, e.at);
    // An absent number must be written as null and come back absent. Written as 0 it would pass
    // for a real reading.
    bare.value.reset();
    const QJsonObject b = eventJson(bare);
    EXPECT_TRUE(b.value("sensor").isNull() && b.value("value").isNull() && b.value("site_time").isNull());
    EXPECT_EQ(b.value("state").toString(), "resolved");
    EXPECT_EQ(eventFromJson(b), bare);
}

TEST(AlertTexts, NtfyAndSlackGetTheirOwnFormsWithNothingUnescaped)
{
    AlertEvent e = coldEvent();
    e.text = kHostileText;
    const WebhookPayload ntfy = webhookPayload(e, WebhookFormat::Ntfy);
    QMap<QByteArray, QByteArray> headers;
    for (const QByteArray& h : ntfy.headers) {
        // A line break in a header would start another one, and bytes outside printable ASCII have
        // no agreed meaning there, so the check covers every header and not just the title.
        for (char c : h)
            ASSERT_TRUE(c >= 0x20 && c < 0x7F) << h.constData();
        // The split is at the first colon and skips the blank after it, so the colons inside the
        // title stay in the value.
        headers.insert(h.left(h.indexOf(':')), h.mid(h.indexOf(':') + 2));
    }
    EXPECT_EQ(headers.value("Priority"), "urgent");
    EXPECT_EQ(headers.value("Tags"), "rotating_light,kx53,threshold");
    EXPECT_TRUE(
        decodedHeader(headers.value("Title")).startsWith(QStringLiteral("ALARM greenhouse: Tture 1 is 51.2 Bcc:")));
    EXPECT_TRUE(QString::fromUtf8(ntfy.body).contains(QStringLiteral("<b>°C</b>")));
    // Reads the header by its place in the list, so it depends on Priority staying third.
    EXPECT_EQ(webhookPayload(coldEvent(AlertEvent::State::Resolved), WebhookFormat::Ntfy).headers.value(2),
              "Priority: low");

    const QJsonObject slack = QJsonDocument::fromJson(webhookPayload(e, WebhookFormat::Slack).body).object();
    const QString text = slack.value("text").toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("ALARM greenhouse: Tture 1 is 51.2")));
    // Slack's markup needs only &, < and > escaped. The quotation marks stay as they are, because
    // the JSON around the text takes care of them.
    EXPECT_TRUE(text.contains(QStringLiteral("&lt;b&gt;°C&lt;/b&gt; \"quoted\" &amp;"))) << text.toStdString();
    EXPECT_FALSE(text.contains(u'<'));
}

TEST(AlertTexts, AlertmanagerHearsLabelsThatNameTheConditionAndAnEnd)
{
    const QDateTime now(QDate(2026, 3, 7), QTime(2, 0));
    AlertEvent firing = coldEvent();
    // The last argument is in milliseconds: 20 * 60000 is 20 minutes, so with now at 02:00 the
    // alert runs until 02:20 unless it is renewed.
    const QJsonObject a = alertmanagerAlert(firing, now, 20 * 60000);
    const QJsonObject labels = a.value("labels").toObject();
    EXPECT_EQ(labels.value("alertname").toString(), "kx53_threshold");
    EXPECT_EQ(labels.value("site").toString(), "greenhouse");
    EXPECT_EQ(labels.value("rule").toString(), "threshold");
    EXPECT_EQ(labels.value("severity").toString(), "critical");
    EXPECT_EQ(labels.value("sensor").toString(), "1");
    EXPECT_EQ(a.value("annotations").toObject().value("value").toString(), "51.2");
    EXPECT_EQ(QDateTime::fromString(a.value("startsAt").toString(), Qt::ISODateWithMs), firing.since);
    // Held by its sender's renewals, so that it ends if they stop.
    EXPECT_EQ(QDateTime::fromString(a.value("endsAt").toString(), Qt::ISODateWithMs), now.addSecs(20 * 60));

    AlertEvent ended = coldEvent(AlertEvent::State::Resolved);
    // Ended a minute before now, at 01:59. A resolved alert must carry that moment as its end and
    // not now plus 20 minutes, or it would go on as firing.
    ended.at = now.addSecs(-60);
    EXPECT_EQ(
        QDateTime::fromString(alertmanagerAlert(ended, now, 20 * 60000).value("endsAt").toString(), Qt::ISODateWithMs),
        ended.at);

    AlertEvent acknowledged = coldEvent(AlertEvent::State::Acknowledged);
    const QJsonObject ack = alertmanagerAlert(acknowledged, now, 20 * 60000);
    EXPECT_TRUE(ack.value("annotations").toObject().contains("acknowledged"));
    // Acknowledging is only an annotation. The end still lies ahead, so the alert stays active.
    EXPECT_GT(QDateTime::fromString(ack.value("endsAt").toString(), Qt::ISODateWithMs), now);
    EXPECT_EQ(QJsonDocument::fromJson(alertmanagerBody({firing, ended}, now, 1000)).array().size(), 2);
}

TEST(AlertTexts, TheCommandHearsEverythingThroughItsEnvironment)
{
    AlertEvent e = coldEvent();
    // Shell characters must arrive as plain text. The zero character is taken out, since an
    // environment value ends at the first one and "after" would be lost.
    e.text = QStringLiteral("$(touch pwned); `id` \"x\"") + QChar(0) + QStringLiteral("after");
    QMap<QString, QString> env;
    for (const auto& [k, v] : commandEnvironment(e))
        env.insert(k, v);
    EXPECT_EQ(env.value("KX53_SITE"), "greenhouse");
    EXPECT_EQ(env.value("KX53_RULE"), "threshold");
    EXPECT_EQ(env.value("KX53_STATE"), "firing");
    // The event's own word is used here, while the Alertmanager label for the same event says
    // "critical".
    EXPECT_EQ(env.value("KX53_SEVERITY"), "alarm");
    EXPECT_EQ(env.value("KX53_SENSOR"), "1");
    EXPECT_EQ(env.value("KX53_VALUE"), "51.2");
    EXPECT_EQ(env.value("KX53_LIMIT"), "58");
    EXPECT_EQ(QDateTime::fromString(env.value("KX53_SINCE"), Qt::ISODateWithMs), e.since);
    EXPECT_EQ(env.value("KX53_TEXT"), QStringLiteral("$(touch pwned); `id` \"x\"after"));
    // The flag is always set, to "0" for an event that is not late, so a script can compare it
    // without testing for its presence.
    EXPECT_EQ(env.value("KX53_LATE"), "0");
}
