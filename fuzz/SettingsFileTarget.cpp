// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzInput.h"
#include "FuzzTargets.h"

#include "settings/IniFile.h"
#include "settings/SettingsFile.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace kx53::fuzz {

namespace {

std::string show(const QString& s) { return s.toStdString(); }

std::string show(const WindowGeometry& g)
{
    return std::to_string(g.top) + ',' + std::to_string(g.left) + ',' + std::to_string(g.width) + ','
        + std::to_string(g.height);
}

const QString& settingsPath()
{
    // One scratch folder for the whole run; each input overwrites the file.
    static QTemporaryDir dir;
    static const QString path = [] {
        if (!dir.isValid()) {
            std::fprintf(stderr, "cannot create a scratch folder\n");
            std::abort();
        }
        return dir.filePath(QString::fromLatin1(kSettingsFileName));
    }();
    return path;
}

std::int32_t anyInt(InputDraws& draws)
{
    // Mostly small numbers as windows and spinners give them, sometimes any 32 bits.
    const auto wide = static_cast<std::int32_t>(static_cast<std::uint32_t>(draws.next()));
    return draws.below(4) == 0 ? wide : static_cast<std::int32_t>(draws.below(4000)) - 1000;
}

WindowGeometry anyGeometry(InputDraws& draws) { return {anyInt(draws), anyInt(draws), anyInt(draws), anyInt(draws)}; }

// A text the program would store: part of the input taken as UTF-8. A line
// edit never holds a NUL, so none is offered. Reading drops a byte-order mark
// at the start of a value, which takes nothing from an address or a port, so
// a text does not start with one either.
QString anyText(const std::uint8_t* data, std::size_t size, InputDraws& draws)
{
    if (size == 0)
        return {};
    const std::size_t from = draws.below(size);
    const std::size_t length = draws.below(size - from + 1);
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + from), static_cast<qsizetype>(length));
    text.remove(QChar(u'\0'));
    while (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// What a stored text reads back as: line breaks become blanks, and it is cut
// at the longest text a read returns.
void checkTextReadBack(const QString& written, const QString& read, const char* name)
{
    QString expected = written;
    expected.replace(u'\r', u' ').replace(u'\n', u' ');
    if (expected.size() <= kMaxIniTextLength) {
        KX53_FUZZ_CHECK(read == expected,
                        std::string(name) + " written '" + show(expected) + "' read back '" + show(read) + "'");
    } else {
        KX53_FUZZ_CHECK(expected.startsWith(read) && read.size() >= kMaxIniTextLength,
                        std::string(name) + " was cut wrongly: '" + show(read) + "'");
    }
}

void checkGeometry(const WindowGeometry& written, const WindowGeometry& read, const char* name)
{
    KX53_FUZZ_CHECK(written == read, std::string(name) + " written " + show(written) + " read back " + show(read));
}

// The site's values as the mapping reads them: the channel's low byte when it
// names a sensor, 99 as no time difference.
void checkSiteValues(std::int32_t diff, std::int32_t channel, std::int32_t temperature, const StartupSettings& s,
                     const char* write)
{
    const std::optional<std::int32_t> expectedDiff = diff == 99 ? std::nullopt : std::optional(diff);
    KX53_FUZZ_CHECK(s.site.timeDiffHours == expectedDiff,
                    std::string("time difference read back wrongly after the ") + write);
    KX53_FUZZ_CHECK(s.site.watchChannel == watchChannelFrom(channel),
                    "channel read back " + std::to_string(s.site.watchChannel) + " after the " + write);
    KX53_FUZZ_CHECK(s.site.alarmBelow == temperature,
                    "temperature read back " + std::to_string(s.site.alarmBelow) + " after the " + write);
}

void checkCloseValues(const CloseSettings& c, std::int32_t winStateBefore, const StartupSettings& s)
{
    checkGeometry(c.window, s.window, "window");
    checkGeometry(c.warnings, s.warnings, "warnings window");
    checkGeometry(c.alarms, s.alarms, "alarms window");
    KX53_FUZZ_CHECK(s.winState == (c.winStateCode > 0 ? c.winStateCode : winStateBefore),
                    "window state read back " + std::to_string(s.winState));
    checkSiteValues(c.diff, c.channel, c.temperature, s, "close");
}

} // namespace

int fuzzSettingsFile(const std::uint8_t* data, std::size_t size)
{
    const QString& path = settingsPath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
            std::abort();
    }
    InputDraws draws(data, size);

    const StartupSettings before = readStartupSettings(path);

    CloseSettings c;
    c.window = anyGeometry(draws);
    c.winStateCode = static_cast<std::int32_t>(draws.below(5)) - 1; // -1..3
    c.diff = anyInt(draws);
    c.channel = anyInt(draws);
    c.warnings = anyGeometry(draws);
    c.alarms = anyGeometry(draws);
    c.temperature = anyInt(draws);
    if (!writeCloseSettings(path, c))
        return 0; // a file that could not be read is never written
    const StartupSettings afterClose = readStartupSettings(path);
    checkCloseValues(c, before.winState, afterClose);
    // What the close does not write is left as it was.
    KX53_FUZZ_CHECK(afterClose.site.portText == before.site.portText,
                    "port changed to '" + show(afterClose.site.portText) + "'");
    KX53_FUZZ_CHECK(afterClose.site.address == before.site.address,
                    "page address changed to '" + show(afterClose.site.address) + "'");

    DestroySettings d;
    d.port = draws.below(2) ? before.site.address : anyText(data, size, draws);
    d.toMonitor = anyText(data, size, draws);
    d.diff = anyInt(draws);
    d.channel = anyInt(draws);
    d.temperature = anyInt(draws);
    KX53_FUZZ_CHECK(writeDestroySettings(path, d), "a file written once refused the second write");
    const StartupSettings afterDestroy = readStartupSettings(path);
    checkTextReadBack(d.port, afterDestroy.site.portText, "port");
    checkTextReadBack(d.toMonitor, afterDestroy.site.address, "page address");
    checkSiteValues(d.diff, d.channel, d.temperature, afterDestroy, "destroy");
    checkGeometry(c.window, afterDestroy.window, "window after the second write");
    KX53_FUZZ_CHECK(afterDestroy.winState == afterClose.winState, "window state changed by the second write");
    return 0;
}

} // namespace kx53::fuzz
