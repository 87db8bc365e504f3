// A small reader and writer of INI-style text files: "[section]" lines,
// each followed by "key=value" lines.
//
// Sections and keys keep the order in which they were read or first
// written; names compare without regard to ASCII letter case, as such files
// have always been read. Lines are written with CR LF and read with LF or
// CR LF; lines that are neither a section nor a key (comments, blanks) are
// dropped when the file is written again.
//
// Names and values may come from outside (a client's metadata entry names
// the section), so the text written can never make a line break, a second
// section or a second key: in section names '%', '[', ']' and every control
// character, in keys '%', '=' and control characters, and in values '%' and
// control characters are written as '%' and two upper-case hexadecimal
// digits, and read back. A name of ordinary characters is written as it
// stands.
//
// A file is replaced whole and atomically (a temporary file beside it,
// flushed and renamed over it), so a reader never sees half a file and a
// failed write leaves the old one as it was. WriteIniString takes the lock
// file of the file (FileName + ".lock") around its read-modify-write, so
// two writers in different processes lose neither change.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

class TIniFile {
  public:
    using TKeys = std::vector<std::pair<std::string, std::string>>;
    struct TSection {
        std::string Name;
        TKeys Keys;
    };

    // Replaces the content by the sections and keys of Text. Keys before
    // the first section line belong to a section with the empty name.
    void LoadFromText(std::string_view text);
    // LoadFromText of the file; a missing file gives no sections and true.
    // False, with no sections, when the file exists and cannot be read.
    bool LoadFromFile(std::string_view fileName);
    // The file text: one "[section]" line per section followed by its
    // "key=value" lines, names and values escaped, every line ending with
    // CR LF.
    std::string Text() const;
    // Replaces FileName by Text atomically, creating its folder when
    // missing. False (logged) when it cannot be written; the old file then
    // stays.
    bool SaveToFile(std::string_view fileName) const;

    // The value of Key in Section; Default when either is absent.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;
    // Sets Key of Section to Value, adding the section and the key at the
    // end when they are absent.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Whether the section exists.
    bool SectionExists(std::string_view section) const;
    // Removes the key, and the whole section; nothing when absent.
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);

    const std::vector<TSection>& Sections() const noexcept { return sections_; }

  private:
    TSection* Find(std::string_view section);
    const TSection* Find(std::string_view section) const;

    std::vector<TSection> sections_;
};

// Reads Key of Section of the file FileName into Value ('' when the file,
// the section or the key is absent). False when the file exists and cannot
// be read.
bool ReadIniString(std::string_view fileName, std::string_view section, std::string_view key,
                   std::string& value);
// Sets Key of Section in the file FileName to Value: under the file's lock
// file the file is read afresh, changed and replaced atomically. False
// (logged) when the lock cannot be taken, or the file cannot be read or
// written; the old file then stays as it was.
bool WriteIniString(std::string_view fileName, std::string_view section, std::string_view key,
                    std::string_view value);

}  // namespace corvane
