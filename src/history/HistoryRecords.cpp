// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryRecords.h"

#include "interpret/Numbers.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>

namespace kx53 {

namespace {

// Reads folders of text records into a bounded list of readings and gives each token back in its
// recorded spelling where that could be kept. loadHistory() goes through the files by name,
// readHistoryFile() cuts them into lines, parseRecordLine() checks each line, and append() stores
// the reading in a compact form. Appended points are in no promised order until sort() has run;
// add() and usualSpacingMs() need that order. Once the list has been trimmed for room, m_cutoffMs
// turns away readings from before the oldest one kept.
constexpr std::uint8_t kCommaFormat = 0x10;
// A format byte holds the number of decimals in its low four bits and the flags above them:
// "51,20" is 0x12, two decimals with a comma. This flag says that no fixed format gives the token
// back.
constexpr std::uint8_t kNoFixedFormat = 0x80;
// Must stay within the four bits that formatted() masks out with 0x0F, or the count would run into
// the comma flag.
constexpr int kMaxDecimals = 14;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One to `maxDigits` digits at p, then `separator` (none when 0).
bool readNumber(const char*& p, const char* end, int maxDigits, char separator, int& value)
{
    value = 0;
    int digits = 0;
    while (p < end && isDigit(*p)) {
        // Checked before the digit is added, so with a limit of five the value never passes 99999
        // and cannot overflow.
        if (++digits > maxDigits)
            return false;
        value = value * 10 + (*p - '0');
        ++p;
    }
    if (digits == 0)
        return false;
    if (separator == 0)
        return true;
    if (p == end || *p != separator)
        return false;
    // The caller's pointer moves past the separator, which lets parseRecordLine() chain the fields
    // in one condition.
    ++p;
    return true;
}

// The usual token, a sign, digits and decimals, read at once; anything else,
// a long token included, by the page's own number rule, with either
// separator. A page may write its figures with any number of zeros: the
// record keeps them, and so does the history.
std::optional<float> tokenValue(QByteArrayView token)
{
    if (token.isEmpty())
        return std::nullopt;
    constexpr qsizetype kPlainLength = 64;
    char plain[kPlainLength];
    qsizetype n = 0;
    bool separator = false;
    bool simple = token.size() <= kPlainLength;
    for (qsizetype i = 0; i < token.size() && simple; ++i) {
        const char c = token[i];
        if (isDigit(c))
            plain[n++] = c;
        else if (c == '-' && i == 0)
            plain[n++] = c;
        else if ((c == '.' || c == ',') && !separator) {
            separator = true;
            plain[n++] = '.';
        } else
            simple = false;
    }
    // Tokens such as "5." or ".5" are left to numberToken(). The last character is tested first:
    // for a lone "-" that ends the test before plain[1], which was never written, is read.
    if (simple && n > 0 && isDigit(plain[n - 1]) && isDigit(plain[token[0] == '-' ? 1 : 0])) {
        float value = 0.0f;
        // from_chars ignores the locale and knows only the point, which is why a comma was copied
        // as one above. A number out of a float's range reports an error and goes on to
        // numberToken().
        const auto [end, error] = std::from_chars(plain, plain + n, value);
        if (error == std::errc() && end == plain + n)
            return value;
    }
    const QString text = QString::fromLatin1(token);
    if (auto v = numberToken(text, u"."))
        return v;
    return numberToken(text, u",");
}

// The format that gives the token back from its value, if a fixed one does.
std::optional<std::uint8_t> fixedFormat(QByteArrayView token, float value)
{
    // indexOf() gives -1 for a separator that is absent, so the larger result is the one present.
    // In "51,20" it is 2, which leaves 5 - 2 - 1 = 2 decimals.
    const qsizetype dot = std::max(token.indexOf('.'), token.indexOf(','));
    const int decimals = dot < 0 ? 0 : int(token.size() - dot - 1);
    if (decimals > kMaxDecimals)
        return std::nullopt;
    // Enough for the longest result: a sign, 39 digits for the largest float, a point and 14
    // decimals make 55 characters.
    char buffer[80];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc())
        return std::nullopt;
    std::uint8_t format = std::uint8_t(decimals);
    if (dot >= 0 && token[dot] == ',') {
        format |= kCommaFormat;
        for (char* c = buffer; c != end; ++c)
            if (*c == '.')
                *c = ',';
    }
    // The comparison of the bytes decides, not the value: "051.2" comes back as "51.2" and so has
    // no fixed format, and neither has a token with more digits than a float can reproduce.
    if (QByteArrayView(buffer, end - buffer) != token)
        return std::nullopt;
    return format;
}

// Without a fixed format the shortest text that reads back as the same float is written, so the
// value survives even where the spelling does not: "051.2" becomes "51.2".
QByteArray formatted(float value, std::uint8_t format)
{
    char buffer[80];
    std::to_chars_result r;
    if (format & kNoFixedFormat)
        r = std::to_chars(buffer, buffer + sizeof buffer, value);
    else
        r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, format & 0x0F);
    QByteArray text(buffer, r.ptr - buffer);
    if (format & kCommaFormat)
        text.replace('.', ',');
    return text;
}

