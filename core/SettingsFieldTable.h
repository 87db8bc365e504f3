// The settings record described as data: one descriptor per field of
// TMailServer, in offset order, with its kind, size, configuration variable,
// compiled-in default and first-run value. The settings load applies the
// defaults from it, and the configuration-variable interface finds a
// variable's field, kind and capacity through it.
//
// The descriptors tile the record: each starts where the one before it ends,
// the first at 0 and the last ending at 35,200. A TServiceMonitor field is
// described as its two 32-bit halves (the ..._MonitorData and
// ..._MonitorConn variables).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/MailServerRecord.h"

namespace corvane {

// How the bytes of a field are read.
enum class TSettingsFieldKind : std::uint8_t {
    Boolean,   // one byte, non-zero true
    LongBool,  // four bytes, non-zero true
    Byte,      // 8-bit unsigned
    Enum,      // one byte holding an ordinal; TypeName names the enumeration
    Char,      // one character
    Word,      // 16-bit unsigned
    LongInt,   // 32-bit signed
    LongWord,  // 32-bit unsigned
    DateTime,  // 8-byte floating day count
    Text,      // counted string of capacity Size - 1
    Schedule,  // TSchedule
    Record,    // another record or array, copied whole
    Reserved,  // reserved bytes, carried through unchanged
};

// Where a field's compiled-in default comes from. Every rule but Always
// fills the field only when it is 0 or empty.
enum class TSettingsDefault : std::uint8_t {
    None,
    Value,              // DefaultNumber, or DefaultText for a text
    Always,             // DefaultNumber at every application, whatever the field holds
    InstallFolder,      // the installation folder followed by DefaultText
    SystemDNS,          // the operating system's DNS servers
    DNSCacheLimit,      // the DNS cache limit in force
    Token,              // a generated token
    TokenWithPrevious,  // a generated token whenever the field before it took its default
    Now,                // the current time
};

struct TSettingsField {
    std::string_view Name;  // the member in TMailServer, e.g. "Config.C_System_Services_POP3_Port"
    std::string_view Variable;  // the configuration variable; empty when the field has none
    std::uint32_t Offset;
    std::uint32_t Size;
    TSettingsFieldKind Kind;
    std::string_view TypeName;  // the enumeration of an Enum field (or "TDBType")
    TSettingsDefault Default;
    std::int64_t DefaultNumber;
    std::string_view DefaultText;
    // Set only when no settings file exists yet, whatever the field holds.
    // For a Schedule field, FirstRunNumber is the time of day in minutes of
    // one entry on every weekday of kind stOnce.
    bool HasFirstRun;
    std::int64_t FirstRunNumber;
    std::string_view FirstRunText;
    // A value above CapAbove becomes CapValue (no cap when CapAbove < 0).
    std::int64_t CapAbove;
    std::int64_t CapValue;

    // The character capacity of a Text field, 0 for other kinds.
    constexpr std::uint32_t Capacity() const {
        return Kind == TSettingsFieldKind::Text ? Size - 1 : 0;
    }
};

// Every field of the settings record, in offset order.
std::span<const TSettingsField> SettingsFields();

// The field of a configuration variable (names compared case-insensitively);
// nullptr when no field carries that variable.
const TSettingsField* FindSettingsField(std::string_view variable);

// The field that starts at `offset`; nullptr when none starts there.
const TSettingsField* FindSettingsFieldAt(std::uint32_t offset);

// The value of a Boolean, LongBool, Byte, Enum, Char, Word, LongInt or
// LongWord field (a Boolean as stored, not folded to 0/1); 0 for any other
// kind.
std::int64_t ReadSettingsNumber(const TMailServer& record, const TSettingsField& field);

// Stores the low bytes of `value` in a numeric field (as
// ReadSettingsNumber lists them); other kinds are left unchanged.
void WriteSettingsNumber(TMailServer& record, const TSettingsField& field, std::int64_t value);

// The text of a Text field (a stored length above the capacity reads as the
// capacity); empty for other kinds.
std::string ReadSettingsText(const TMailServer& record, const TSettingsField& field);

// Stores at most the capacity's characters of `text` in a Text field and
// zero-fills its unused bytes; other kinds are left unchanged.
void WriteSettingsText(TMailServer& record, const TSettingsField& field, std::string_view text);

// The value of a DateTime field; 0 for other kinds.
TDateTime ReadSettingsDateTime(const TMailServer& record, const TSettingsField& field);
void WriteSettingsDateTime(TMailServer& record, const TSettingsField& field, TDateTime value);

// True when a field holds its "empty" value: a Text field of length 0, a
// DateTime of 0, any other field of zero bytes only.
bool IsSettingsFieldEmpty(const TMailServer& record, const TSettingsField& field);

// The values behind the computed defaults. A default whose value is not
// given here (an empty text, 0, no generator) is left out.
struct TSettingsDefaultsContext {
    std::string InstallFolder;  // with its trailing '/'
    std::string SystemDNSServers;
    std::int32_t DNSCacheLimit = 0;
    std::function<std::string()> GenerateToken;
    TDateTime Now = 0;
};

// Applies the table to `record` in offset order: every default rule to an
// empty field (Always to any field), then every cap, then, when `firstRun`,
// every first-run value. A caller that needs a field's stored value before
// it is forced (C_OS) reads it first.
void ApplySettingsTableDefaults(TMailServer& record, bool firstRun,
                                const TSettingsDefaultsContext& context = {});

}  // namespace corvane
