// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/IniFile.h"

#include "core/Ascii.h"
#include "core/Failure.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <QByteArrayView>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// Texts are kept as the bytes of the file, so no wide-character conversion is
// wanted, and the templates are compiled here rather than
// linked from a separate library.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace kx53 {

namespace {

// The INI reader keeps a comment only as the note in front of the next section
// or key, so comment lines at the very end of a file would be dropped on save.
// Loading a section header after the file's own text gives those lines a home;
// its header line is taken out again when saving. Its name is one the file
// does not hold anywhere, in any letter case: a crafted or corrupted file that
// holds the name would otherwise have its section merged with ours, and lose
// its keys or have them moved.
constexpr char kTailSectionBase[] = "\x1f"
                                    "end of file"
                                    "\x1f";

std::string tailSectionFor(const QByteArray& loaded)
{
    const QByteArray folded = loaded.toLower();
    std::string name = kTailSectionBase;
    for (int n = 1; folded.contains(QByteArray::fromStdString(name)); ++n)
        name = kTailSectionBase + std::to_string(n) + "\x1f";
    return name;
}

constexpr char kUtf8Signature[] = "\xEF\xBB\xBF";

// Cuts after kMaxIniTextLength characters, counting a surrogate pair as one.
QString cutToMaxLength(QString text)
{
    int characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())
            continue;
        if (characters == kMaxIniTextLength) {
            text.truncate(i);
            break;
        }
        ++characters;
    }
    return text;
}

// A value's bytes as text: UTF-8 when they are UTF-8, each byte a character
// (Latin-1) when they are not, so that no byte is lost on the way.
bool isUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes).toUtf8() == bytes; }

QString decodeValue(const QByteArray& bytes)
{
    return isUtf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// A line break would end the line early and turn the rest of the value into
// lines of their own, possibly keys or sections; a blank in its place keeps
// the file's shape.
// Outer blanks are trimmed by the reader and one pair of surrounding double
// quotes is taken off, so such a value goes out inside quotes to come back
// as it was.
// A key whose stored bytes were not UTF-8 keeps its 8-bit encoding, as long
// as the new text has one that reads back as the same text.
std::string encodeValue(const QString& value, bool eightBit)
{
    QString text = value;
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QByteArray encoded = text.toUtf8();
    if (eightBit) {
        const QByteArray latin1 = text.toLatin1();
        if (decodeValue(latin1) == text)
            encoded = latin1;
    }
    std::string bytes = encoded.toStdString();
    const bool outerBlank = !bytes.empty() && (isAsciiBlank(bytes.front()) || isAsciiBlank(bytes.back()));
    const bool quoted = bytes.size() >= 2 && bytes.front() == '"' && bytes.back() == '"';
    if (outerBlank || quoted)
        bytes = '"' + bytes + '"';
    return bytes;
}

} // namespace

std::int32_t iniTextToInt(std::string_view text, std::int32_t fallback)
{
    return iniTextToInt(text).value_or(fallback);
}

std::optional<std::int32_t> iniTextToInt(std::string_view text)
{
    const std::optional<std::int32_t> fallback;
    bool hex = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = true;
        text.remove_prefix(2);
    } else {
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        if (!text.empty() && (text.front() == '$' || text.front() == 'x' || text.front() == 'X')) {
            hex = true;
            text.remove_prefix(1);
        }
    }

    if (hex) {
        if (text.empty())
            return fallback;
        std::uint64_t value = 0;
        for (char c : text) {
            unsigned digit = 0;
            if (!asciiHexDigit(c, digit))
                return fallback;
            value = value * 16 + digit;
            if (value > std::numeric_limits<std::uint32_t>::max())
                return fallback;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return fallback;
    // Magnitude of the most negative value; anything past it is out of range
    // whatever the sign.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return fallback;
        value = value * 10 + (c - '0');
        if (value > limit)
            return fallback;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        return fallback;
    return static_cast<std::int32_t>(value);
}

struct IniFile::Impl {
    QString path;
    // A key given twice keeps both lines; the first is the one read and written.
    CSimpleIniA ini{/*a_bIsUtf8=*/true, /*a_bMultiKey=*/true, /*a_bMultiLine=*/false};
    QByteArray loaded;
    bool readable = true;
    bool keepsTail = false;
    std::string tailSection;
    std::string tailHeaderLine() const { return '[' + tailSection + "]\n"; }
};

IniFile::IniFile(const QString& path) : m_impl(std::make_unique<Impl>())
{
    m_impl->path = path;
    auto& ini = m_impl->ini;
    ini.SetSpaces(false);
    ini.SetQuotes(true);

    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            m_impl->readable = false;
            return;
        }
        m_impl->loaded = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            m_impl->readable = false;
            return;
        }
    }

    m_impl->tailSection = tailSectionFor(m_impl->loaded);
    std::string data(m_impl->loaded.constData(), static_cast<std::size_t>(m_impl->loaded.size()));
    data += '\n';
    data += m_impl->tailHeaderLine();
    if (ini.LoadData(data) < 0) {
        ini.Reset();
        m_impl->readable = false;
        return;
    }

    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        if (section.pItem == m_impl->tailSection)
            m_impl->keepsTail = section.pComment != nullptr;
    }
    if (!m_impl->keepsTail)
        ini.Delete(m_impl->tailSection.c_str(), nullptr);
}