// Format and text are left out on purpose of the comparison: "51.2" and "51.20" at the same second
// are one reading.
bool sameReading(const HistoryPoint& a, const HistoryPoint& b)
{
    return a.ms == b.ms && a.tture1 == b.tture1 && a.tture2 == b.tture2;
}

// By time, and readings of the same time by value, so that repeats lie together.
bool earlier(const HistoryPoint& a, const HistoryPoint& b)
{
    if (a.ms != b.ms)
        return a.ms < b.ms;
    if (a.tture1 != b.tture1)
        return a.tture1 < b.tture1;
    return a.tture2 < b.tture2;
}

} // namespace

// Counts the written date and time as if in UTC, with no time zone or daylight saving applied: 1
// o'clock on the second day of 1970 gives (86400 + 3600) * 1000 = 90,000,000. The date must be
// valid; parseRecordLine() checks it first.
std::int64_t recordMs(int year, int month, int day, int hour, int minute, int second)
{
    const std::int64_t days = QDate(year, month, day).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    return (days * 86400 + hour * 3600 + minute * 60 + second) * 1000;
}

std::optional<RecordLine> parseRecordLine(QByteArrayView line)
{
    if (line.size() > kRecordLineLimit)
        return std::nullopt;
    const char* p = line.data();
    const char* const end = p + line.size();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The fields are written as held, 16 bits: up to five digits each.
    if (!readNumber(p, end, 5, '/', year) || !readNumber(p, end, 5, '/', month) || !readNumber(p, end, 5, ' ', day)
        || !readNumber(p, end, 5, ':', hour) || !readNumber(p, end, 5, ':', minute)
        || !readNumber(p, end, 5, ' ', second))
        return std::nullopt;
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const char* blank = std::find(p, end, ' ');
    if (blank == end)
        return std::nullopt;
    RecordLine r;
    // Both tokens are views into the caller's line, so the record must be used before that buffer
    // changes.
    r.token1 = QByteArrayView(p, blank - p);
    r.token2 = QByteArrayView(blank + 1, end - blank - 1);
    // Exactly one blank may stand between the two tokens; a further field or a trailing blank
    // rejects the line.
    if (r.token2.contains(' '))
        return std::nullopt;
    const auto t1 = tokenValue(r.token1);
    const auto t2 = tokenValue(r.token2);
    if (!t1 || !t2)
        return std::nullopt;
    r.ms = recordMs(year, month, day, hour, minute, second);
    r.tture1 = *t1;
    r.tture2 = *t2;
    return r;
}

HistoryRecords::HistoryRecords(const HistoryLimits& limits) : m_limits(limits) {}

HistoryPoint HistoryRecords::pointFor(const RecordLine& record)
{
    HistoryPoint point;
    point.ms = record.ms;
    point.tture1 = record.tture1;
    point.tture2 = record.tture2;
    const auto f1 = fixedFormat(record.token1, record.tture1);
    const auto f2 = fixedFormat(record.token2, record.tture2);
    point.format1 = f1.value_or(kNoFixedFormat);
    point.format2 = f2.value_or(kNoFixedFormat);
    const std::size_t bytes = std::size_t(record.token1.size() + 1 + record.token2.size());
    // One token without a fixed format is enough to keep the text of both. When either limit is
    // reached the reading itself is still kept, and recordedToken() falls back to the shortest
    // spelling.
    if ((!f1 || !f2) && m_texts.size() < m_limits.maxTexts && m_textBytes + bytes <= m_limits.maxTextBytes) {
        // The point holds an index, not the bytes, so the texts must keep their places while
        // points are sorted or erased.
        point.text = std::uint32_t(m_texts.size());
        m_texts.push_back(record.token1.toByteArray() + ' ' + record.token2.toByteArray());
        m_textBytes += bytes;
    }
    return point;
}

