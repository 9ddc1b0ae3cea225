// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The data file of a repeated run: its name, and one record line at a time.
#include <QDateTime>
#include <QString>

class QFile;

namespace kx53 {

constexpr const char* kFixedDataFileName = "./KX53Data.txt";

// Year (at least four digits), month, day, hour, minute and second, each
// with its leading zeros: 14 characters for every year from 1000 to 9999.
QString dateTimeStamp(const QDateTime& local);

// "./KX53Data.txt", or "./KX53d" + the first 12 characters of the stamp + ".txt".
QString dataFileName(bool fixedName, const QString& stamp);

// Writes one record ended by CR LF and hands it to the operating system at
// once, so that a crash loses no completed reading. Throws on failure.
void writeRecord(QFile& file, const QString& record);

// Closes the file; throws when its last records could not be written.
void closeRecords(QFile& file);

// The message of "Help on Save To File", its lines joined by lone CRs.
QString saveToFileHelp();

} // namespace kx53
