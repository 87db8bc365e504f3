// The one list of what is secret in the administration interface: which
// configuration variables hold a secret (a password, a key, or a database
// connection string that carries a password) and which arguments and
// results of the administration methods do, with the form in which each is
// shown where it must be shown at all.
//
// Wildcard listings ("display ... m_*"), the call trace of the
// administration objects and the logs hide what this list names; a read of a
// variable by its own exact name still gives its value to the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// How a secret value is hidden.
enum class TSecretForm : std::uint8_t {
    None,              // not a secret
    Whole,             // the whole value becomes "*"
    ConnectionString,  // "database;user;password;host;syntax;driver", two of them joined by
                       // '|': each password field becomes "*"
    ListSource,        // a list's member source "database,user,password,SQL" (or a plain list
                       // file name): the password part becomes "*"
    Url,               // a URL whose user part may carry ":password": that becomes "*"
    Variable,          // (method arguments only) the form of the variable that the call's
                       // first argument names
};

// One row of the variable list: the variable Name (lower case) holds a
// secret shown in Form. The packed whole-record variables (every name
// ending in "_backup") are secret as a whole besides these rows.
struct TSecretVariable {
    std::string_view Name;
    TSecretForm Form;
};

// Every row of the variable list.
std::span<const TSecretVariable> SecretVariables();

// The form of the variable Name (any case of letters, or its id in decimal
// as the table knows it); None for a variable that holds no secret or is
// not in the table.
TSecretForm SecretVariableForm(std::string_view name);

// Whether the variable Name holds a secret (SecretVariableForm is not None).
bool IsSecretAPIVariable(std::string_view name);

// Value with its secret part replaced by "*" as Form says; Value itself for
// None, and "*" for Whole and Variable. An empty secret part stays empty,
// so that a listing still shows that none is set.
std::string HideSecret(TSecretForm form, std::string_view value);

// The result index of SecretArgumentForm.
inline constexpr std::int32_t kSecretResult = -1;

// One row of the method list: argument Index (0 first, kSecretResult for
// the result) of the methods named Method (lower case) is shown in Form.
// A row with Form None records a method that was looked at and carries no
// secret in that place.
struct TSecretArgument {
    std::string_view Method;
    std::int32_t Index;
    TSecretForm Form;
};

// Every row of the method list.
std::span<const TSecretArgument> SecretMethodArguments();

// The form of argument Index (kSecretResult: the result) of a call of
// Method (any case) whose first argument is FirstArgument; a Variable row
// is resolved to the form of the variable FirstArgument names (for
// GetProperties an exact name without wildcards; a wildcard listing hides
// its secrets itself).
TSecretForm SecretArgumentForm(std::string_view method, std::int32_t index,
                               std::string_view firstArgument);

}  // namespace corvane
