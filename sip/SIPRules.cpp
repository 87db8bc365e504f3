/*
 * Takes each SIP request through the dial codes and then through a shared list of rules, where the
 * first match decides what happens. The list lives in one immutable set behind a shared pointer:
 * LoadSIPRules builds it from the file, SaveSIPRules builds an edited copy when a caller switches
 * forwarding on or off, and ApplySIPRules walks a snapshot without holding the lock. The list
 * pointer and the remembered file time are read and replaced only under tlStandard.
 * InstallSIPRulesSeams connects the step and the reload to the proxy.
 */
#include "sip/SIPRules.h"

#include <memory>
#include <utility>

#include "core/AccessGate.h"
#include "core/AtomicFile.h"
#include "core/GlobalLocks.h"
#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServiceNotices.h"
#include "net/pcre/PCREBinding.h"
#include "net/xml/XMLUnit.h"
#include "platform/codec/Charset.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "sip/SIPCallLog.h"
#include "sip/SIPCalls.h"
#include "sip/SIPLocation.h"
#include "sip/SIPRegistrar.h"
#include "sip/SIPServer.h"
#include "sip/SIPTargets.h"

namespace corvane {

namespace {

// A rule pattern compiled once when the list is made: every request is
// tested against every rule.
class TCompiledPattern {
  public:
    TCompiledPattern() = default;
    explicit TCompiledPattern(const std::string& pattern) : text_(pattern) {
        // For an empty pattern regex_ stays null, which Matches never reaches because it tests
        // text_ first. The shared pointer lets copies of this object in a vector share one
        // compiled pattern, freed through PCREFree with the last copy.
        if (!pattern.empty()) regex_.reset(PCRECompile(pattern.c_str(), 0), &PCREFree);
    }
    // Whether the pattern matches somewhere in Subject; an empty one
    // matches everything.
    bool Matches(std::string_view subject) const {
        if (text_.empty()) return true;
        // Not compiled (an invalid pattern, or no library then): the
        // one-off match gives the answer.
        if (!regex_) return MatchesPattern(subject, text_);
        return PCREExecText(regex_.get(), subject) > 0;
    }

  private:
    std::string text_;
    std::shared_ptr<pcre> regex_;
};

// The rules with their compiled Number and Method patterns (a forwarding
// rule's Number is a list, not a pattern).
struct TSIPRuleSet {
    // The three vectors run in parallel: index i in Numbers and Methods belongs to Rules[i]. The
    // set is handed out as const, so a changed list needs a new set, never an edit in place.
    TSIPRules Rules;
    std::vector<TCompiledPattern> Numbers;
    std::vector<TCompiledPattern> Methods;

