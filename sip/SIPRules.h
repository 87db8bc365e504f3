// SIP rules and dial codes. The administrator's rules in siprules.dat
// redirect, answer, block or turn into SMS the requests that reach the
// proxy, by regular expressions over the dialled user@host and the method;
// the first matching rule is the only one applied. Before the rules three
// dial codes are served: call forwarding on ("away": the caller's calls go
// to the number dialled after the code), call forwarding off ("reset")
// and redial (the last number of the caller's call log).
//
// Forwarding edits the rule list (one rule per owner, its Number the
// owner's addresses as a ';'-list with a ';' after each, matched as a list
// of whole addresses) and writes the file back; an empty list deletes it.
// Only the owner may do so: the request must come from one of the owner's
// registered devices or carry a valid Proxy-Authorization; another caller
// claiming the owner's address is refused with "403 Forbidden". A rule
// target outside the server's domains is followed only for an
// authenticated caller (others get "403 Forbidden"), and an SMS number is
// digits with an optional leading '+': only the rule's SMS value adds
// gateway parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysDateTime.h"

namespace corvane {

class TSIPServer;
struct TSIPInfo;

inline constexpr std::string_view kSIPRulesFile = "siprules.dat";
// Days back to the month whose call log redial reads when this month has
// none.
inline constexpr TDateTime kSIPRedialFallbackDays = 35;

struct TSIPRule {
    std::string Title;
    std::string Owner;   // the forwarding owner's registered address
    std::string Number;  // pattern over the request's user@host
    std::string Target;  // target list ('$n' groups, "%=")
    std::string Method;  // pattern over the method
    std::string SMS;     // further gateway parameters of a text request
    std::string Response;
    bool Stop = false;
};
using TSIPRules = std::vector<TSIPRule>;

// The rules of FileName in file order (every child of RULES, whatever its
// name); true when at least one was read. An unreadable file or one
// without RULES gives none.
bool ReadSIPRules(std::string_view fileName, TSIPRules& rules);
// The XML text of Rules as the file holds it (indented, no declaration).
std::string SIPRulesXML(const TSIPRules& rules);
// Replaces FileName by Rules; whether it was written.
bool WriteSIPRules(std::string_view fileName, const TSIPRules& rules);

// Reads config/siprules.dat again when its modification time changed;
// whether it was read.
bool LoadSIPRules();
// The process's rule list (a copy).
TSIPRules CurrentSIPRules();
// Forgets the list and the remembered time (tests).
void ResetSIPRules();

// The pipeline step: dial codes, then the first matching rule; false ends
// the request (it was answered or the rule stops it).
bool ApplySIPRules(TSIPServer& server);
// The last number of Caller's call log (this month's, else the month
// kSIPRedialFallbackDays before Now); '' when there is none.
std::string SIPLastDialledNumber(std::string_view caller, TDateTime now);

// Fills the rules seams of the proxy. Called at start-up.
void InstallSIPRulesSeams();

}  // namespace corvane
