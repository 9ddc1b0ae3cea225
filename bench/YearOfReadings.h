// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A year of readings every 2 minutes (262,800 lines) as a Watcher leaves it:
// one data file per run, here five runs of about ten weeks each, with a cold
// night every few days, written into a folder for the history to read.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

#include <cmath>

namespace kx53::bench {

inline constexpr int kYearLines = 262'800;

// Writes the files; returns false when one cannot be written.
inline bool writeYearOfReadings(const QString& folder, int lines = kYearLines, int files = 5)
{
    const QDateTime start(QDate(2025, 12, 16), QTime(0, 0), Qt::UTC);
    const int perFile = (lines + files - 1) / files;
    for (int f = 0; f < files; ++f) {
        const QDateTime first = start.addSecs(qint64(f) * perFile * 120);
        QFile out(
            QDir(folder).filePath(QStringLiteral("KX53d%1.txt").arg(first.toString(QStringLiteral("yyyyMMddHHmm")))));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QByteArray text;
        text.reserve(perFile * 32);
        for (int i = f * perFile; i < std::min(lines, (f + 1) * perFile); ++i) {
            const QDateTime t = start.addSecs(qint64(i) * 120);
            const double day = i / 720.0;
            const double t1 = 55.0 + 12.0 * std::sin(day / 365.0 * 6.2832) + 6.0 * std::sin(day * 6.2832)
                - (int(day) % 5 == 0 && std::fmod(day, 1.0) < 0.25 ? 9.0 : 0.0);
            text += t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1() + ' ' + QByteArray::number(t1, 'f', 1)
                + ' ' + QByteArray::number(t1 - 3.5, 'f', 1) + "\r\n";
        }
        if (out.write(text) != text.size())
            return false;
    }
    return true;
}

} // namespace kx53::bench
