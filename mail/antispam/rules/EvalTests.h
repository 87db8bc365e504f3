// The built-in functions behind "eval:" rules of the rule engine: message
// sizes and text sizes, the Bayesian probability, the sent date against
// the time of arrival, MIME and HTML facts, subject and header character
// tests, the rule files' white and black lists, the DNS list tests, SPF
// and DKIM results, the Razor2 catalogue and the DCC client program.
//
// A rule "header NAME eval:check_xxx(args)" names its function in Target
// and its argument text in Argument; EvalSpamTest picks the function by
// that name (exactly, case-sensitively) and reads the arguments with
// GetEvalArgument. A function is false when its switch in the rule set's
// settings is off, when the fact it reads is missing, and when an outside
// check fails or cannot be made. SPF, DKIM and Razor2 are asked at most
// once per message; their results stay in the message record. The DCC
// program runs without a shell, with a time limit past which it is killed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct TSAMessageRecord;

// The longest the DCC client program may run for one message (ms).
inline constexpr std::int32_t kDCCDefaultTimeLimitMs = 10000;
// The most of the DCC program's output that is read.
inline constexpr std::size_t kDCCMaxOutputBytes = 64 * 1024;

// Whether the eval rule Rule (an index into Record.RuleSet) matches the
// message of Record. False for an unknown function name, a rule index out
// of range, and every failure; never raises.
bool EvalSpamTest(TSAMessageRecord& record, std::int32_t rule);

// The program arguments of the DCC command template Command: split at
// blanks outside double quotes (the quotes removed), with "%0:s" replaced
// by DataFolder and "%1:s" by FileName inside the argument they stand in
// (whatever they hold, they never split or quote it), "%%" giving '%'.
std::vector<std::string> DCCCommandArguments(std::string_view command, std::string_view dataFolder,
                                             std::string_view fileName);

// Whether the output of the DCC program reports bulk mail: the text from
// its first "X-DCC" to the next line feed has a parameter Body, Fuz1 or
// Fuz2 (name without regard to case) whose value, up to the next ';' or
// blank, is "many".
bool DCCOutputSaysMany(std::string_view output);

// Sets how long the DCC program may run (ms; 0 or less restores the
// default).
void SetDCCTimeLimit(std::int32_t milliseconds);

// Installs EvalSpamTest into the rule engine's eval hook. Called by the
// mail layer's hook installer.
void InstallEvalTestHooks();

}  // namespace corvane
