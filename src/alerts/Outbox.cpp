// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/Outbox.h"

#include "alerts/AlertJson.h"
#include "core/Failure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace kx53 {

namespace {

// Keeps each waiting message and each held event as a JSON file of its own, with what sorting and
// counting need packed into the file name. list() works from the names alone and read() opens a
// single file when its content is wanted. add() and hold() build the JSON and share write(), which
// numbers, names and stores it. The numbers come from m_next, which list() raises past those it
// finds, so write() lists first if that has not happened yet. The open conditions and the
// maintenance text live in two extra files that are replaced whole.
constexpr char kOpenFile[] = "open.json";
// Without a .json ending this file is not matched by the filter in list(). open.json is matched,
// and is skipped there because its name does not split into six parts.
constexpr char kMaintenanceFile[] = "maintenance";
// No message of ours is near this; a larger file is not one.
constexpr qint64 kLargestMessage = 1024 * 1024;

// QSaveFile writes to a temporary file that commit() renames over path, so after a failure at any
// of the three steps the old content is still there.
void writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Failure(QStringLiteral("The alert outbox cannot keep a message: %1: %2").arg(path, file.errorString()));
}

// A file that cannot be opened reads as empty, and the callers take that as nothing kept.
QByteArray readSmall(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(kLargestMessage);
}

// When known comes back false the returned kind is only a filler; read() accepts it for a held
// event, whose JSON has no channel.
ChannelKind kindNamed(const QString& name, bool& known)
{
    known = true;
    for (ChannelKind k :
         {ChannelKind::Email, ChannelKind::Webhook, ChannelKind::Alertmanager, ChannelKind::Command, ChannelKind::Mqtt})
        if (channelKindName(k) == name)
            return k;
    known = false;
    return ChannelKind::Webhook;
}

} // namespace

