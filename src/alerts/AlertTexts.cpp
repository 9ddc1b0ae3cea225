// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertTexts.h"

#include "alerts/AlertJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>

namespace kx53 {

namespace {

// Line breaks, tabs and every other control character become a blank: a
// headline is one line wherever it goes.
QString oneLine(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        out += (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c == QChar::LineSeparator
                || c == QChar::ParagraphSeparator)
            ? u' '
            : c;
    // Runs of blanks shrink to one and the ends are trimmed, so "a\r\n\tb" comes out as "a b", and
    // a text of nothing but control characters comes out empty.
    return out.simplified();
}

// Cut at limit characters, never inside a surrogate pair, with a mark.
QString bounded(const QString& text, qsizetype limit)
{
    // The limit counts UTF-16 units, not bytes or visible characters. It must be at least 3, since
    // the mark takes three of them.
    if (text.size() <= limit)
        return text;
    // With a limit of 200, 197 units are kept and the mark fills the rest. If unit 197 is the
    // first half of a surrogate pair, only 196 are kept, so the result can be one unit shorter
    // than the limit.
    qsizetype kept = limit - 3;
    if (kept > 0 && text[kept - 1].isHighSurrogate())
        --kept;
    return text.first(kept) + QStringLiteral("...");
}

// Control characters of a body, other than its line breaks, become blanks.
QString plainBody(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        out += (c == u'\n' || !(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)) ? c
                                                                                                              : u' ';
    return out;
}

// The word that opens the headline. A test is called that whatever its state or severity. Severity
// only matters while the condition holds: an alarm and a warning that ended both read "Over".
QString word(const AlertEvent& e)
{
    if (e.test)
        return QStringLiteral("Test");
    const bool alarm = e.severity == AlertEvent::Severity::Alarm;
    switch (e.state) {
    case AlertEvent::State::Firing: return alarm ? QStringLiteral("ALARM") : QStringLiteral("Warning");
    case AlertEvent::State::Reminder: return alarm ? QStringLiteral("Still ALARM") : QStringLiteral("Still warning");
    case AlertEvent::State::Resolved: return QStringLiteral("Over");
    case AlertEvent::State::Acknowledged: return QStringLiteral("Acknowledged");
    }
    return {};
}

QString timeText(const QDateTime& t)
{
    // An invalid time becomes an empty text, which alertBody's fact() then leaves out, so no line
    // stands there without a value.
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// An empty text passes, so callers that need some text check for that themselves, as
// isPlainMailAddress does.
bool isAsciiPrintable(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

} // namespace

QString alertNumber(double value)
{
    // Infinity and NaN have no useful digits for a reader, so they get a word instead.
    if (!std::isfinite(value))
        return QStringLiteral("none");
    // Ten significant digits hide binary rounding: 0.1 + 0.2 gives "0.3". Trailing zeros are
    // dropped, and from ten thousand million on the exponent form appears, as in "1e+10".
    return QString::number(value, 'g', 10);
}

QString alertHeadline(const AlertEvent& e)
{
    // Only the first line of the text goes into the headline; alertBody adds the whole text when
    // there is more than one line.
    const QString first = e.text.section(u'\n', 0, 0);
    // The three values are filled in by a single arg() call, so a "%1" inside a site's name or
    // text is not taken for a place to fill. The cut comes last, after blanks have been collapsed,
    // so the limit holds for the finished line.
    return bounded(oneLine(QStringLiteral("%1 %2: %3").arg(word(e), e.site, first)), kHeadlineLimit);
}

// Builds the body that mail, ntfy and Slack share. A text of one line appears through the headline
// alone; a longer one is repeated in full below it with its line breaks, and the facts follow.
QString alertBody(const AlertEvent& e)
{
    QStringList lines;
    lines << alertHeadline(e) << QString();
    if (e.text.contains(u'\n'))
        lines << plainBody(e.text) << QString();
    // Adds one line per known fact and skips empty ones. The name is padded to 11 characters and a
    // blank follows, so the values line up. The name is filled in before the value, so a percent
    // sign in the value is left as it is.
    const auto fact = [&lines](const char* name, const QString& value) {
        if (!value.isEmpty())
            lines << QStringLiteral("%1 %2").arg(QLatin1String(name), -11).arg(oneLine(value));
    };
    fact("Site:", e.site);
    fact("Address:", e.address);
    fact("Rule:", e.sensor ? QStringLiteral("%1 (sensor %2)").arg(e.rule).arg(*e.sensor) : e.rule);
    fact("State:", QStringLiteral("%1 %2").arg(severityName(e.severity), stateName(e.state)));
    if (e.value)
        fact("Value:",
             e.limit ? QStringLiteral("%1 (limit %2)").arg(alertNumber(*e.value), alertNumber(*e.limit))
                     : alertNumber(*e.value));
    fact("Since:", timeText(e.since));
    fact("At:", timeText(e.at));
    if (e.siteTime)
        fact("Site time:", timeText(*e.siteTime));
    if (e.late)
        lines << QString() << QStringLiteral("Sent late: the Watcher could not send it when it happened.");
    if (e.test)
        lines << QString() << QStringLiteral("A test message asked for by the operator; nothing is wrong.");
    // The usual mail signature mark, whose trailing blank is part of it. quotedPrintable writes
    // that blank as "=20", so it survives the way.
    lines << QString() << QStringLiteral("-- ") << QStringLiteral("kx53, the Watcher");
    // The cut takes from the end, so the headline stays however long the text is.
    return bounded(lines.join(u'\n'), kAlertBodyLimit);
}

// ---- Mail ----------------------------------------------------------------

bool isPlainMailAddress(const QString& address)
{
    if (address.isEmpty() || address.size() > 254 || !isAsciiPrintable(address))
        return false;
    for (QChar c : address)
        if (c == u' ' || c == u'"' || c == u'<' || c == u'>' || c == u',' || c == u'(' || c == u')' || c == u';'
            || c == u'\\' || c == u'[' || c == u']' || c == u':')
            return false;
    // "@b" fails the first test, "a@b@c" the second and "a@" the third. An address without any @
    // gives -1 and fails the first too.
    const qsizetype at = address.indexOf(u'@');
    return at > 0 && at == address.lastIndexOf(u'@') && at < address.size() - 1;
}

QByteArray encodedHeaderText(const QString& text, bool fold)
{
    const QString line = oneLine(text);
    // Plain ASCII goes out as it is. A text that itself contains "=?" is encoded all the same,
    // since a mail reader could otherwise take it for an encoded word and show something else.
    if (isAsciiPrintable(line) && !line.contains(QLatin1String("=?")))
        return line.toLatin1();
    // Encoded words of at most 75 characters, each of whole UTF-8 characters.
    QList<QByteArray> words;
    QByteArray chunk;
    const auto flush = [&] {
        if (!chunk.isEmpty())
            words << "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    // Walks the text by whole characters: both halves of a surrogate pair are joined first,
    // because half a pair has no UTF-8 form. 45 bytes become 60 in Base64, and with the 12
    // characters around them a word has 72. Twenty euro signs of 3 bytes each make two words, of
    // 15 and 5.
    for (qsizetype i = 0; i < line.size(); ++i) {
        QString one(line[i]);
        if (line[i].isHighSurrogate() && i + 1 < line.size())
            one += line[++i];
        const QByteArray bytes = one.toUtf8();
        if (chunk.size() + bytes.size() > 45)
            flush();
        chunk += bytes;
    }
    flush();
    // Readers drop the white space between two neighbouring encoded words, so neither separator
    // adds a blank to the decoded text.
    return words.join(fold ? "\r\n " : " ");
}

QByteArray mailDate(const QDateTime& time)
{
    // The C locale keeps the day and month names English, as mail requires, whatever language the
    // system uses.
    const QLocale c = QLocale::c();
    const int offset = time.offsetFromUtc() / 60;
    // The sign is taken off before hours and minutes are split and is written on its own. An
    // offset of -30 minutes thus gives "-0030", where the hour alone, being 0, would have lost it.
    const int minutes = std::abs(offset);
    return c.toString(time, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() + (offset < 0 ? "-" : "+")
        + QByteArray::number(minutes / 60).rightJustified(2, '0')
        + QByteArray::number(minutes % 60).rightJustified(2, '0');
}

// Encodes line by line. Input lines may end in LF or CR LF; both leave as CR LF. The last piece
// gets no break of its own, so a text ending in a line break keeps exactly that one.
QByteArray quotedPrintable(const QByteArray& utf8)
{
    QByteArray out;
    const QList<QByteArray> lines = utf8.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        if (line.endsWith('\r'))
            line.chop(1);
        QByteArray encoded;
        qsizetype width = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line[i]);
            const bool last = i == line.size() - 1;
            QByteArray piece;
            // A blank at the end of a line would be lost in transport; a dot
            // at the start is kept by the SMTP client's own stuffing.
            if ((byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !last))
                piece = QByteArray(1, char(byte));
            else
                piece = '=' + QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
            // 75 characters plus the "=" of a soft break make the 76 a line may have. A piece is
            // never split: at width 74 the three characters of "=C3" would reach 77, so the break
            // goes before them.
            if (width + piece.size() > 75) {
                encoded += "=\r\n";
                width = 0;
            }
            encoded += piece;
            width += piece.size();
        }
        out += encoded;
        if (n < lines.size() - 1)
            out += "\r\n";
    }
    return out;
}

// Puts a whole mail together. The addresses and the message ID are written as given, without
// escaping, so they must already be plain ASCII without line breaks; isPlainMailAddress tests
// addresses for that. The subject and the body go through their own encoders.
QByteArray composeMail(const AlertEvent& e, const QString& from, const QStringList& to, const QDateTime& now,
                       const QString& messageId)
{
    QByteArray mail;
    mail += "Date: " + mailDate(now) + "\r\n";
    mail += "Message-ID: <" + messageId.toLatin1() + ">\r\n";
    mail += "From: " + from.toLatin1() + "\r\n";
    mail += "To: " + to.join(QStringLiteral(", ")).toLatin1() + "\r\n";
    mail += "Subject: " + encodedHeaderText(QStringLiteral("[kx53] ") + alertHeadline(e)) + "\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: quoted-printable\r\n";
    // Tells a mail server's vacation reply not to answer it.
    mail += "Auto-Submitted: auto-generated\r\n";
    // The empty line ends the header; whatever follows is body.
    mail += "\r\n";
    mail += quotedPrintable(alertBody(e).toUtf8());
    mail += "\r\n";
    return mail;
}

// ---- Webhooks ------------------------------------------------------------

namespace {

// The order of the tests decides. A test stays at "default" and a condition that is over or
// acknowledged drops to "low", even for an alarm. Warnings get "default", first time or reminder.
// What remains is an alarm: "urgent" when it begins, "high" when repeated.
QByteArray ntfyPriority(const AlertEvent& e)
{
    if (e.test)
        return "default";
    if (e.state == AlertEvent::State::Resolved || e.state == AlertEvent::State::Acknowledged)
        return "low";
    if (e.severity == AlertEvent::Severity::Warning)
        return "default";
    return e.state == AlertEvent::State::Firing ? "urgent" : "high";
}

QByteArray ntfyTags(const AlertEvent& e)
{
    QByteArray tag;
    switch (e.state) {
    case AlertEvent::State::Resolved: tag = "white_check_mark"; break;
    case AlertEvent::State::Acknowledged: tag = "eyes"; break;
    // Firing and reminder share a tag, chosen by severity.
    default: tag = e.severity == AlertEvent::Severity::Alarm ? "rotating_light" : "warning"; break;
    }
    // The rule's name is ours, never the page's.
    return tag + ",kx53," + oneLine(e.rule).toLatin1();
}

// Slack's markup takes these three as its own.
QString slackEscaped(const QString& text)
{
    QString out = text;
    // The ampersand has to go first. Replaced last, it would also hit the "&lt;" just written and
    // turn it into "&amp;lt;".
    out.replace(u'&', QLatin1String("&amp;")).replace(u'<', QLatin1String("&lt;")).replace(u'>', QLatin1String("&gt;"));
    return out;
}

} // namespace

// Chooses body and headers by format. Json sends the event's fields for a program to read; the
// other two send the body written for people.
WebhookPayload webhookPayload(const AlertEvent& e, WebhookFormat format)
{
    WebhookPayload p;
    switch (format) {
    case WebhookFormat::Json:
        p.headers << "Content-Type: application/json";
        p.body = QJsonDocument(eventJson(e)).toJson(QJsonDocument::Compact);
        break;
    case WebhookFormat::Ntfy:
        p.headers << "Content-Type: text/plain; charset=utf-8";
        // Unfolded, because a line break inside an HTTP header would end it.
        p.headers << "Title: " + encodedHeaderText(alertHeadline(e), false);
        p.headers << "Priority: " + ntfyPriority(e);
        p.headers << "Tags: " + ntfyTags(e);
        p.body = alertBody(e).toUtf8();
        break;
    case WebhookFormat::Slack: {
        p.headers << "Content-Type: application/json";
        QJsonObject o;
        // Escaping follows alertBody's cut, so no escape is cut in half, though the result may be
        // longer than the body limit.
        o.insert(QStringLiteral("text"), slackEscaped(alertBody(e)));
        p.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
        break;
    }
    }
    return p;
}

// ---- Alertmanager --------------------------------------------------------

QJsonObject alertmanagerAlert(const AlertEvent& e, const QDateTime& now, qint64 validForMs)
{
    const auto utc = [](const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs); };
    // Alertmanager tells alerts apart by their labels, so only what stays the same while a
    // condition holds belongs here. A value or time among them would make each send a new alert
    // instead of renewing the old one.
    QJsonObject labels;
    labels.insert(QStringLiteral("alertname"), QStringLiteral("kx53_") + e.rule);
    labels.insert(QStringLiteral("site"), oneLine(e.site));
    labels.insert(QStringLiteral("rule"), e.rule);
    labels.insert(QStringLiteral("severity"),
                  e.severity == AlertEvent::Severity::Alarm ? QStringLiteral("critical") : QStringLiteral("warning"));
    if (e.sensor)
        labels.insert(QStringLiteral("sensor"), QString::number(*e.sensor));
    // The extra label keeps a test apart from a real alert with otherwise equal labels.
    if (e.test)
        labels.insert(QStringLiteral("test"), QStringLiteral("true"));