IniFile::~IniFile() = default;

QString IniFile::readText(const char* section, const char* key, const QString& fallback) const
{
    const char* value = m_impl->ini.GetValue(section, key, nullptr);
    if (!value)
        return fallback;
    return cutToMaxLength(decodeValue(QByteArray(value)));
}

std::int32_t IniFile::readInt(const char* section, const char* key, std::int32_t fallback) const
{
    const char* value = m_impl->ini.GetValue(section, key, nullptr);
    return iniTextToInt(value ? std::string_view(value) : std::string_view(), fallback);
}

std::optional<QString> IniFile::value(const char* section, const char* key) const
{
    const char* value = m_impl->ini.GetValue(section, key, nullptr);
    if (!value)
        return std::nullopt;
    return cutToMaxLength(decodeValue(QByteArray(value)));
}

bool IniFile::readable() const { return m_impl->readable; }

void IniFile::writeText(const char* section, const char* key, const QString& value)
{
    const char* stored = m_impl->ini.GetValue(section, key, nullptr);
    // An unchanged text keeps its bytes, whatever their encoding.
    if (stored && decodeValue(QByteArray(stored)) == value)
        return;
    setValue(section, key, encodeValue(value, stored && !isUtf8(QByteArray(stored))));
}

void IniFile::writeInt(const char* section, const char* key, std::int32_t value)
{
    setValue(section, key, std::to_string(value));
}

void IniFile::setValue(const char* section, const char* key, const std::string& bytes)
{
    // Without multiple keys the value replaces that of the key's first line
    // and leaves any later line of the same key alone.
    auto& ini = m_impl->ini;
    ini.SetMultiKey(false);
    ini.SetValue(section, key, bytes.c_str());
    ini.SetMultiKey(true);
}

bool replaceFileWhole(const QString& path, const QByteArray& bytes, const QString& what)
{
    // The new text goes to a file beside the old one, which it replaces only
    // once it is whole: a full disk leaves the old file as it was. A folder
    // that takes no new file (but lets the file itself be written) is written
    // in place, as it always was.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The buffer is flushed here, not by commit(): a flush that fails inside
    // commit() still lets the cut file replace the old one.
    errno = 0;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    const int writeError = errno;
    if (!written || !file.commit()) {
        // The replacing file's own text for a failed write is often "Unknown
        // error"; the system's word for it ("File too large") is what helps.
        const QString error
            = !written && writeError != 0 ? QString::fromLocal8Bit(std::strerror(writeError)) : file.errorString();
        file.cancelWriting();
        throw Failure(QStringLiteral("Cannot save %1: %2").arg(what.isEmpty() ? path : what, error));
    }
    return true;
}

bool IniFile::save()
{
    if (!m_impl->readable)
        return false;

    // Making the file read-only is how people keep their hand-made settings, and
    // a read-only mark must hold even for an account the system lets write anyway.
    const QFileInfo info(m_impl->path);
    const bool exists = info.exists();
    if (exists && !(info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)))
        return false;

    std::string out;
    if (m_impl->ini.Save(out, m_impl->loaded.startsWith(kUtf8Signature)) < 0)
        return false;
    if (m_impl->keepsTail) {
        // Only a line of its own is that header (the comment it keeps always
        // stands before it); the same characters inside a value must stay, or
        // the value's line would swallow the line after it.
        const std::string header = m_impl->tailHeaderLine();
        const auto at = out.find('\n' + header);
        if (at != std::string::npos)
            out.erase(at + 1, header.size());
    }

    const QByteArray bytes(out.data(), static_cast<qsizetype>(out.size()));
    if (exists && bytes == m_impl->loaded)
        return true;

    if (!replaceFileWhole(m_impl->path, bytes, QStringLiteral("the settings to ") + m_impl->path))
        return false;
    m_impl->loaded = bytes;
    return true;
}

} // namespace kx53
