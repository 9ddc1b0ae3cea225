// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/HttpAddress.h"
#include "core/Ascii.h"

#include <QUrl>

namespace kx53 {

namespace {

// Turns typed or received address bytes into the fields a request needs, and works out where a
// redirection leads from there. parse() cuts scheme, authority and target apart in that order,
// then splits the authority into host and port; it reports trouble through the problem field, so a
// caller has to look at that before connecting. resolved() hands an address that names its own
// host back to parse() and builds other references on a copy of the current address. Both pass new
// target bytes through encodeTargetBytes(), and the helpers here keep no state between calls.
bool startsWithText(const QByteArray& bytes, const char* prefix)
{
    const QByteArray p(prefix);
    return bytes.size() >= p.size() && bytes.left(p.size()).compare(p, Qt::CaseInsensitive) == 0;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "ftp" of "ftp://...", empty when the reference has no scheme.
QByteArray schemeOf(const QByteArray& ref)
{
    if (ref.isEmpty() || !isAlpha(ref.front()))
        return {};
    for (qsizetype i = 1; i < ref.size(); ++i) {
        const char c = ref.at(i);
        if (c == ':')
            return ref.left(i);
        // A '/', '?' or '#' before the first colon ends the search here, so "page?t=1:2" counts as
        // relative.
        if (!isAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return {};
}

// A host that can be neither looked up nor written into a Host field.
bool unfitHost(const QByteArray& host)
{
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        // The unsigned value matters: where char is signed, a UTF-8 byte such as 0xC3 would be
        // negative and pass for a control character. An empty host is not unfit, so parse() tests
        // for that separately.
        if (u <= 0x20 || u == 0x7F)
            return true;
    }
    return false;
}

// Where a target's path ends: at its query or fragment, or at its end.
qsizetype pathEnd(const QByteArray& target)
{
    qsizetype end = target.size();
    for (const char stop : {'?', '#'}) {
        const qsizetype at = target.indexOf(stop);
        // The earlier of the two marks wins: "/a#b?c" ends at 2, where the '#' stands.
        if (at >= 0 && at < end)
            end = at;
    }
    return end;
}

// Dot segments of a path reached by a relative redirection, as browsers
// resolve them; the query and anything after it are left alone.
QByteArray removeDotSegments(const QByteArray& target)
{
    const qsizetype end = pathEnd(target);
    const QByteArray path = target.left(end);
    const QList<QByteArray> segments = path.split('/');
    QList<QByteArray> out;
    // The path starts with '/', so segment 0 is the empty text before it and is skipped.
    // "/a/b/../c" gives a, b, then drops b and adds c: "/a/c".
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QByteArray& s = segments.at(i);
        const bool last = i == segments.size() - 1;
        if (s == ".") {
            // A dot segment at the end names a directory, so an empty segment keeps the closing
            // slash: "/a/b/.." becomes "/a/".
            if (last)
                out.append(QByteArray());
        } else if (s == "..") {
            // At the root there is nothing to climb out of, and the extra ".." is dropped.
            if (!out.isEmpty())
                out.removeLast();
            if (last)
                out.append(QByteArray());
        } else {
            out.append(s);
        }
    }
    QByteArray result;
    for (const QByteArray& s : out)
        result += '/' + s;
    if (result.isEmpty())
        result = "/";
    return result + target.mid(end);
}

} // namespace

// A '%' passes unchanged, so existing escapes survive and encoding a target twice gives the same
// bytes. The byte 0xC3 becomes "%C3": its high four bits, 12, pick 'C' and its low four pick '3'.
QByteArray encodeTargetBytes(const QByteArray& bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray HttpAddress::hostField() const
{
    if (port == defaultPort())
        return host;
    return host + ':' + QByteArray::number(port);
}

QByteArray HttpAddress::bracketedSuggestion() const { return schemeText().toLatin1() + "://[" + host + ']' + target; }

HttpAddress HttpAddress::parse(const QByteArray& url)
{
    HttpAddress a;
    QByteArray rest = url;
    if (startsWithText(rest, "https://")) {
        a.tls = true;
        rest.remove(0, 8);
    } else if (startsWithText(rest, "http://")) {
        rest.remove(0, 7);
    }
    // Set once the scheme is known. It stands when no port follows, and also for "host:" with
    // nothing after the colon.
    a.port = a.defaultPort();

    qsizetype authorityEnd = rest.size();
    for (const char stop : {'/', '?', '#'}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    // The authority is cut off first, so an '@' or ':' in the path or query is not taken for
    // credentials or a port.
    QByteArray authority = rest.left(authorityEnd);
    const QByteArray after = rest.mid(authorityEnd);
    // A target has to begin with '/': "host?x=1" asks for "/?x=1".
    a.target = encodeTargetBytes(after.startsWith('/') ? after : QByteArray("/") + after);

    // Credentials are never sent, and are no part of the host.
    const qsizetype at = authority.lastIndexOf('@');
    // Cutting at the last '@' removes a password that holds one itself: "u:p@w@host" leaves
    // "host".
    if (at >= 0)
        authority.remove(0, at + 1);

    QByteArray portText;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0) {
            // Without the closing bracket connectHost stays empty, which the last check turns into
            // NoHost.
            a.host = authority;
        } else {
            a.host = authority.left(close + 1);
            // For "[::1]" close is 4, so the three characters from 1 on give "::1", the form
            // without brackets that is connected to.
            a.connectHost = authority.mid(1, close - 1);
            const QByteArray tail = authority.mid(close + 1);
            if (tail.startsWith(':'))
                portText = tail.mid(1);
            else if (!tail.isEmpty())
                a.problem = Problem::BadPort;
        }
    } else if (authority.count(':') > 1) {
        // No name has a colon in it, and "::1" split at its last colon would
        // be a host ":" and a port 1.
        a.host = authority;
        // Filled in so that the last check does not replace this problem with NoHost.
        a.connectHost = authority;
        a.problem = Problem::UnbracketedIpv6;
    } else {
        const qsizetype colon = authority.lastIndexOf(':');
        a.host = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0)
            portText = authority.mid(colon + 1);
        a.connectHost = a.host;
    }