// Hex digits contain no '-', so a lane cannot disturb the splitting of file names in list().
QString laneOf(const QString& targetKey)
{
    return QString::fromLatin1(QCryptographicHash::hash(targetKey.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
}

// Resolved is 'e' because 'r' already stands for a reminder.
char stateLetter(AlertEvent::State state)
{
    switch (state) {
    case AlertEvent::State::Firing: return 'f';
    case AlertEvent::State::Reminder: return 'r';
    case AlertEvent::State::Resolved: return 'e';
    case AlertEvent::State::Acknowledged: return 'a';
    }
    return 'f';
}

Outbox::Outbox(const QString& folder)
    : m_path(QDir(folder.isEmpty() ? QStringLiteral(".") : folder).filePath(QLatin1String(kOutboxFolderName)))
{
}

void Outbox::ensureFolder()
{
    if (!QDir().mkpath(m_path))
        throw Failure(QStringLiteral("The alert outbox %1 cannot be made").arg(m_path));
}

// m-<number>-<created ms>-<lane>-<state>-<bytes>.json, h-<number>-<created ms>-<why>-<state>-<bytes>.json
QList<OutboxEntry> Outbox::list()
{
    QList<OutboxEntry> entries;
    // Within one kind, name order is number order because write() pads the number: 000000000009
    // sorts before 000000000010, while a bare 10 would sort before 9.
    const QStringList names = QDir(m_path).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        // m-000000000007-1700000000000-1a2b3c4d-f-812.json loses its ending and gives m, the
        // number, the time, the lane, f and 812.
        const QStringList p = name.chopped(5).split(u'-');
        if (p.size() != 6 || (p[0] != QLatin1String("m") && p[0] != QLatin1String("h")) || p[4].size() != 1)
            continue;
        OutboxEntry e;
        bool ok1 = false, ok2 = false, ok3 = false;
        e.number = p[1].toULongLong(&ok1);
        e.createdMs = p[2].toLongLong(&ok2);
        e.bytes = p[5].toLongLong(&ok3);
        if (!ok1 || !ok2 || !ok3)
            continue;
        if (p[0] == QLatin1String("m"))
            e.lane = p[3];
        else
            e.hold = p[3].isEmpty() ? 'q' : p[3][0].toLatin1();
        e.state = p[4][0].toLatin1();
        e.fileName = name;
        entries.append(e);
        // With 41 as the highest number found, the next file gets 42. m_next does not go back when
        // files are removed.
        m_next = std::max(m_next, e.number + 1);
    }
    m_listed = true;
    return entries;
}

OutboxEntry Outbox::write(const QByteArray& bytes, const QString& lane, char hold, char state, qint64 createdMs)
{
    if (!m_listed)
        list();
    ensureFolder();
    OutboxEntry e;
    // The number is spent even if the write below throws; a gap is harmless, since only the order
    // matters.
    e.number = m_next++;
    e.createdMs = createdMs;
    e.lane = lane;
    e.hold = hold;
    e.state = state;
    e.bytes = bytes.size();
    // The parts must stay as list() reads them: a '-' inside lane would make a seventh part and
    // the file would be skipped.
    e.fileName = QStringLiteral("%1-%2-%3-%4-%5-%6.json")
                     .arg(QChar(hold ? u'h' : u'm'))
                     .arg(e.number, 12, 10, QLatin1Char('0'))
                     .arg(createdMs, 13, 10, QLatin1Char('0'))
                     .arg(hold ? QString(QLatin1Char(hold)) : lane)
                     .arg(QLatin1Char(state))
                     .arg(e.bytes);
    writeWhole(QDir(m_path).filePath(e.fileName), bytes);
    return e;
}

OutboxEntry Outbox::add(const OutboxMessage& m, const QString& lane)
{
    QJsonObject o;
    o.insert(QStringLiteral("channel"), channelKindName(m.kind));
    o.insert(QStringLiteral("target"), m.address);
    o.insert(QStringLiteral("created"), isoWithOffset(m.created));
    o.insert(QStringLiteral("event"), eventJson(m.event));
    return write(QJsonDocument(o).toJson(QJsonDocument::Compact), lane, 0, stateLetter(m.event.state),
                 m.created.toMSecsSinceEpoch());
}

OutboxEntry Outbox::hold(const AlertEvent& event, char why, const QDateTime& created)
{
    QJsonObject o;
    o.insert(QStringLiteral("held"), QString(QLatin1Char(why)));
    o.insert(QStringLiteral("created"), isoWithOffset(created));
    o.insert(QStringLiteral("event"), eventJson(event));
    return write(QJsonDocument(o).toJson(QJsonDocument::Compact), {}, why, stateLetter(event.state),
                 created.toMSecsSinceEpoch());
}

std::optional<OutboxMessage> Outbox::read(const OutboxEntry& entry) const
{
    const QJsonObject o = QJsonDocument::fromJson(readSmall(QDir(m_path).filePath(entry.fileName))).object();
    const std::optional<AlertEvent> event = eventFromJson(o.value(QStringLiteral("event")).toObject());
    if (!event)
        return std::nullopt;
    OutboxMessage m;
    bool known = true;
    m.kind = kindNamed(o.value(QStringLiteral("channel")).toString(), known);
    // A message needs a channel that is known, or it cannot be delivered. A held event passes with
    // the filler kind and an empty address.
    if (!entry.hold && !known)
        return std::nullopt;
    m.address = o.value(QStringLiteral("target")).toString();
    m.event = *event;
    // The time comes from the file name, so it agrees with the entry; the "created" text in the
    // JSON is not read back.
    m.created = QDateTime::fromMSecsSinceEpoch(entry.createdMs);
    return m;
}

void Outbox::remove(const OutboxEntry& entry) { QFile::remove(QDir(m_path).filePath(entry.fileName)); }

QList<AlertEvent> Outbox::openConditions() const
{
    QList<AlertEvent> events;
    const QJsonArray a = QJsonDocument::fromJson(readSmall(QDir(m_path).filePath(QLatin1String(kOpenFile)))).array();
    // An element that is not an event is left out and the others are kept.
    for (const QJsonValue& v : a)
        if (const auto e = eventFromJson(v.toObject()))
            events.append(*e);
    return events;
}

void Outbox::saveOpenConditions(const QList<AlertEvent>& events)
{
    ensureFolder();
    QJsonArray a;
    for (const AlertEvent& e : events)
        a.append(eventJson(e));
    writeWhole(QDir(m_path).filePath(QLatin1String(kOpenFile)), QJsonDocument(a).toJson(QJsonDocument::Compact));
}

QString Outbox::maintenanceBegun() const
{
    return QString::fromUtf8(readSmall(QDir(m_path).filePath(QLatin1String(kMaintenanceFile)))).trimmed();
}

void Outbox::setMaintenanceBegun(const QString& text)
{
    const QString path = QDir(m_path).filePath(QLatin1String(kMaintenanceFile));
    // No file means no maintenance, which maintenanceBegun() returns as an empty text.
    if (text.isEmpty()) {
        QFile::remove(path);
        return;
    }
    ensureFolder();
    writeWhole(path, text.toUtf8());
}

} // namespace kx53
