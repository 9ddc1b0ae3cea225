// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/MqttSetup.h"

#include "alerts/AlertChannels.h"
#include "core/RemoteText.h"
#include "settings/SettingsKeys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace kx53 {

namespace {

// Turns the written [Alerts] Mqtt* values into an MqttSetup, or into no setup and the warnings
// that say why. planMqtt takes the address first and gives up at once if it is bad, as the port
// and the TLS checks build on it; the later values are checked one after another, so one pass can
// report several problems before the verdict at the end. Password and key files are read here, but
// no connection is made. mqttName works apart from this: planMqtt leaves an empty topic empty.
QString inFolder(const QString& folder, const QString& name)
{
    return QDir::isAbsolutePath(name) || folder.isEmpty() ? name : QDir(folder).filePath(name);
}

// Cuts before it quotes, so a long value brings at most its first 80 characters into a warning.
QString shown(const QString& text) { return u'"' + quoteRemote(text.left(80)) + u'"'; }

// Why text is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; empty when it is.
QString addressProblem(const QString& text, QUrl& url)
{
    // Runs before the parse: a text refused here leaves url unset, so planMqtt finds it invalid
    // and shows only the first 12 characters.
    for (QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("holds a blank or a control character");
    // StrictMode refuses a malformed address instead of mending it as QUrl's tolerant mode would.
    url = QUrl(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")))
        return QStringLiteral("is not an MQTT address (mqtt://HOST[:PORT] or mqtts://HOST[:PORT])");
    if (url.host().isEmpty())
        return QStringLiteral("names no host");
    if (!url.userInfo().isEmpty())
        return QStringLiteral("holds a login (give MqttUser and MqttPasswordFile instead)");
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return QStringLiteral("has more than a host and a port (the topic goes in MqttTopic)");
    return {};
}

} // namespace

// Goes by UTF-16 units, so the limit counts those, and a character beyond U+FFFF is refused
// through its surrogates. planMqtt holds the topic and the discovery prefix to the same rules,
// having cut trailing slashes first.
QString mqttTopicProblem(const QString& topic)
{
    if (topic.isEmpty())
        return QStringLiteral("is empty");
    if (topic.size() > kMqttTopicLimit)
        return QStringLiteral("is longer than %1 characters").arg(kMqttTopicLimit);
    for (QChar c : topic) {
        if (c == u'+' || c == u'#')
            return QStringLiteral("holds a wildcard (+ or #)");
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0) || c.category() == QChar::Other_Format
            || c.isSurrogate())
            return QStringLiteral("holds a control character");
    }
    // The broker's own topics begin with $; a client's publication there is refused.
    if (topic.startsWith(u'$'))
        return QStringLiteral("begins with $, which the broker keeps for itself");
    return {};
}

// "Site_1" comes back as it is; "Site 1" becomes "Site_1_" and eight hex digits. An empty name
// counts as changed and starts with "site", so the result is never empty.
QString mqttName(const QString& siteName)
{
    QString name;
    bool changed = siteName.isEmpty();
    for (QChar c : siteName.left(64)) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
            || u == u'_';
        name += plain ? c : QChar(u'_');
        changed = changed || !plain;
    }
    changed = changed || siteName.size() > 64;
    if (!changed)
        return name;
    // Hashes the whole name, not the 64 characters kept, so that long names which differ only at
    // their end still get different input here.
    const QByteArray hash = QCryptographicHash::hash(siteName.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    return (name.isEmpty() ? QStringLiteral("site") : name) + u'_' + QString::fromLatin1(hash);
}

