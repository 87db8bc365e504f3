/*
 * Holds the server's replaceable message texts, applies the lines of strings.dat to them and fills
 * in their placeholders. One name list from the header is expanded twice, into the text objects
 * and into the table that ServerTexts returns. LoadServerStrings registers that table in a
 * registry of its own, splits the file into keys and values, and passes each decoded value to
 * AssignText, which finds the key and stores the text. Registries keep raw pointers, so a
 * registered text must outlive its entry. The lock covers the default registry only; callers
 * serialise the use of a registry they pass in.
 */
#include "core/MessageTexts.h"

#include <algorithm>

#include "core/ServerPaths.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

// Static initialisers in other translation units cannot count on these objects being constructed
// yet.
#define CORVANE_DEFINE_SERVER_TEXT(name, text) TServerText name{text};
CORVANE_SERVER_TEXTS(CORVANE_DEFINE_SERVER_TEXT)
#undef CORVANE_DEFINE_SERVER_TEXT

const std::vector<TServerTextEntry>& ServerTexts() {
// The key is the variable name as a string literal, so the string_view in the entry stays valid
// for the whole run.
#define CORVANE_SERVER_TEXT_ENTRY(name, text) {#name, &name},
    static const std::vector<TServerTextEntry> entries = {
        CORVANE_SERVER_TEXTS(CORVANE_SERVER_TEXT_ENTRY)};
#undef CORVANE_SERVER_TEXT_ENTRY
    return entries;
}

