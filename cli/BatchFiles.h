// Batch files of mailadm: many commands in one run. Each usable line of a
// text file, behind an optional fixed prefix, is split into words and run
// through the same dispatcher as the command line; the options of the
// outer command line apply to every line and the exit code is shared by
// all of them.
//
// A line of the form name=value needs no quotes: the first '=' (when no
// '"' stands before it) ends the variable name, the dots of that name
// become '_' (so "c.mail.smtp.general.hostname" names the variable
// c_mail_smtp_general_hostname), and everything after the '=' is one
// value exactly as written, blanks and double quotes included. No other
// word of the line is changed, so an address before the name keeps its
// dots.
//
// A run is bounded: a line holds at most kMaxBatchLineLength characters,
// the files of one run (the outermost and those its lines run) run at most
// kMaxBatchCommands commands together, and a file never runs itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

class TMailAdm;

// The longest line of a batch file.
inline constexpr std::size_t kMaxBatchLineLength = 65536;
// The most commands one batch run (with the files it runs) runs, unless
// the program sets another limit.
inline constexpr std::int64_t kMaxBatchCommands = 1000000;

// The token of Line that starts at or after Pos; Pos moves past it (after
// its closing quote). Characters below '!' separate tokens; a '"' opens a
// stretch, up to the next '"' or the end of the line, whose blanks belong
// to the token; the quotes are not part of it, and quoted and unquoted
// stretches that touch form one token. A word of two quotes alone is
// dropped. '' at the end of the line.
std::string NextToken(std::string_view line, std::size_t& pos);

// Rewrites Line's assignment form (see above) and puts its tokens behind
// the program's path as the program's words, with no options (a word
// beginning with '-' is a verb or an object like any other). False, with
// the words left alone, when there is nothing to run: an empty line, a
// line whose first '=' is its last character, or a line without tokens.
// Each token keeps at most kMaxArgLength characters, as a word of the
// command line does.
bool ParseBatchLine(TMailAdm& program, std::string_view line);

// Runs the lines of the text file FileName, each behind Prefix (joined
// without a separator), through the program's dispatcher; lines that
// begin with '[' (a section) or ';' (a comment) and empty lines are
// skipped. Each failure writes its message and sets exit code 3: a file
// that cannot be opened or read ("Batch failed. Can not open file %s."); a
// file run from batch files nested too deeply ("Batch failed. File %s is
// nested too deeply."); and, naming the line by its number and its file,
// a line that runs a file already running (that line does nothing), a
// line holding a NUL character (skipped), a line longer than
// kMaxBatchLineLength (its file stops there) and the command past the
// program's BatchCommandLimit (the whole run stops there). The program's words are
// those of the last line run afterwards.
void RunBatchFile(TMailAdm& program, const std::string& fileName, const std::string& prefix);

}  // namespace corvane
