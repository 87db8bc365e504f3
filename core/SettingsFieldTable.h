// The settings record described as data: one descriptor per field of
// TMailServer, in offset order, with its kind and size (a record field of
// core/RecordField.h), configuration variable, compiled-in default and
// first-run value. The settings load applies the defaults from it, and the
// configuration-variable interface finds a variable's field, kind and
// capacity through it.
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
#include "core/RecordField.h"

namespace corvane {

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

// A field of the record (its offset, size and kind, see core/RecordField.h)
// with its variable and default rules.
struct TSettingsField : TRecordField {
    std::string_view Name;  // the member in TMailServer, e.g. "Config.C_System_Services_POP3_Port"
    std::string_view Variable;  // the configuration variable; empty when the field has none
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
};

// Every field of the settings record, in offset order.
std::span<const TSettingsField> SettingsFields();

// The field of a configuration variable (names compared case-insensitively);
// nullptr when no field carries that variable.
const TSettingsField* FindSettingsField(std::string_view variable);

// The field that starts at `offset`; nullptr when none starts there.
const TSettingsField* FindSettingsFieldAt(std::uint32_t offset);

// The record-field conversions (core/RecordField.h) on the settings
// record: the number of a numeric field (a Boolean as stored, not folded to
// 0/1; 0 for other kinds), the text of a Text field, the value of a
// DateTime field, and whether a field holds its empty value. The writers
// leave a field of another kind unchanged.
inline std::int64_t ReadSettingsNumber(const TMailServer& record, const TSettingsField& field) {
    return ReadFieldNumber(&record, field);
}
inline void WriteSettingsNumber(TMailServer& record, const TSettingsField& field,
                                std::int64_t value) {
    WriteFieldNumber(&record, field, value);
}
inline std::string ReadSettingsText(const TMailServer& record, const TSettingsField& field) {
    return ReadFieldText(&record, field);
}
inline void WriteSettingsText(TMailServer& record, const TSettingsField& field,
                              std::string_view text) {
    WriteFieldText(&record, field, text);
}
inline TDateTime ReadSettingsDateTime(const TMailServer& record, const TSettingsField& field) {
    return ReadFieldDate(&record, field);
}
inline void WriteSettingsDateTime(TMailServer& record, const TSettingsField& field,
                                  TDateTime value) {
    WriteFieldDate(&record, field, value);
}
inline bool IsSettingsFieldEmpty(const TMailServer& record, const TSettingsField& field) {
    return IsFieldEmpty(&record, field);
}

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