    // The body reads the member Rules, since the parameter rules has already been moved from.
    explicit TSIPRuleSet(TSIPRules rules) : Rules(std::move(rules)) {
        Numbers.reserve(Rules.size());
        Methods.reserve(Rules.size());
        for (const TSIPRule& r : Rules) {
            // A forwarding rule gets an empty pattern here, and an empty pattern matches
            // everything. Whoever uses Numbers must therefore look at Owner first, as
            // ApplySIPRules does, or such a rule would catch every dialled address.
            Numbers.emplace_back(r.Owner.empty() ? r.Number : std::string());
            Methods.emplace_back(r.Method);
        }
    }
};

// The list is replaced whole, so that a request walks the one it took
// while another thread reloads or edits it. Both under tlStandard.
std::shared_ptr<const TSIPRuleSet>& RuleList() {
    // Starts as an empty set rather than null, so callers can dereference the pointer before any
    // file has been read.
    static std::shared_ptr<const TSIPRuleSet> list = std::make_shared<TSIPRuleSet>(TSIPRules{});
    return list;
}
// Modification time of the file as last seen by LoadSIPRules; 0 stands for no file or nothing read
// yet.
std::int32_t& RulesFileTime() {
    static std::int32_t time = 0;
    return time;
}

// Copies the pointer while the lock is held. The caller's copy then keeps the whole set alive,
// however often the list is replaced meanwhile.
std::shared_ptr<const TSIPRuleSet> RuleSnapshot() {
    TGlobalLockGuard lock(tlStandard);
    return RuleList();
}

std::string RulesFileName() {
    return ConfigFolder() + std::string(kSIPRulesFile);
}

bool Dials(std::string_view requestUser, std::string_view code) {
    return !code.empty() && requestUser.substr(0, code.size()) == code;
}

// The From address of the request without scheme and port.
std::string CallerAddress(const TSIPInfo& info) {
    return SIPHeaderAddress(GetSIPHeader(info.Msg, "From: ", true, false));
}

// The host of one target item ('' for a bare name: a group of ours).
std::string TargetHost(std::string_view item) {
    std::string s = Trim(item);
    if (!s.empty() && s.front() == '[') return {};
    for (const std::string_view scheme : {"sip:", "sips:", "tel:"})
        if (s.size() >= scheme.size() && SameText(s.substr(0, scheme.size()), scheme)) {
            s.erase(0, scheme.size());
            break;
        }
    const std::size_t at = s.find('@');
    if (at == std::string::npos) return {};
    std::string host = s.substr(at + 1);
    host = host.substr(0, host.find_first_of(";?>"));
    return host.substr(0, host.find(':'));
}

// Whether every item of a target list stays within the server's domains.
bool TargetStaysInside(std::string_view target) {
    TStringArray items;
    SplitToArray(target, ';', items, true);
    for (const std::string& item : items) {
        const std::string host = TargetHost(item);
        if (!host.empty() && !IsOwnSIPDomain(host)) return false;
    }
    return true;
}

// A telephone number for the SMS gateway: digits with an optional '+'.
bool IsSMSNumber(std::string_view number) {
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    // Tested after the '+' is taken off, so a lone "+" is refused as well as an empty number.
    if (number.empty()) return false;
    for (const char c : number)
        if (c < '0' || c > '9') return false;
    return true;
}

// Sends the body of a text request to the SMS gateway. Other content types, a request without a
// body and a number that fails IsSMSNumber end it silently; the caller gets no result.
void SendRuleSMS(const TSIPInfo& info, const TSIPRule& rule, std::string_view target) {
    const std::string contentType = GetSIPHeader(info.Msg, "Content-Type: ", true, false);
    const std::string type = Trim(contentType.substr(0, contentType.find(';')));
    if (type != "text/plain" && type != "text/html") return;
    const std::size_t bodyAt = SIPBodyOffset(info.Msg);
    if (bodyAt >= info.Msg.size()) return;
    std::string body = Trim(std::string_view(info.Msg).substr(bodyAt));
    const std::string charset = GetSIPParam(contentType, "charset");
    if (type == "text/html") {
        body = HtmlToText(body, charset);
    } else if (!charset.empty()) {
        body = ConvertCharset(charset, "utf-8", body);
    }
    const std::string sender = CallerAddress(info);
    std::string registered;
    {
        // The lock covers only the lookup, whose pointer is merely compared with null. The
        // registered argument stays empty for a sender without a registration.
        TGlobalLockGuard lock(tlStandard);
        if (SIPLocationService().FindLocation(sender, 0, "") != nullptr) registered = sender;
    }
    std::string number(target.empty() ? std::string_view(info.RequestUser) : target);
    if (number.substr(0, 4) == "sip:") number.erase(0, 4);
    number = number.substr(0, number.find('@'));
    // The dialled number adds no gateway parameters of its own: a number
    // that is not a telephone number sends nothing.
    if (!IsSMSNumber(number)) return;
    SendSMSViaHTTP(number + "?" + rule.SMS, body, sender, registered);
}

// Applies one matching rule; false when the request must end here.
bool ApplyRule(TSIPServer& server, const TSIPRule& rule) {
    TSIPInfo& info = server.Info;
    bool result = !rule.Stop;
    std::uint32_t flags = 0;
    // A forwarding rule passes an empty pattern, because its Number is an address list that must
    // not be read as a regular expression.
    std::string target =
        ApplySIPTarget(info, rule.Target, rule.Owner.empty() ? rule.Number : "", flags);
    // Once the request URI itself was rewritten, the rest of the rule is skipped: no call targets,
    // no SMS and no response, only the Stop result.
    if ((flags & kSIPTargetRewroteURI) != 0) return result;
    if (!target.empty() && target.find('@') == std::string::npos) {
        const std::size_t at = info.RequestUser.find('@');
        if (at != std::string::npos) target += info.RequestUser.substr(at);
    }
    // A forwarding rule's owner proved the address when making it; the
    // administrator's rules send outside only an authenticated caller.
    if (rule.Owner.empty() && !TargetStaysInside(target) && info.FirstWord != "ACK" &&
        info.FirstWord != "CANCEL" && !IsAuthenticatedSIPCaller(info, CallerAddress(info))) {
        // ACK and CANCEL do not get here: SIP defines no response to an ACK, and a CANCEL cannot
        // be repeated with credentials. The refusal precedes AddSIPTargetsForCall and SendRuleSMS,
        // so a refused request gains no target and sends no message.
        server.SendSIPResponse(kSIPForbidden, "", true, true);
        return false;
    }
    AddSIPTargetsForCall(info, target);
    if (!rule.SMS.empty()) SendRuleSMS(info, rule, target);
    if (!rule.Response.empty()) server.SendSIPResponse(rule.Response, "", true, true);
    // Answering with the rule's Response does not by itself end the request; only Stop makes the
    // result false.
    return result;
}

enum class TForwardResult { Changed, NoRegistration, Refused };

// The away (Reset false) and reset codes: sets or clears the caller's
// forwarding rule and saves the file.
TForwardResult SaveSIPRules(TSIPServer& server, bool reset, std::string_view code) {
    const TSIPInfo& info = server.Info;
    const std::string caller = CallerAddress(info);
    std::string owner;
    std::string numbers;
    {
        TGlobalLockGuard lock(tlStandard);
        const TSIPLocation* location = SIPLocationService().FindLocation(caller, 0, "");
        if (location == nullptr) return TForwardResult::NoRegistration;
        owner = location->Key;
        for (const std::string& key : location->Keys) numbers += key + ";";
    }
    // Has to come before the list is touched: the From address alone is only a claim, and the rule
    // edited below belongs to that address.
    if (!IsAuthenticatedSIPCaller(info, caller)) return TForwardResult::Refused;
    TGlobalLockGuard lock(tlStandard);
    // Works on a copy, since other threads may be walking the current set. The lock is held from
    // this copy until the new set is stored, so two callers changing their forwarding at once
    // cannot lose each other's edit.
    auto rules = std::make_shared<TSIPRules>(RuleList()->Rules);
    for (std::size_t i = rules->size(); i-- > 0;) {
        if ((*rules)[i].Owner != owner) continue;
        (*rules)[i] = std::move(rules->back());
        // When the match is the last rule, the move above assigns it to itself, which does no harm
        // because this line drops that element anyway.
        rules->pop_back();
        break;
    }
    if (!reset) {
        TSIPRule rule;
        rule.Owner = owner;
        rule.Number = numbers;
        rule.Target = info.RequestUser.substr(code.size());
        if (!rule.Target.empty() && rule.Target.front() == '@') rule.Target.clear();
        rules->push_back(std::move(rule));
    }
    if (rules->empty())
        RemoveFile(RulesFileName());
    else
        WriteSIPRules(RulesFileName(), *rules);
    // WriteSIPRules has taken tlStandard a second time on this thread by now, so that lock must
    // stay re-enterable. The set is stored after the file step because the move empties rules.
    RuleList() = std::make_shared<TSIPRuleSet>(std::move(*rules));
    return TForwardResult::Changed;
}

// Adds the last dialled number as a call target and lets the request continue to the rules;
// without such a number nothing changes.
void Redial(TSIPInfo& info) {
    const std::string last = SIPLastDialledNumber(CallerAddress(info), Now());
    if (!last.empty()) AddSIPTargetsForCall(info, last);
}

// Whether Address is one of the ';'-list Numbers (letter case ignored).
bool InNumberList(std::string_view address, std::string_view numbers) {
    TStringArray items;
    SplitToArray(numbers, ';', items, true);
    for (const std::string& item : items)
        if (SameText(item, address)) return true;
    return false;
}

}  // namespace

bool ReadSIPRules(std::string_view fileName, TSIPRules& rules) {
    rules.clear();
    try {
        TXMLObject doc;
        if (!doc.LoadFromFile(fileName)) return false;
        const TXMLObject* root = doc.FindChild("RULES");
        if (root == nullptr) return false;
        rules.reserve(root->Children.size());
        for (const auto& child : root->Children) {
            // Null and nameless children are passed over; they are not counted as rules.
            if (!child || child->Name.empty()) continue;
            TSIPRule r;
            r.Title = child->GetChildValue("TITLE");
            r.Number = child->GetChildValue("NUMBER");
            r.Target = child->GetChildValue("TARGET");
            r.Owner = child->GetChildValue("OWNER");
            r.Method = child->GetChildValue("METHOD");
            r.SMS = child->GetChildValue("SMS");
            r.Response = child->GetChildValue("RESPONSE");
            const std::string stop = Trim(child->GetChildValue("STOP"));
            // Only "1" or "true" in any letter case sets Stop; an empty or other value leaves the
            // request running.
            r.Stop = stop == "1" || SameText(stop, "true");
            rules.push_back(std::move(r));
        }
    } catch (...) {
        // Rules read before the failure are dropped too, so a caller gets the complete list or
        // none.
        rules.clear();
    }
    return !rules.empty();
}

std::string SIPRulesXML(const TSIPRules& rules) {
    TXMLObject doc;
    TXMLObject* root = doc.AddChild("RULES");
    for (const TSIPRule& r : rules) {
        TXMLObject* node = root->AddChild("RULE");
        node->AddChildIfValue("TITLE", r.Title);
        node->AddChildIfValue("NUMBER", r.Number);
        node->AddChildIfValue("TARGET", r.Target);
        node->AddChildIfValue("OWNER", r.Owner);
        node->AddChildIfValue("METHOD", r.Method);
        node->AddChildIfValue("SMS", r.SMS);
        node->AddChildIfValue("RESPONSE", r.Response);
        // Written for both values, in the form ReadSIPRules recognises.
        node->AddChild("STOP", r.Stop ? "1" : "0");
    }
    return doc.GetXML(true, false);
}

bool WriteSIPRules(std::string_view fileName, const TSIPRules& rules) {
    TGlobalLockGuard lock(tlStandard);
    return ReplaceFileAtomic(fileName, SIPRulesXML(rules));
}

bool LoadSIPRules() {
    const std::string file = RulesFileName();
    // The time is taken before the file is read. If the file changes in between, the remembered
    // time is the older one and the next call reads it again.
    const std::int32_t time = FileExists(file) ? GetFileModTime(file) : 0;
    TGlobalLockGuard lock(tlStandard);
    if (time == RulesFileTime()) return false;
    // Remembered before reading and whatever the outcome: a file that gives no rules empties the
    // list and is not tried again until its time changes. A deleted file counts as time 0, which
    // likewise replaces a loaded list by an empty one.
    RulesFileTime() = time;
    TSIPRules rules;
    ReadSIPRules(file, rules);
    RuleList() = std::make_shared<TSIPRuleSet>(std::move(rules));
    return true;
}

TSIPRules CurrentSIPRules() {
    return RuleSnapshot()->Rules;
}

void ResetSIPRules() {
    TGlobalLockGuard lock(tlStandard);
    RuleList() = std::make_shared<TSIPRuleSet>(TSIPRules{});
    RulesFileTime() = 0;
}

bool ApplySIPRules(TSIPServer& server) {
    TSIPInfo& info = server.Info;
    if (info.IsResponse) return true;
    const TMailServer& s = MailServer();
    const std::string_view away = s.C_System_Services_SIP_AwayPrefix.view();
    const std::string_view reset = s.C_System_Services_SIP_ResetPrefix.view();
    const std::string_view redial = s.C_System_Services_SIP_RedialPrefix.view();
    const bool isAway = Dials(info.RequestUser, away);
    // The away code is tested first and wins if both fit: with away "*2" and reset "*21", dialling
    // "*21" would switch forwarding on. Neither code should therefore begin with the other.
    if (isAway || Dials(info.RequestUser, reset)) {
        const TForwardResult r = SaveSIPRules(server, !isAway, isAway ? away : reset);
        // Only Refused is answered with 403; a caller without a registration gets the same 200 as
        // one whose rule was changed.
        server.SendSIPResponse(r == TForwardResult::Refused ? kSIPForbidden : kSIPOK, "", true,
                               true);
        SIPCallList().FinishCall(Trim(GetSIPHeader(info.Msg, "Call-ID: ", true, false)), info.Msg,
                                 false, 200, scsNone);
        return false;
    }
    if (Dials(info.RequestUser, redial)) Redial(info);
    // Holding this pointer keeps the rule reference valid through ApplyRule, even if another
    // thread replaces the list during the walk.
    const std::shared_ptr<const TSIPRuleSet> set = RuleSnapshot();
    try {
        for (std::size_t i = 0; i < set->Rules.size(); ++i) {
            const TSIPRule& rule = set->Rules[i];
            if (!set->Methods[i].Matches(info.FirstWord)) continue;
            if (rule.Owner.empty() ? set->Numbers[i].Matches(info.RequestUser)
                                   : InNumberList(info.RequestUser, rule.Number))
                return ApplyRule(server, rule);
        }
    } catch (...) {
        // A rule that fails lets the request go on.
    }
    return true;
}

std::string SIPLastDialledNumber(std::string_view caller, TDateTime now) {
    std::string file = SIPUserCallLogFile(caller, now);
    if (file.empty()) return {};
    // The earlier log is read only when the current file does not exist; a current log without a
    // usable number does not lead back to it.
    if (!FileExists(file)) file = SIPUserCallLogFile(caller, now - kSIPRedialFallbackDays);
    const std::string text = LoadFileToString(file);
    const TMailServer& s = MailServer();
    const std::string_view codes[] = {s.C_System_Services_SIP_AwayPrefix.view(),
                                      s.C_System_Services_SIP_ResetPrefix.view(),
                                      s.C_System_Services_SIP_RedialPrefix.view()};
    std::string last;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<std::string_view> words;
        // Splits at single blanks, so two blanks in a row give an empty word and later columns
        // keep their index.
        for (std::size_t at = 0;;) {
            const std::size_t blank = line.find(' ', at);
            words.push_back(line.substr(at, blank == std::string_view::npos ? blank : blank - at));
            if (blank == std::string_view::npos) break;
            at = blank + 1;
        }
        if (words.size() < 8) continue;
        // The eighth word selects the column: for "IN" the number is the fourth word, otherwise
        // the fifth. Lines with fewer than eight words were skipped above, so these indexes exist.
        const std::string_view candidate = words[7] == "IN" ? words[3] : words[4];
        if (candidate.empty()) continue;
        bool code = false;
        // Entries that begin with a dial code are ignored, so redial cannot pick up an earlier
        // redial or forwarding code. The scan runs to the end of the log, and the last remaining
        // entry wins.
        for (const std::string_view c : codes) code = code || Dials(candidate, c);
        if (!code) last = candidate;
    }
    return last;
}

void InstallSIPRulesSeams() {
    TSIPProxySeams& seams = SIPProxySeams();
    seams.ApplySIPRules.Set([](TSIPServer& server) { return ApplySIPRules(server); });
    // The seam drops the result of LoadSIPRules, so the proxy does not learn whether the list was
    // read again.
    seams.LoadSIPRules.Set([] { LoadSIPRules(); });
}

}  // namespace corvane
