// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One INI text file, loaded whole, read and changed key by key, saved whole.
// People edit the file by hand between runs, so sections and keys are found
// whatever their letter case, and everything the program does not write
// (other keys, comments, their order) survives a save.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kx53 {

// The longest text a read returns; a longer stored value is cut to this many
// characters.
inline constexpr int kMaxIniTextLength = 2047;

// An integer as people may type it into the file: blanks before the number,
// then an optional sign and decimal digits, or "$" (also "x", "X", or "0x"/"0X"
// at the very start of a text longer than two characters) and hexadecimal
// digits taken as a 32-bit pattern, so "$FFFFFFFF" is -1. Anything else -
// an empty text, any stray character, a decimal number outside 32 bits, more
// than 32 bits of hex - gives the fallback.
std::int32_t iniTextToInt(std::string_view text, std::int32_t fallback);
// The same, telling a text that is not such an integer apart: none.
std::optional<std::int32_t> iniTextToInt(std::string_view text);

// Replaces the file at path with bytes, whole: the new text is written beside
// it and takes its place only once complete. Returns false when the file or
// its folder refuses the write; throws kx53::Failure, leaving the old file
// whole, when the write began and could not be finished.
// what names the file in the failure ("the settings to PATH"); empty: the path.
bool replaceFileWhole(const QString& path, const QByteArray& bytes, const QString& what = {});

class IniFile {
public:
    // Loads the file now. A missing file reads as empty and is created by save();
    // a file that exists but cannot be read is never overwritten.
    explicit IniFile(const QString& path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // The stored text, or the fallback when the key or its section is missing.
    // Bytes that are UTF-8 are read as UTF-8, others byte by byte (Latin-1),
    // so that an unchanged text is written back with the bytes it had. A key
    // given twice in its section reads, and is written, at its first line.
    QString readText(const char* section, const char* key, const QString& fallback) const;
    // The stored text converted by iniTextToInt; the fallback when missing.
    std::int32_t readInt(const char* section, const char* key, std::int32_t fallback) const;
    // The stored text as readText gives it; none when the key is missing.
    std::optional<QString> value(const char* section, const char* key) const;
    // False when the file exists but could not be read: then it reads as
    // empty and is never written.
    bool readable() const;

    // Adds the section and the key as needed, or replaces the value in place.
    void writeText(const char* section, const char* key, const QString& value);
    void writeInt(const char* section, const char* key, std::int32_t value);

    // Writes the file back, replacing it whole. Returns false, and leaves the
    // file as it was, when the file refuses the write: read-only, its folder
    // missing or unwritable, or it could not be read in the first place.
    // Throws kx53::Failure, leaving the old file whole, when the write began
    // and could not be finished (a full disk).
    bool save();

private:
    void setValue(const char* section, const char* key, const std::string& bytes);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kx53