    // What may change from one send to the next goes into the annotations, which play no part in
    // an alert's identity. Numbers are written as text, since annotation values are strings.
    QJsonObject notes;
    notes.insert(QStringLiteral("summary"), alertHeadline(e));
    notes.insert(QStringLiteral("description"), plainBody(e.text));
    notes.insert(QStringLiteral("address"), oneLine(e.address));
    notes.insert(QStringLiteral("state"), stateName(e.state));
    if (e.value)
        notes.insert(QStringLiteral("value"), alertNumber(*e.value));
    if (e.limit)
        notes.insert(QStringLiteral("limit"), alertNumber(*e.limit));
    if (e.siteTime)
        notes.insert(QStringLiteral("site_time"), e.siteTime->toString(Qt::ISODate));
    // An acknowledged alarm still holds: it stays firing, and says who knows.
    if (e.state == AlertEvent::State::Acknowledged)
        notes.insert(QStringLiteral("acknowledged"), isoWithOffset(e.at));

    QJsonObject alert;
    alert.insert(QStringLiteral("labels"), labels);
    alert.insert(QStringLiteral("annotations"), notes);
    alert.insert(QStringLiteral("startsAt"), utc(e.since.isValid() ? e.since : e.at));
    // With validForMs at 300000, an alert sent at 09:05 ends at 09:10 unless another send moves
    // that on. A resolved one ends at the event's own time, or now if that is not valid.
    alert.insert(
        QStringLiteral("endsAt"),
        utc(e.state == AlertEvent::State::Resolved ? (e.at.isValid() ? e.at : now) : now.addMSecs(validForMs)));
    return alert;
}

QByteArray alertmanagerBody(const QList<AlertEvent>& events, const QDateTime& now, qint64 validForMs)
{
    QJsonArray alerts;
    for (const AlertEvent& e : events)
        alerts.append(alertmanagerAlert(e, now, validForMs));
    return QJsonDocument(alerts).toJson(QJsonDocument::Compact);
}

// ---- Command -------------------------------------------------------------

QList<QPair<QString, QString>> commandEnvironment(const AlertEvent& e)
{
    // Every name is set for every event, with an empty text where a value is unknown, so a command
    // finds the same variables each time.
    QList<QPair<QString, QString>> env;
    const auto put = [&env](const char* name, const QString& value) {
        QString v = value;
        v.remove(QChar(0)); // an environment string ends at its first NUL
        env.append({QLatin1String(name), v});
    };
    const auto optional = [](const std::optional<double>& v) { return v ? alertNumber(*v) : QString(); };
    put("KX53_SITE", e.site);
    put("KX53_ADDRESS", e.address);
    put("KX53_RULE", e.rule);
    put("KX53_STATE", stateName(e.state));
    put("KX53_SEVERITY", severityName(e.severity));
    put("KX53_SENSOR", e.sensor ? QString::number(*e.sensor) : QString());
    put("KX53_VALUE", optional(e.value));
    put("KX53_LIMIT", optional(e.limit));
    put("KX53_SINCE", isoWithOffset(e.since));
    put("KX53_AT", isoWithOffset(e.at));
    put("KX53_SITE_TIME", e.siteTime ? e.siteTime->toString(Qt::ISODate) : QString());
    put("KX53_HEADLINE", alertHeadline(e));
    // The text keeps its line breaks here, unlike the headline, but is held to the body's limit.
    put("KX53_TEXT", bounded(e.text, kAlertBodyLimit));
    put("KX53_LATE", e.late ? QStringLiteral("1") : QStringLiteral("0"));
    put("KX53_TEST", e.test ? QStringLiteral("1") : QStringLiteral("0"));
    return env;
}

} // namespace kx53
