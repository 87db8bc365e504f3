// The run-time binding of the OpenLDAP client libraries and the directory
// routines around it: modification lists, LDIF text from search results,
// LDIF text applied to the directory, DN value escaping, LDAP URL splitting
// and opening a connection with protocol version 3.
//
// The server is not linked against libldap: LoadLDAPLibrary opens libldap
// and liblber with the dynamic loader and fills one table of entry points
// typed from the installed headers. Without the libraries every directory
// feature is unavailable; callers test LoadLDAPLibrary first. Directory
// errors are the library's result codes (ldap_err2string gives the texts).
#pragma once

// The classic synchronous calls (ldap_bind_s, ldap_search_s,
// ldap_get_values, ...) are declared only with this switch.
#ifndef LDAP_DEPRECATED
#define LDAP_DEPRECATED 1
#endif
#include <lber.h>
#include <ldap.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/OSLayer.h"

namespace corvane {

// Every entry point taken from the headers' declarations: X(name).
#define CORVANE_LDAP_ENTRY_POINTS(X) \
    X(ldap_initialize)               \
    X(ldap_open)                     \
    X(ldap_set_option)               \
    X(ldap_get_option)               \
    X(ldap_bind)                     \
    X(ldap_bind_s)                   \
    X(ldap_unbind)                   \
    X(ldap_unbind_s)                 \
    X(ldap_add)                      \
    X(ldap_add_s)                    \
    X(ldap_modify)                   \
    X(ldap_modify_s)                 \
    X(ldap_delete)                   \
    X(ldap_delete_s)                 \
    X(ldap_search)                   \
    X(ldap_search_s)                 \
    X(ldap_count_entries)            \
    X(ldap_count_references)         \
    X(ldap_first_entry)              \
    X(ldap_next_entry)               \
    X(ldap_first_attribute)          \
    X(ldap_next_attribute)           \
    X(ldap_get_dn)                   \
    X(ldap_get_values)               \
    X(ldap_get_values_len)           \
    X(ldap_msgfree)                  \
    X(ldap_memfree)                  \
    X(ldap_value_free)               \
    X(ldap_value_free_len)           \
    X(ber_free)                      \
    X(ldap_result)                   \
    X(ldap_result2error)             \
    X(ldap_err2string)               \
    X(ldap_start_tls_s)              \
    X(ldap_init)

// ldap_sslinit opens a TLS connection in directory client libraries that
// have it; OpenLDAP has not, so it stays nullptr there and LDAPInit uses
// ldap_initialize with an ldaps URL.
using TLDAPSSLInitProc = LDAP* (*)(char* host, int port, int secure);

// The entry-point table: one typed pointer per entry point, named as the
// library exports it; nullptr when the library lacks it. The counted-value
// calls ldap_get_values_len and ldap_value_free_len let LDIF text carry
// values with any byte.
struct TLDAPEntryPoints {
#define CORVANE_LDAP_ENTRY_FIELD(name) decltype(&::name) name = nullptr;
    CORVANE_LDAP_ENTRY_POINTS(CORVANE_LDAP_ENTRY_FIELD)
#undef CORVANE_LDAP_ENTRY_FIELD
    TLDAPSSLInitProc ldap_sslinit = nullptr;
};

// The table; its entries are valid after LoadLDAPLibrary answered true.
const TLDAPEntryPoints& LDAPEntryPoints() noexcept;

// Loads the libraries; True at once when loaded. libldap is looked for as
// "libldap.so", then as the soname of the installed OpenLDAP; when none
// loads, "Cannot load library: libldap.so" goes to the logging hook and the
// result is False. liblber likewise ("Cannot load library: liblber.so" when
// missing; loading goes on). Every entry point is looked up in libldap,
// ber_free in liblber when libldap lacks it. Thread-safe.
bool LoadLDAPLibrary();

// Releases both libraries and clears the handles and the table.
void UnloadLDAPLibrary();

// The handles; nullptr when not loaded.
TLibHandle LDAPLibraryHandle() noexcept;
TLibHandle LBERLibraryHandle() noexcept;

// Replaces the names the loader tries, in order; an empty list restores the
// built-in names of that library. Unloads both libraries. For installations
// that keep OpenLDAP elsewhere, and for tests.
void SetLDAPLibraryNames(const std::vector<std::string>& ldapNames,
                         const std::vector<std::string>& lberNames);

// One entry of a modification list: the library's modification code
// (LDAP_MOD_ADD, LDAP_MOD_DELETE, LDAP_MOD_REPLACE), the attribute type, its
// values, and the nullptr-terminated array of C string pointers into Values
// that the library reads. The two arrays are kept together: copying or
// moving an entry points the copy's array at its own values.
struct TLDAPModEntry {
    std::int32_t Operation = 0;
    std::string AttributeType;
    std::vector<std::string> Values;
    std::vector<char*> ValuePointers{nullptr};

