// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The data file of a repeated run: its name, and one record line at a time.
#include <QDateTime>
#include <QString>

namespace kx53 {

constexpr const char* kFixedDataFileName = "./KX53Data.txt";

// Year (at least four digits), month, day, hour, minute and second, each
// with its leading zeros: 14 characters for every year from 1000 to 9999.
QString dateTimeStamp(const QDateTime& local);

// "./KX53Data.txt", or "./KX53d" + the first 12 characters of the stamp + ".txt".
QString dataFileName(bool fixedName, const QString& stamp);

// The data file of a run, open for its records. Each record is handed to the
// operating system whole as it is written, so that a crash loses no
// completed reading and other programs read it while the run goes on; the
// open file holds nothing but its descriptor, for a host that keeps ten
// thousand open.
class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Creates the file anew, empty; false with the system's reason in error.
    bool open(const QString& path, QString& error);
    bool isOpen() const { return m_fd >= 0; }
    const QString& fileName() const { return m_name; }

    // Writes one record ended by CR LF. Throws on failure, with the
    // system's words, and what was written stays whole lines: a record that
    // could not be written whole is taken back.
    void write(const QString& record);
    // Closes the file; throws when that fails.
    void close();

private:
    int m_fd = -1;
    QString m_name;
};

// What became of an earlier data file of the name a run is about to create.
struct EarlierDataFile {
    bool existed = false;
    QString keptAs;  // the name it now has, in the same folder; empty when it could not be kept
    QString problem; // why it could not be kept (the system's words)
};

// A run creates its data file anew. An existing file of that name is first
// renamed to "<name>-<yyyymmddhhmmss of its last change>.txt", with "-2",
// "-3", ... added when that name is taken too: no run ever creates such a
// name, and the stamp sorts the kept files by when their readings ended.
// Never throws: a folder that refuses the rename leaves the file where it is,
// and the caller says that its readings will be overwritten.
EarlierDataFile keepEarlierDataFile(const QString& path);

// The warning of a run that overwrote the readings of an earlier one.
QString earlierReadingsOverwrittenWarning(const QString& path, const QString& problem);

// The message of "Help on Save To File", its lines joined by lone CRs.
QString saveToFileHelp();

} // namespace kx53