std::string FormatServerText(std::string_view format, std::initializer_list<std::string> values) {
    std::string out;
    auto it = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // The last character gets '\0' as its successor, so a trailing '%' matches no placeholder
        // and is copied as it stands.
        const char next = i + 1 < format.size() ? format[i + 1] : '\0';
        if (format[i] == '%' && next == '%') {
            out += '%';
            ++i;
        } else if (format[i] == '%' && (next == 's' || next == 'd') && it != values.end()) {
            // The value goes straight to the output and is not scanned again, so a "%s" inside a
            // value stays literal. Values are strings already, hence %d and %s are treated alike.
            out += *it++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

namespace {

constexpr std::size_t kMaxKeyLength = 127;
constexpr std::int32_t kRegistryGrowth = 100;

// The process-wide default registry and the lock of the calls made on it.
struct DefaultRegistry {
    std::mutex lock;
    TTextRegistry registry;
};

DefaultRegistry& Default() {
    // Allocated once and never deleted, so the registry and its lock stay usable while static
    // objects are destroyed at exit.
    static DefaultRegistry* const d = new DefaultRegistry;
    return *d;
}

// Runs Body on Registry, or on the default registry under its lock.
template <class Body>
auto WithRegistry(TTextRegistry* registry, Body body) {
    if (registry) return body(*registry);
    DefaultRegistry& d = Default();
    // The mutex is not recursive: a body that called a registry function on the default registry
    // would deadlock.
    std::lock_guard<std::mutex> lock(d.lock);
    return body(d.registry);
}

std::string RegistryKey(std::string_view key) {
    std::string lower = LowerCase(key);
    if (lower.size() > kMaxKeyLength) lower.resize(kMaxKeyLength);
    return lower;
}

void Append(TTextRegistry& r, TTextRegistryEntry entry) {
    if (r.Count < 0) r.Count = 0;
    // Grows before the write, so index Count is valid: with Count 100 and 100 entries the vector
    // becomes 200 long and slot 100 is filled.
    if (static_cast<std::size_t>(r.Count) >= r.Entries.size())
        r.Entries.resize(static_cast<std::size_t>(r.Count) + kRegistryGrowth);
    r.Entries[static_cast<std::size_t>(r.Count)] = std::move(entry);
    ++r.Count;
}

std::int32_t Find(const TTextRegistry& r, std::string_view key) {
    const std::string lower = LowerCase(key);
    // Count and Entries are public and can disagree; the smaller one bounds the scan, and a
    // negative Count finds nothing.
    const std::int32_t count =
        std::min<std::int32_t>(r.Count, static_cast<std::int32_t>(r.Entries.size()));
    for (std::int32_t i = 0; i < count; ++i)
        if (r.Entries[static_cast<std::size_t>(i)].Key == lower) return i;
    return -1;
}

// Gives the text of Key the UTF-8 Value; true when the key is registered.
bool AssignText(TTextRegistry& r, std::string_view key, std::string_view value) {
    const std::int32_t i = Find(r, key);
    if (i < 0) return false;
    TTextRegistryEntry& e = r.Entries[static_cast<std::size_t>(i)];
    if (e.TextRef) e.TextRef->Set(value);
    if (e.WideTextRef) e.WideTextRef->Set(Utf8ToWide(value));
    return true;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
    // The lead byte carries the top bits and each following byte six more: 8364 (0x20AC) gives E2,
    // 82, AC.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

void ClearTextRegistry(TTextRegistry* registry) {
    WithRegistry(registry, [](TTextRegistry& r) {
        r.Count = 0;
        r.Entries.clear();
    });
}

void RegisterText(std::string_view key, TServerText& text, TTextRegistry* registry) {
    WithRegistry(registry, [&](TTextRegistry& r) {
        Append(r, TTextRegistryEntry{RegistryKey(key), &text, nullptr});
    });
}

void RegisterWideText(std::string_view key, TServerWideText& text, TTextRegistry* registry) {
    WithRegistry(registry, [&](TTextRegistry& r) {
        Append(r, TTextRegistryEntry{RegistryKey(key), nullptr, &text});
    });
}

std::int32_t FindRegisteredText(std::string_view key, TTextRegistry* registry) {
    return WithRegistry(registry, [&](TTextRegistry& r) { return Find(r, key); });
}

// Takes UTF-16 where AssignText takes UTF-8, so here it is the narrow text that needs the
// conversion.
void SetRegisteredText(std::string_view key, std::u16string_view value, TTextRegistry* registry) {
    WithRegistry(registry, [&](TTextRegistry& r) {
        const std::int32_t i = Find(r, key);
        if (i < 0) return;
        TTextRegistryEntry& e = r.Entries[static_cast<std::size_t>(i)];
        if (e.TextRef) e.TextRef->Set(WideToUtf8(value));
        if (e.WideTextRef) e.WideTextRef->Set(value);
    });
}

std::string DecodeStringLiteral(std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        const char c = value[i];
        if (c == '\'') {
            const std::size_t close = value.find('\'', i + 1);
            if (close == std::string_view::npos) break;  // unterminated: dropped
            out.append(value.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '#') {
            std::size_t j = i + 1;
            std::uint32_t code = 0;
            bool tooLarge = false;
            while (j < value.size() && value[j] >= '0' && value[j] <= '9') {
                // Accumulation stops once the code passes the limit, which keeps it from wrapping
                // around to a valid one; the remaining digits are still consumed.
                if (!tooLarge) {
                    code = code * 10 + static_cast<std::uint32_t>(value[j] - '0');
                    if (code > 0x10FFFF) tooLarge = true;
                }
                ++j;
            }
            if (j > i + 1 && !tooLarge && code != 0 && !(code >= 0xD800 && code <= 0xDFFF))
                AppendUtf8(out, code);
            // With no digits j is i + 1, so the loop still moves past the '#'.
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

void LoadServerStrings() {
    const std::string fileName = ConfigFolder() + "strings.dat";
    if (!PathExists(fileName)) return;
    const std::string content = LoadFileToString(fileName, false, false, true);

    // A local registry leaves the entries of the default one alone. Threads reading the texts
    // meanwhile are covered by the lock inside each TServerText.
    TTextRegistry registry;
    ClearTextRegistry(&registry);
    for (const TServerTextEntry& e : ServerTexts()) RegisterText(e.Key, *e.Text, &registry);

    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // A last line without a line feed ends at the end of the content; start then lies beyond
        // it and the loop stops.
        if (end == std::string::npos) end = content.size();
        const std::string line = Trim(std::string_view(content).substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trim(std::string_view(line).substr(0, eq));
        // The second '=' is sought before decoding, so one inside quotes cuts the value too. For
        // k='a'='b' eq is 1 and eq2 is 5, which leaves the three characters 'a' with their quotes.
        const std::size_t eq2 = line.find('=', eq + 1);
        const std::string value = Trim(std::string_view(line).substr(
            eq + 1, eq2 == std::string::npos ? std::string::npos : eq2 - eq - 1));
        // This tests the raw value: "key=" leaves the text alone, while "key=''" passes and sets
        // it to empty.
        if (key.empty() || value.empty()) continue;
        AssignText(registry, key, DecodeStringLiteral(value));
    }
}

}  // namespace corvane