    TLDAPModEntry() = default;
    TLDAPModEntry(const TLDAPModEntry& other);
    TLDAPModEntry(TLDAPModEntry&& other) noexcept;
    TLDAPModEntry& operator=(const TLDAPModEntry& other);
    TLDAPModEntry& operator=(TLDAPModEntry&& other) noexcept;
    // Points ValuePointers at Values again, closed by nullptr.
    void RebuildPointers();
};
using TLDAPModList = std::vector<TLDAPModEntry>;

// Adds Value to entry Index of List (Index -1 appends a new empty entry and
// uses it), sets the entry's operation and attribute type, and returns the
// entry's index; -1, with List unchanged, for an Index outside the list.
std::int32_t AddLDAPMod(TLDAPModList& list, std::int32_t operation, std::string_view attributeType,
                        std::int32_t index, std::string_view value);

// Empties every entry's values and pointers, then the list.
void ClearLDAPMods(TLDAPModList& list);

// The LDIF text of the entries of a search result: from FirstEntry when
// given, else from the first entry of Result; at most MaxEntries entries
// when MaxEntries > 0. Each entry is "dn: <DN>", one "<attribute>: <value>"
// line per value, and an empty line, every line ended by CR LF. A DN or
// value that is not a safe LDIF string (it holds NUL, CR, LF or a byte above
// 127, begins with a blank, a tab, ':' or '<', or ends with a blank or a
// tab) is written Base64-coded after "::", so that ApplyLDIFToLDAP reads
// every value back as it was. '' when the library is not loaded or LD is
// nullptr.
std::string LDIFFromLDAPResult(LDAP* ld, LDAPMessage* result, std::int32_t maxEntries,
                               LDAPMessage* firstEntry);

// Applies LDIF text to the entry DN: with Add the entry is added with the
// text's attributes (ldap_add_s), otherwise each attribute of the text
// replaces the entry's values (ldap_modify_s). Lines are split at line
// feeds (a CR before it is dropped); lines shorter than two characters and
// comment lines ('#') are skipped; "<name>: <value>" gives a value with its
// surrounding blanks removed, "<name>:: <base64>" a Base64-coded one; a line
// beginning with a blank or tab continues the value before it. The "dn" line
// is skipped (DN names the entry). Consecutive lines of one attribute give
// one modification with several values. Returns the library's result code
// (LDAP_SUCCESS is 0); LDAP_PARAM_ERROR for a nullptr LD and
// LDAP_NOT_SUPPORTED when the library is not loaded.
std::int32_t ApplyLDIFToLDAP(LDAP* ld, std::string_view dn, std::string_view ldif, bool add);

// Value escaped for use as an attribute value in a DN: a backslash before
// each of '\', ',', '=', '+', '"', '<', '>' and ';', before a leading '#' or
// blank and before a trailing blank; a NUL becomes "\00".
std::string EscapeLDAPDNValue(std::string_view value);

// Value escaped for use as an assertion value in a search filter (RFC
// 4515): '*', '(', ')', '\\' and NUL become "\2a", "\28", "\29", "\5c"
// and "\00"; every other byte stays.
std::string EscapeLDAPFilterValue(std::string_view value);

// Splits an LDAP URL: Port := 389; when URL holds "://", UseSSL := whether it
// begins with "ldaps://" (Port := 636 then) and the text up to and including
// "://" is dropped. Returns the rest (host, and any ":port" or path, which
// are not split here). Without "://" the URL comes back unchanged and UseSSL
// keeps the caller's value.
std::string ParseLDAPURL(std::string_view url, std::uint16_t& port, bool& useSSL);

// Opens a connection handle to Host and Port (with UseSSL through
// ldap_sslinit when the library has it, else ldap_initialize with
// "ldaps://<Host>:<Port>"; without it through ldap_init) and sets protocol
// version 3 and a connect time-out of 30 seconds. Nothing is sent until the
// first operation. nullptr when the library is not loaded or refuses.
LDAP* LDAPInit(std::string_view host, std::uint16_t port, bool useSSL);

// Whether Value must be Base64-coded in LDIF text: it holds NUL, CR, LF or a
// byte above 127, begins with a blank, a tab, ':' or '<', or ends with a
// blank or a tab.
bool LDIFValueNeedsBase64(std::string_view value) noexcept;

// Appends one LDIF attribute line to Out: "<name>: <value>", or
// "<name>:: <base64>" when LDIFValueNeedsBase64(Value); ended by CR LF.
void AppendLDIFLine(std::string& out, std::string_view name, std::string_view value);

}  // namespace corvane
