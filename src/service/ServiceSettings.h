// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the service takes from the settings file, read with the window's own
// reader so that a file means the same to both. The service never writes it.
#include <QString>
#include <QStringList>

#include <cstdint>

namespace kx53 {

struct ServiceSettings {
    QString address;  // [IP Settings] ToMonitor
    QString portText; // [IP Settings] Port: reading is switched off unless it is all digits
    std::int32_t timeDiffHours = 0;
    bool timeDiffMissing = false; // none stored: 0 hours is used, as the window does after its notice
    std::uint8_t watchChannel = 1;
    std::int32_t alarmBelow = 58;
    QString trustedCertificate; // [IP Settings] TrustedCertificate
    QString metricsListen;      // [Metrics] Listen; empty: none
    bool operator==(const ServiceSettings&) const = default;
};

// Reads the file. Returns false, with the reason in `problem`, when it is
// missing or cannot be read: a service has nothing to watch without it.
bool readServiceSettings(const QString& path, ServiceSettings& out, QString& problem);

// One line per value that differs, "AlarmBelow: 58 -> 60".
QStringList settingsChanges(const ServiceSettings& before, const ServiceSettings& after);

} // namespace kx53
