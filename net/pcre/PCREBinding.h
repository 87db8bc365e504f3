// The run-time binding of the PCRE library and the match routines of the
// server's rules, content filters, spam rules and SIP routing.
//
// The server is not linked against libpcre: LoadPCRE opens it with the
// dynamic loader and fills a small table of entry points typed from the
// installed header. Without the library every match answers "no match".
//
// Every run of a pattern is bounded: pcre_exec gets a limit on its match
// steps and on its recursion depth (the latter also fitted to the stack the
// calling thread has left), so a hostile pattern or subject ends with a
// limit error, counted as no match, instead of hanging or overflowing the
// thread's stack.
#pragma once

#include <pcre.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/OSLayer.h"

namespace corvane {

// The option bits of the match routines (other bits are ignored).
constexpr std::int32_t reIgnoreCase = 1;  // PCRE_CASELESS
constexpr std::int32_t reMultiLine = 2;   // PCRE_MULTILINE: ^ and $ at line breaks
constexpr std::int32_t reDotAll = 4;      // PCRE_DOTALL: . matches line breaks
constexpr std::int32_t reExtended = 8;    // PCRE_EXTENDED: blanks and comments in the pattern
constexpr std::int32_t reUTF8 = 16;       // PCRE_UTF8: pattern and subject are UTF-8 (an invalid
                                          // subject then never matches)

// The bound entry points; nullptr when not found. pcre_free is exported by
// the library as a variable holding the address of its free routine; the
// table holds that address. pcre_config is optional.
struct TPCREEntryPoints {
    decltype(&::pcre_compile) pcre_compile = nullptr;
    decltype(&::pcre_exec) pcre_exec = nullptr;
    decltype(::pcre_free) pcre_free = nullptr;
    decltype(&::pcre_config) pcre_config = nullptr;
};

// The table; valid while PCRELoaded() answers true.
const TPCREEntryPoints& PCREEntryPoints() noexcept;

// Loads the library: LibName, or "libpcre.so" when empty; when that fails
// "libpcre.so.0" to "libpcre.so.3" in this order. True at once when already
// loaded. When none loads, "Cannot load one of libraries: <first name>/
// libpcre.so.0/libpcre.so.1/libpcre.so.2/libpcre.so.3" goes to the logging
// hook; a library without pcre_compile, pcre_exec and pcre_free is released.
// The result is whether the library is usable. Thread-safe. Start-up calls
// it once with an empty name; the match routines call it themselves when
// nobody has tried yet.
bool LoadPCRE(std::string_view libName = {});

// Whether the library is loaded with its three entry points.
bool PCRELoaded() noexcept;

// Releases the library (process end, and tests).
void UnloadPCRE();

// Sets the bounds of every run: at most MatchLimit steps of the matcher and
// at most RecursionLimit nested calls (further cut to what the calling
// thread's stack holds). 0 restores the default of that bound (1,000,000
// steps, 100,000 levels).
void SetPCREMatchLimits(std::uint32_t matchLimit, std::uint32_t recursionLimit);

// The PCRE options of the option bits: reIgnoreCase, reMultiLine, reDotAll,
// reExtended and reUTF8 map to their PCRE flags, other bits are dropped.
int PCREOptions(std::int32_t options) noexcept;

// The compiled Pattern, or nullptr when the library is not loaded or the
// pattern is invalid (the library's error text is dropped). Free the result
// with PCREFree.
pcre* PCRECompile(const char* pattern, std::int32_t options);

// Runs Regex over the C string Subject from its start. Positive means a
// match (a bare match gives 1), negative no match or an error (a limit
// reached is PCRE_ERROR_MATCHLIMIT or PCRE_ERROR_RECURSIONLIMIT); 0 when the
// library is not loaded or Regex or Subject is nullptr.
std::int32_t PCREExec(pcre* regex, const char* subject);

// PCREExec over a counted Subject: every byte of it is matched, NUL bytes
// included.
std::int32_t PCREExecText(pcre* regex, std::string_view subject);

// The same with an offset vector of VectorSize integers, which Vector is
// made to hold: pairs of start and end offsets of the match and its groups
// (-1 for a group that did not take part). The library's result: the number
// of pairs set, 0 when the vector was too small for all of them, negative
// for no match or an error.
std::int32_t PCREExecVector(pcre* regex, const char* subject, std::int32_t vectorSize,
                            std::vector<std::int32_t>& vector);

// Frees a pattern of PCRECompile; nullptr and an unloaded library do nothing.
void PCREFree(pcre* regex);

// Whether Pattern matches somewhere in Subject: compiles (nullptr counts as
// the empty pattern), runs and frees. False when the pattern is invalid, the
// library is missing or a limit was reached.
bool RegExMatch(const char* pattern, const char* subject, std::int32_t options);

// Replaces by the first match of Pattern in Subject. When Replacement holds
// a "$", the result is Replacement in which, for each group i (0 for the
// whole match) up to the last one that took part, the first "$i" is replaced
// by the group's text, in the order of i; the rest of Subject is not kept.
// Otherwise the result is Subject with its first match replaced by
// Replacement. Subject unchanged when nothing matches, the pattern is
// invalid or the library is missing. Room is kept for the match and nine
// groups; a pattern with more groups uses those ten.
std::string RegExReplace(std::string_view pattern, std::string_view subject,
                         std::string_view replacement, std::int32_t options);

// Replacement in which, for each group i below Count (0 for the whole
// match), the first "$i" is replaced by the group's text in Subject, in the
// order of i; Vector holds the offset pairs of a match of Subject (a group
// that did not take part gives ''). The "$" form of RegExReplace.
std::string ExpandRegExGroups(std::string_view replacement, std::string_view subject,
                              const std::int32_t* vector, std::int32_t count);

// Replaces the names the loader tries; an empty list restores the built-in
// ones. The library is released, so the next load tries the new names. For
// installations that keep libpcre elsewhere, and for tests.
void SetPCRELibraryNames(const std::vector<std::string>& names);

}  // namespace corvane
