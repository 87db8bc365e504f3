// The table of configuration variables: every property of the
// administration objects (system, domain, account, remote-account,
// schedule and statistics variables) with its name, numeric id and value
// kind, and the result codes of the administration routines.
//
// The table is built once per process from the apiconst text: a source
// unit of constant declarations ("Name = $id; // Type  Description
// Default"), read from the first of base + "api/delphi/apiconst.pas",
// base + "apiconst.pas" and base + "../api/apiconst.pas" that exists (base
// is the installation folder once the interface has started), or from the
// built-in copy when none exists or the file is empty. Every line that
// holds both '=' and "//" is an entry, in the order of the text.
//
// The table is built before other threads use it and is read-only after.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/rtl/Exception.h"

namespace corvane {

// Result codes of the administration routines: 0 or more is success.
// clang-format off
inline constexpr std::int32_t S_OK       = 0;
inline constexpr std::int32_t E_FAILURE  = -1;  // function failure
inline constexpr std::int32_t E_PARAMS   = -3;  // result buffer too small
inline constexpr std::int32_t E_PATH     = -4;  // no config/settings.cfg in the installation
inline constexpr std::int32_t E_CONFIG   = -5;  // interface not started
inline constexpr std::int32_t E_PASSWORD = -6;  // password policy
inline constexpr std::int32_t E_CONFLICT = -7;  // item already exists
inline constexpr std::int32_t E_INVALID  = -8;
// clang-format on

// The value kind of a variable.
enum TCommandType : std::uint8_t { ctNumber, ctDate, ctString };

// The family an id belongs to (for IsRemoteOnlyVariable).
enum TCommandSource : std::uint8_t { csAccount, csDomain, csGlobal };

// One entry of the table.
struct TAPIVariable {
    std::string Name;  // lower-cased, at most 127 characters
    std::int32_t ID = 0;
    TCommandType VarType = ctNumber;
};

// Raised by FindAPIVariable for a name that no entry has.
class EAPIPropertyNotFound : public Exception {
  public:
    using Exception::Exception;
};

// Builds the table once (later calls do nothing).
void LoadAPIConstants();

// The entries in the order of the text (builds the table first).
std::span<const TAPIVariable> APIVariables();

// The folder under which the text is searched (with its trailing '/');
// set by the interface start. Empty searches relative to the working
// folder.
void SetAPIConstantsBase(std::string_view folder);

// The index of the entry named Name (any case of letters), or, when Name
// starts with a digit, of the first entry whose id is Name read as a
// decimal number. -1 for an empty Name; raises EAPIPropertyNotFound
// ("Property %s not found" with Name as given) when nothing matches.
std::int32_t FindAPIVariable(std::string_view name);

// The first entry with the id (nullptr when none), as a lookup by number
// finds it.
const TAPIVariable* FindAPIVariableById(std::int32_t id);

// A variable as the callers name it: nothing (unassigned), an id, or a
// text (a name or an id in decimal).
using TAPIName = std::variant<std::monostate, std::int32_t, std::string>;

// Resolves Name to its entry: sets Id and Kind and returns the index.
// When no entry is found for an empty name (-1): an unassigned Name gives
// Id 0, an integer Name its value, and Kind then follows ValueKind (an
// absent value counts as ctString); an empty text sets nothing. The error
// of FindAPIVariable passes on.
std::int32_t ResolveAPIVariable(const TAPIName& name, std::int32_t& id, TCommandType& kind,
                                std::optional<TCommandType> valueKind = std::nullopt);

// The lines of the text that hold Mask in any case of letters, each
// followed by CR LF ('' when none).
std::string FindAPIConstantLines(std::string_view mask);

// The ids whose value a remote-bound object fetches or sends with a call of
// its own instead of taking it from its mirrored record.
bool IsRemoteOnlyVariable(std::int32_t id, TCommandSource source);

// Which variables hold a secret: IsSecretAPIVariable and SecretVariableForm
// of config/SecretValues.h.

// The text the table was built from (the built-in copy when no file was
// found).
std::string APIConstantsText();
// The built-in copy, inflated.
std::string BuiltInAPIConstantsText();
// The entries of the built-in copy (whatever file the table was built
// from): the fixed vocabulary that the get and set routines by id know.
std::span<const TAPIVariable> BuiltInAPIVariables();

// Forgets the table, the text and the base folder, so that the next lookup
// builds it again (tests; the process end).
void ResetAPIConstants();

}  // namespace corvane
