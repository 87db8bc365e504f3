// The filter of account enumerations: a condition on account variables such
// as "(U_Type=0) and (U_Alias like 'jo%')", decided for one account record
// at a time.
//
// The filter text is rewritten for the record: every variable name is
// replaced by the record's value of that variable (texts lower-cased and
// quoted, numbers in decimal), and "like" comparisons (with an optional
// "not" before them) are decided here and replaced by true or false. The
// rewritten text is then evaluated by the expression language
// (mail/expr); the record passes when the result is above 0.
//
// The filter is never turned into SQL or any other command text: it is
// only ever evaluated per record, whatever the storage.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

struct TUserInfo;

// The longest filter an enumeration holds (TUserInfo::Filter).
inline constexpr std::size_t kMaxFilterLength = 255;

// Whether the current record of Info (Info.Setting) passes Info.Filter.
// An empty filter passes every record. Words are separated by single
// blanks ('(', ')' and the comparison operators "=", "<>", "<", ">", "<="
// and ">=" need none); a word holding '_' outside a quoted text is a
// variable name (or number) of the variable table. An unknown variable,
// or one the record cannot answer, has an empty text value. The pattern
// of "like" (or "not like") is the quoted text right after it, in single
// or double quotes. A "like" without such a pattern, an unclosed quote, a
// filter holding a zero byte, a text the expression language cannot
// parse, and any other error fail the record. Keeps no state: callers may
// run it at once on records of their own.
bool MatchAccountFilter(const TUserInfo& info);

// Whether Filter reads as a condition MatchAccountFilter can decide: at
// most kMaxFilterLength characters, every "like" followed by its quoted
// pattern, every quoted text closed, and the rewritten text a condition of
// the expression language. False, with Problem telling what is wrong, for
// any other text; '' passes.
bool CheckAccountFilter(std::string_view filter, std::string& problem);

// The word of Text that starts Offset characters after the blank at
// BlankPos (the blank that ends a variable name; Offset 0 for the next
// word, 4 to pass over "not "), up to the next blank, trimmed. '' past the
// end of Text.
std::string NextFilterWord(std::string_view text, std::size_t blankPos, std::size_t offset);

// Installs MatchAccountFilter as the account filter routine
// (AccountFilterRoutineHook) when no routine is installed yet.
void InstallAccountFilterRoutine();

}  // namespace corvane