// Takes readings in whatever order they come and does not look for repeats; sort() settles both
// afterwards.
void HistoryRecords::append(const RecordLine& record)
{
    if (record.ms < m_cutoffMs) {
        ++m_droppedOld;
        return;
    }
    if (m_points.size() >= m_limits.maxPoints)
        makeRoom();
    m_points.push_back(pointFor(record));
}

// Keeps the newest three quarters; whatever comes later from before them is
// left out as well, so the readings held are always the newest ones seen.
void HistoryRecords::makeRoom()
{
    // The oldest readings must be at the front and the repeats gone before anything is counted or
    // dropped.
    sort();
    // With a limit of 1000, fewer than 750 points left after sorting means nothing is dropped.
    // With all 1000 left, 250 go and the time of the point at index 250 becomes the cutoff.
    if (m_points.size() < m_limits.maxPoints - m_limits.maxPoints / 4)
        return; // the repeats were enough
    const std::size_t drop = std::max<std::size_t>(1, m_points.size() / 4);
    if (drop >= m_points.size()) {
        m_droppedOld += std::int64_t(m_points.size());
        m_points.clear();
        return;
    }
    // Read before the erase, which shifts the indices.
    m_cutoffMs = m_points[drop].ms;
    m_droppedOld += std::int64_t(drop);
    m_points.erase(m_points.begin(), m_points.begin() + std::ptrdiff_t(drop));
}

void HistoryRecords::sort()
{
    // In place: a merge sort's buffer would double the memory of a large history.
    if (!std::is_sorted(m_points.begin(), m_points.end(), earlier))
        std::sort(m_points.begin(), m_points.end(), earlier);
    // unique() compares neighbours only, so it depends on the order made just above.
    m_points.erase(std::unique(m_points.begin(), m_points.end(), sameReading), m_points.end());
}

// Needs the points in time order and keeps them so. False means the reading was not taken: it is
// older than the cutoff or already held.
bool HistoryRecords::add(const RecordLine& record)
{
    if (record.ms < m_cutoffMs)
        return false;
    // Finds the first later point, so a reading goes behind those of the same time, and the loop
    // below need only walk back over these to find a repeat.
    auto at = std::upper_bound(m_points.begin(), m_points.end(), record.ms,
                               [](std::int64_t ms, const HistoryPoint& p) { return ms < p.ms; });
    const HistoryPoint point = pointFor(record);
    for (auto same = at; same != m_points.begin() && (same - 1)->ms == record.ms; --same)
        if (sameReading(*(same - 1), point))
            return false;
    if (m_points.size() >= m_limits.maxPoints) {
        makeRoom();
        // Making room may have raised the cutoff past this very reading.
        if (record.ms < m_cutoffMs)
            return false;
        // The earlier position no longer holds once points have been sorted and erased.
        at = std::upper_bound(m_points.begin(), m_points.end(), record.ms,
                              [](std::int64_t ms, const HistoryPoint& p) { return ms < p.ms; });
    }
    m_points.insert(at, point);
    return true;
}

QByteArray HistoryRecords::recordedToken(std::size_t index, int sensor) const
{
    const HistoryPoint& p = m_points.at(index);
    // UINT32_MAX marks a point without a kept text. A kept text has a single blank, the one
    // between its tokens, so the first one found splits it.
    if (p.text != UINT32_MAX) {
        const QByteArray& both = m_texts[p.text];
        const qsizetype blank = both.indexOf(' ');
        return sensor == 1 ? both.left(blank) : both.mid(blank + 1);
    }
    return sensor == 1 ? formatted(p.tture1, p.format1) : formatted(p.tture2, p.format2);
}

// The median of the spacings, so that a long gap does not distort it: one minute, one minute and
// one hour give one minute. With an even number of spacings it is the upper of the middle two.
std::int64_t HistoryRecords::usualSpacingMs() const
{
    if (m_points.size() < 2)
        return 0;
    // A sample of at most 20,001 spacings tells the usual one as well as all of them.
    const std::size_t steps = m_points.size() - 1;
    const std::size_t stride = std::max<std::size_t>(1, steps / 20000);
    std::vector<std::int64_t> spacings;
    spacings.reserve(steps / stride + 1);
    for (std::size_t i = 0; i < steps; i += stride)
        spacings.push_back(m_points[i + 1].ms - m_points[i].ms);
    auto middle = spacings.begin() + std::ptrdiff_t(spacings.size() / 2);
    std::nth_element(spacings.begin(), middle, spacings.end());
    return *middle;
}