    if (!portText.isEmpty()) {
        // Five digits are enough for 65535 and cannot overflow an int. The digit test refuses
        // signs and blanks that toInt() would accept. Text that fails becomes 0 and so falls out
        // of range with "0" and "70000".
        bool ok = portText.size() <= 5;
        for (const char c : portText)
            ok = ok && isAsciiDigit(c);
        const int port = ok ? portText.toInt() : 0;
        if (port < 1 || port > 65535)
            a.problem = Problem::BadPort;
        else
            a.port = static_cast<quint16>(port);
    }

    // A name written in another script is looked up, and named to the
    // server, in the ASCII form the name system knows it by.
    bool ascii = true;
    for (const char c : a.connectHost)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii && !unfitHost(a.connectHost)) {
        // A name that cannot be converted comes back empty and ends as NoHost below.
        a.connectHost = QUrl::toAce(QString::fromUtf8(a.connectHost));
        if (!a.host.startsWith('['))
            a.host = a.connectHost;
    }
    if (a.connectHost.isEmpty() || unfitHost(a.connectHost) || unfitHost(a.host))
        a.problem = Problem::NoHost;
    return a;
}

// An address whose own problem is set may be returned, so the caller checks the result as it would
// after parse(). The recursion ends because each round removes a scheme and its colon.
HttpAddress HttpAddress::resolved(const QByteArray& location, QString& refusedScheme) const
{
    refusedScheme.clear();
    const QByteArray scheme = schemeOf(location);
    if (!scheme.isEmpty()) {
        const QByteArray lower = scheme.toLower();
        if (lower != "http" && lower != "https") {
            refusedScheme = QString::fromLatin1(scheme) + QLatin1Char(':');
            return {};
        }
        // "http:page" names no host: it is relative, as browsers take it.
        if (location.mid(scheme.size() + 1).startsWith("//"))
            return parse(location);
        HttpAddress next = *this;
        next.tls = lower == "https";
        // The current port belongs to the current scheme: "http:page" met on https port 8443 goes
        // to port 80, but "https:page" stays on 8443.
        if (next.tls != tls)
            next.port = next.defaultPort();
        return next.resolved(location.mid(scheme.size() + 1), refusedScheme);
    }
    if (location.startsWith("//"))
        return parse((tls ? QByteArray("https:") : QByteArray("http:")) + location);

    HttpAddress next = *this;
    if (location.startsWith('/')) {
        next.target = removeDotSegments(encodeTargetBytes(location));
        return next;
    }
    // The query is cut off first, so a slash inside it cannot be mistaken for a directory:
    // "/a/b?p=/x" has the directory "/a/".
    const QByteArray path = target.left(pathEnd(target));
    if (location.isEmpty()) {
        next.target = target;
    } else if (location.startsWith('?')) {
        // A new query replaces the old one and its fragment: "?n=2" on "/list?n=1" leads to
        // "/list?n=2".
        next.target = path + encodeTargetBytes(location);
    } else if (location.startsWith('#')) {
        // A new fragment replaces the old one but keeps the query.
        const qsizetype hash = target.indexOf('#');
        next.target = (hash < 0 ? target : target.left(hash)) + encodeTargetBytes(location);
    } else {
        const QByteArray dir = path.left(path.lastIndexOf('/') + 1);
        // From "/a/b", "../c" is joined to "/a/../c" and reduced to "/c".
        next.target = removeDotSegments(dir + encodeTargetBytes(location));
    }
    return next;
}

QString urlForTypedAddress(const QString& typed)
{
    qsizetype from = 0;
    qsizetype to = typed.size();
    while (from < to && typed.at(from).unicode() <= 0x20)
        ++from;
    while (to > from && typed.at(to - 1).unicode() <= 0x20)
        --to;
    const QString address = typed.mid(from, to - from);
    if (address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return address;
    return QStringLiteral("http://") + address;
}

} // namespace kx53