std::optional<MqttSetup> planMqtt(const AlertSettings& s, const QString& folder, QStringList& warnings)
{
    if (s.mqtt.isEmpty())
        return std::nullopt;
    const QString off = QStringLiteral("MQTT is off");
    // Cleared instead of returning, so that the values after a bad one are still checked and
    // warned about.
    bool usable = true;
    const auto warn = [&warnings](Setting key, const QString& value, const QString& why, const QString& then) {
        // One arg() call with all four texts fills the places in a single pass: a "%1" inside the
        // user's value is not taken for a place to fill.
        warnings.append(QStringLiteral("Warning: [Alerts]: %1=%2 %3; %4")
                            .arg(QLatin1String(settingKey(key).key), value, why, then));
    };
    const auto keyName = [](Setting key) { return QLatin1String(settingKey(key).key); };

    MqttSetup m;
    m.url = s.mqtt;
    QUrl url;
    if (const QString why = addressProblem(s.mqtt, url); !why.isEmpty()) {
        // What may follow the host is not shown: it may be a login.
        warn(Setting::AlertMqtt, shown(url.isValid() && !url.host().isEmpty() ? shownUrl(s.mqtt) : s.mqtt.left(12)),
             why, off);
        return std::nullopt;
    }
    m.tls = url.scheme().toLower() == QLatin1String("mqtts");
    m.host = url.host();
    // A missing port becomes 8883 for mqtts and 1883 for mqtt; a written port 0 is kept and
    // refused by the check below.
    m.port = url.port(m.tls ? kMqttsPort : kMqttPort);
    if (m.port <= 0 || m.port > 65535) {
        warn(Setting::AlertMqtt, shown(s.mqtt), QStringLiteral("has no usable port"), off);
        return std::nullopt;
    }

    if (!s.mqttTopic.isEmpty()) {
        QString topic = s.mqttTopic;
        // "home/kx//" becomes "home/kx", so that adding "/state" gives no empty level. A topic of
        // slashes alone ends up empty and is refused, unlike one not given at all.
        while (topic.endsWith(u'/'))
            topic.chop(1);
        if (const QString why = mqttTopicProblem(topic); !why.isEmpty()) {
            warn(Setting::AlertMqttTopic, shown(s.mqttTopic), why, off);
            usable = false;
        }
        m.topic = topic;
    }

    if (!s.mqttPasswordFile.isEmpty() && s.mqttUser.isEmpty()) {
        warnings.append(QStringLiteral("Warning: [Alerts]: %1 needs %2; %3")
                            .arg(keyName(Setting::AlertMqttPasswordFile), keyName(Setting::AlertMqttUser), off));
        usable = false;
    }
    for (QChar c : s.mqttUser)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            warn(Setting::AlertMqttUser, shown(s.mqttUser), QStringLiteral("holds a control character"), off);
            usable = false;
            break;
        }
    m.user = s.mqttUser;
    // Without a user the file is not opened: that case has had its warning above, and a second one
    // about the file would add nothing.
    if (!s.mqttPasswordFile.isEmpty() && !s.mqttUser.isEmpty()) {
        QString problem;
        if (const auto read = readPasswordFile(inFolder(folder, s.mqttPasswordFile), problem))
            m.password = *read;
        else {
            warn(Setting::AlertMqttPasswordFile, shown(s.mqttPasswordFile), problem, off);
            usable = false;
        }
    }

    if (!s.mqttCertificate.isEmpty() || !s.mqttKey.isEmpty()) {
        if (s.mqttCertificate.isEmpty() || s.mqttKey.isEmpty()) {
            warnings.append(QStringLiteral("Warning: [Alerts]: %1 and %2 go together; %3")
                                .arg(keyName(Setting::AlertMqttCertificate), keyName(Setting::AlertMqttKey), off));
            usable = false;
        } else if (!m.tls) {
            warnings.append(QStringLiteral("Warning: [Alerts]: %1 needs an mqtts:// address in %2; %3")
                                .arg(keyName(Setting::AlertMqttCertificate), keyName(Setting::AlertMqtt), off));
            usable = false;
        } else {
            const QFileInfo certificate(inFolder(folder, s.mqttCertificate));
            if (!certificate.isFile() || !certificate.isReadable()) {
                warn(Setting::AlertMqttCertificate, shown(s.mqttCertificate), QStringLiteral("is not a readable file"),
                     off);
                usable = false;
            }
            // The key is a secret as the password is: kept from other users.
            QString problem;
            const QString key = inFolder(folder, s.mqttKey);
            // Read only to check it; the content is dropped and the setup carries the path.
            if (!readPasswordFile(key, problem)) {
                warn(Setting::AlertMqttKey, shown(s.mqttKey), problem, off);
                usable = false;
            }
            // Made absolute, so that a later change of the working directory does not matter to
            // whoever opens them.
            m.certificate = certificate.absoluteFilePath();
            m.key = QFileInfo(key).absoluteFilePath();
        }
    }

    // Not given means the default prefix; "off" in any case of letters means none. A bad prefix
    // leaves m.discovery empty without touching usable, so the state and the events still go out.
    const QString discovery = s.mqttDiscovery.isEmpty() ? QStringLiteral("homeassistant") : s.mqttDiscovery;
    if (discovery.compare(QLatin1String("off"), Qt::CaseInsensitive) != 0) {
        QString prefix = discovery;
        while (prefix.endsWith(u'/'))
            prefix.chop(1);
        if (const QString why = mqttTopicProblem(prefix); !why.isEmpty())
            warn(Setting::AlertMqttDiscovery, shown(s.mqttDiscovery), why, QStringLiteral("no discovery is published"));
        else
            m.discovery = prefix;
    }
    if (!usable)
        return std::nullopt;
    return m;
}

} // namespace kx53
