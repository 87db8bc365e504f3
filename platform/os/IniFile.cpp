#include "platform/os/IniFile.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/os/ConfinedFiles.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/WholeFile.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Text with '%', the control characters and the bytes of Special written
// as '%' and two hexadecimal digits.
std::string Escape(std::string_view text, std::string_view special) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        // Blanks at either end would be trimmed away when read, and a line
        // that begins with ';', '#' or '[' would read as a comment or a
        // section.
        const bool edge = (i == 0 || i + 1 == text.size()) && c <= ' ';
        const bool lead = i == 0 && (ch == ';' || ch == '#' || ch == '[');
        if (c == '%' || IsControl(c) || edge || lead ||
            special.find(ch) != std::string_view::npos) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Escape undone; a '%' without two hexadecimal digits stays as it is.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// A value stands after '=': only its blanks at either end and '%' and the
// control characters need escaping.
std::string EscapeValue(std::string_view value) {
    if (!value.empty() && (value.front() == ';' || value.front() == '#' || value.front() == '[')) {
        std::string out(1, value.front());
        out += Escape(value.substr(1), {});
        return out;
    }
    return Escape(value, {});
}

constexpr std::string_view kSectionSpecial = "[]";
constexpr std::string_view kKeySpecial = "=";

}  // namespace

TIniFile::TSection* TIniFile::Find(std::string_view section) {
    for (TSection& s : sections_)
        if (SameText(s.Name, section)) return &s;
    return nullptr;
}

const TIniFile::TSection* TIniFile::Find(std::string_view section) const {
    for (const TSection& s : sections_)
        if (SameText(s.Name, section)) return &s;
    return nullptr;
}

void TIniFile::LoadFromText(std::string_view text) {
    sections_.clear();
    TSection* current = nullptr;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string trimmed = Trim(line);
        line = trimmed;
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            const std::string name = Unescape(Trim(line.substr(1, line.size() - 2)));
            current = Find(name);
            if (!current) {
                sections_.push_back({name, {}});
                current = &sections_.back();
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key = Unescape(Trim(line.substr(0, eq)));
        if (key.empty()) continue;
        if (!current) {
            sections_.push_back({std::string(), {}});
            current = &sections_.back();
        }
        const std::string value = Unescape(Trim(line.substr(eq + 1)));
        bool replaced = false;
        for (auto& [k, v] : current->Keys)
            if (SameText(k, key)) {
                v = value;
                replaced = true;
                break;
            }
        if (!replaced) current->Keys.emplace_back(key, value);
    }
}

bool TIniFile::LoadFromFile(std::string_view fileName) {
    sections_.clear();
    // Missing is no error; a folder in the file's place is.
    if (!FileExists(fileName) && !FolderExists(fileName)) return true;
    const TConfinedFolder folder = OpenConfinedFolder(FolderOf(fileName), {});
    std::string data;
    if (!folder.IsOpen() || !ConfinedReadFile(folder, FileNameOf(fileName), data)) {
        CallLoggingProc("INI: cannot read " + std::string(fileName));
        return false;
    }
    LoadFromText(data);
    return true;
}

std::string TIniFile::Text() const {
    std::string out;
    for (const TSection& s : sections_) {
        out += '[';
        out += Escape(s.Name, kSectionSpecial);
        out += "]\r\n";
        for (const auto& [key, value] : s.Keys) {
            out += Escape(key, kKeySpecial);
            out += '=';
            out += EscapeValue(value);
            out += "\r\n";
        }
    }
    return out;
}

bool TIniFile::SaveToFile(std::string_view fileName) const {
    const std::string folderName = FolderOf(fileName);
    const std::string name = FileNameOf(fileName);
    bool ok = !folderName.empty() && IsConfinedName(name) && ForceDirectories(folderName);
    if (ok) {
        const TConfinedFolder folder = OpenConfinedFolder(folderName, {});
        ok = folder.IsOpen() && ConfinedWriteFile(folder, name, Text());
    }
    if (!ok) CallLoggingProc("INI: cannot write " + std::string(fileName));
    return ok;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    if (const TSection* s = Find(section))
        for (const auto& [k, v] : s->Keys)
            if (SameText(k, key)) return v;
    return std::string(defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    TSection* s = Find(section);
    if (!s) {
        sections_.push_back({std::string(section), {}});
        s = &sections_.back();
    }
    for (auto& [k, v] : s->Keys)
        if (SameText(k, key)) {
            v = value;
            return;
        }
    s->Keys.emplace_back(std::string(key), std::string(value));
}

bool TIniFile::SectionExists(std::string_view section) const {
    return Find(section) != nullptr;
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    if (TSection* s = Find(section))
        for (auto it = s->Keys.begin(); it != s->Keys.end(); ++it)
            if (SameText(it->first, key)) {
                s->Keys.erase(it);
                return;
            }
}

void TIniFile::EraseSection(std::string_view section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (SameText(it->Name, section)) {
            sections_.erase(it);
            return;
        }
}

bool ReadIniString(std::string_view fileName, std::string_view section, std::string_view key,
                   std::string& value) {
    TIniFile ini;
    value.clear();
    if (!ini.LoadFromFile(fileName)) return false;
    value = ini.ReadString(section, key);
    return true;
}

bool WriteIniString(std::string_view fileName, std::string_view section, std::string_view key,
                    std::string_view value) {
    const std::string name(fileName);
    const std::string folder = FolderOf(name);
    if (folder.empty() || !ForceDirectories(folder)) {
        CallLoggingProc("INI: cannot write " + name);
        return false;
    }
    std::optional<TInterProcessLock> lock;
    if (!LockFileForWriting(name, lock)) return false;
    TIniFile ini;
    if (!ini.LoadFromFile(name)) return false;
    ini.WriteString(section, key, value);
    return ini.SaveToFile(name);
}

}  // namespace corvane