// Accepts "KX53Data" or "KX53d" with twelve digits, then optionally a dash with fourteen digits,
// and after these optionally a dash with a further number. The whole name must match, in this
// case.
bool isHistoryFileName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^KX53(Data|d\d{12})(-\d{14}(-\d+)?)?\.txt$)"));
    return pattern.match(name).hasMatch();
}

QStringList historyFileNames(const QString& folder)
{
    QStringList names;
    // The wildcard is a coarse first pass that ignores case; isHistoryFileName() decides.
    const QStringList candidates = QDir(folder).entryList({QStringLiteral("KX53*.txt")}, QDir::Files, QDir::Name);
    for (const QString& name : candidates)
        if (isHistoryFileName(name))
            names.append(name);
    names.sort(Qt::CaseSensitive); // the same order in every locale
    return names;
}

// Adds to what load already holds, so one load gathers several files. A file that cannot be opened
// is listed with its error and does not stop the others.
void readHistoryFile(const QString& path, HistoryLoad& load, const std::atomic<bool>* cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        load.unreadable.append(QStringLiteral("%1 (%2)").arg(QFileInfo(path).fileName(), file.errorString()));
        return;
    }
    load.files.append(QFileInfo(path).fileName());
    constexpr qint64 kBlock = 1 << 20;
    QByteArray block(kBlock, Qt::Uninitialized);
    QByteArray carry;        // the start of a line the last block cut
    bool inLongLine = false; // skipping to the end of a line too long to be a record
    auto takeLine = [&load](QByteArrayView line) {
        if (line.endsWith('\r'))
            line.chop(1);
        ++load.lines;
        if (const auto record = parseRecordLine(line))
            load.records.append(*record);
        else
            ++load.skipped;
    };
    for (;;) {
        // Looked at once per block. What was read up to then stays in load, not yet sorted.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            load.cancelled = true;
            return;
        }
        const qint64 got = file.read(block.data(), kBlock);
        if (got <= 0)
            break;
        QByteArrayView rest(block.constData(), got);
        for (;;) {
            const qsizetype newline = rest.indexOf('\n');
            if (newline < 0) {
                if (!inLongLine) {
                    carry.append(rest);
                    // The one extra byte leaves room for a '\r' that takeLine() removes. Beyond it
                    // the text is let go, so a file without line ends cannot fill the memory.
                    if (carry.size() > kRecordLineLimit + 1) {
                        carry.clear();
                        inLongLine = true;
                    }
                }
                break;
            }
            const QByteArrayView piece = rest.first(newline);
            // A line given up as too long is counted here, once, when its end is found.
            if (inLongLine) {
                ++load.lines;
                ++load.skipped;
                inLongLine = false;
            } else if (!carry.isEmpty()) {
                carry.append(piece);
                if (carry.size() > kRecordLineLimit + 1) {
                    ++load.lines;
                    ++load.skipped;
                } else {
                    takeLine(carry);
                }
                // Cleared after takeLine(), because the parsed tokens point into this buffer until
                // append() has stored them.
                carry.clear();
            } else {
                takeLine(piece);
            }
            rest = rest.sliced(newline + 1);
        }
    }
    // A last line without a newline is counted as skipped and never parsed: cut short, "51.2"
    // could read as a valid "5".
    if (inLongLine || !carry.isEmpty()) {
        ++load.lines;
        ++load.skipped;
    }
}

HistoryLoad loadHistory(const QString& folder, const HistoryLimits& limits, const std::atomic<bool>* cancel)
{
    HistoryLoad load{HistoryRecords(limits), {}, {}, 0, 0, false};
    const QDir dir(folder);
    for (const QString& name : historyFileNames(folder)) {
        readHistoryFile(dir.filePath(name), load, cancel);
        // Returns before the sort, so the records of a cancelled load may be out of order and hold
        // repeats.
        if (load.cancelled)
            return load;
    }
    load.records.sort();
    return load;
}

} // namespace kx53
