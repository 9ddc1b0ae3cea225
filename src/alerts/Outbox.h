// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alert outbox: a folder beside the settings file (KX53outbox/) with one
// small JSON file per message and target, written whole (QSaveFile, synced)
// before the first try and removed once delivered, so that what is not yet
// delivered survives a crash, a kill and a reboot. A file's name says all
// that ordering and bounding need (its number, its age, its target, its
// state, its size), so that a start with thousands waiting lists the folder
// and reads no file until it is sent.
//
// Beside the messages: the events held by quiet hours or a maintenance
// (read again when the hold ends), the conditions that are open (fired, not
// yet over; open.json) and the maintenance that began (maintenance).
#include "alerts/AlertChannels.h"
#include "alerts/AlertEvent.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kx53 {

inline constexpr char kOutboxFolderName[] = "KX53outbox";

struct OutboxEntry {
    quint64 number = 0;   // in the order written
    qint64 createdMs = 0; // ms since the epoch
    QString lane;         // the target's key, hashed (laneOf); empty for a held event
    char hold = 0;        // a held event: 'q' quiet hours, 'm' maintenance; 0 a message
    char state = 'f';     // f(iring), r(eminder), e(nded), a(cknowledged)
    qint64 bytes = 0;
    QString fileName;
    bool operator==(const OutboxEntry&) const = default;
};

struct OutboxMessage {
    ChannelKind kind = ChannelKind::Webhook;
    QString address;
    AlertEvent event;
    QDateTime created;
};

// Eight hex digits of a target's key.
QString laneOf(const QString& targetKey);
char stateLetter(AlertEvent::State state);

class Outbox {
public:
    // The outbox folder in folder; made when the first message is written.
    explicit Outbox(const QString& folder);
    QString path() const { return m_path; }

    // What the folder holds, in the order written, from the names alone.
    QList<OutboxEntry> list();
    // Writes a message whole and returns its entry. Throws kx53::Failure
    // when the folder or the disk refuses it.
    OutboxEntry add(const OutboxMessage& message, const QString& lane);
    OutboxEntry hold(const AlertEvent& event, char why, const QDateTime& created);
    // None when the file is gone or is not a message (it is then useless).
    std::optional<OutboxMessage> read(const OutboxEntry& entry) const;
    void remove(const OutboxEntry& entry);

    QList<AlertEvent> openConditions() const;
    void saveOpenConditions(const QList<AlertEvent>& events);
    // The maintenance whose end has not been told yet: its text; empty: none.
    QString maintenanceBegun() const;
    void setMaintenanceBegun(const QString& text);

private:
    OutboxEntry write(const QByteArray& bytes, const QString& lane, char hold, char state, qint64 createdMs);
    void ensureFolder();

    QString m_path;
    quint64 m_next = 1;
    bool m_listed = false;
};

} // namespace kx53
