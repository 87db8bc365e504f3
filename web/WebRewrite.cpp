/*
 * Runs a site's rewrite rules over one request, which can change its URL and head, give a redirect
 * target or mark it forbidden. ApplyRewriteRules gets the compiled list from a cache shared by all
 * callers and walks it in order, passing one TRewriteState along so that a later regex rule sees
 * the URL left by an earlier one. A plain rule that matches sets a redirect and ends the walk; a
 * regex rule that matches ends it only with the Last flag.
 */
#include "web/WebRewrite.h"

#include <charconv>
#include <memory>
#include <mutex>
#include <vector>

#include "core/WebSettings.h"
#include "net/pcre/PCREBinding.h"
#include "platform/mime/HeaderFields.h"
#include "platform/text/StringUnit.h"
#include "web/WebSites.h"

namespace corvane {

namespace {

// The text after Key in Flags up to the next comma; Found tells whether
// Key occurs.
std::string_view FlagValue(std::string_view flags, std::string_view key, bool& found) {
    // Keys are passed with their leading comma, as in ",v=", so a key matches only at the start of
    // a flag. In ",v=http_host,c," the value is "http_host".
    const std::size_t at = flags.find(key);
    found = at != std::string_view::npos;
    if (!found) return {};
    const std::size_t from = at + key.size();
    std::size_t end = flags.find(',', from);
    if (end == std::string_view::npos) end = flags.size();
    return flags.substr(from, end - from);
}

struct TPCREDeleter {
    void operator()(pcre* regex) const { PCREFree(regex); }
};

// A rule with what its evaluation needs ready.
struct TCompiledRule {
    TWebRewrite Rule;
    TRewriteFlags Flags;
    std::shared_ptr<pcre> Regex;  // regular-expression rules; null when invalid
};
using TCompiledRules = std::vector<TCompiledRule>;

// Guards Cache(). It is taken after WebSettingsLock, and any new code needing both must keep that
// order to avoid a deadlock.
std::mutex& CacheLock() {
    static std::mutex lock;
    return lock;
}
// Indexed by site number; a slot is null until that site's rules are first compiled.
std::vector<std::shared_ptr<const TCompiledRules>>& Cache() {
    static std::vector<std::shared_ptr<const TCompiledRules>> cache;
    return cache;
}

// Compares the three fields that the compiled form is made from, in list order. A further field
// that influences compilation has to be compared here too, or a change to it would leave old rules
// in use.
bool SameRules(const TCompiledRules& compiled, const std::vector<TWebRewrite>& rules) {
    if (compiled.size() != rules.size()) return false;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const TWebRewrite& a = compiled[i].Rule;
        if (a.WHAT != rules[i].WHAT || a.TO != rules[i].TO || a.REGEX != rules[i].REGEX)
            return false;
    }
    return true;
}

// The compiled rules of Site: those of the last call while its list is the
// same, else compiled anew.
std::shared_ptr<const TCompiledRules> CompiledRules(std::int32_t site) {
    std::lock_guard<std::recursive_mutex> settings(WebSettingsLock());
    const TWebHost* host = WebSiteAt(site);
    // Has to come before the cache is touched: site serves as an index below only once a host was
    // found for it.
    if (host == nullptr || host->REDIRECT.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(CacheLock());
    auto& cache = Cache();
    if (cache.size() <= static_cast<std::size_t>(site)) cache.resize(site + 1);
    if (cache[site] && SameRules(*cache[site], host->REDIRECT)) return cache[site];
    // A new list is built and the slot is switched to it. A request still walking the old list
    // holds its own shared pointer, so that list lives until the walk ends.
    auto rules = std::make_shared<TCompiledRules>();
    for (const TWebRewrite& r : host->REDIRECT) {
        TCompiledRule c;
        c.Rule = r;
        if (r.REGEX) {
            c.Flags = ParseRewriteFlags(r.TO);
            c.Regex.reset(PCRECompile(r.WHAT.c_str(), 0), TPCREDeleter());
        }
        rules->push_back(std::move(c));
    }
    cache[site] = rules;
    return rules;
}

// Holds references to the caller's strings, so a rule's changes reach the caller at once and must
// not outlive the call. FullURL is host, port and URL joined once at the start.
struct TRewriteState {
    const TRewriteRequest& Request;
    std::string& Head;
    std::string& URL;
    std::string& RedirectURL;
    bool& Forbidden;
    std::string FullURL;
    bool ChainSkip = false;
};

bool MatchRegexRule(const TCompiledRule& rule, TRewriteState& state) {
    const TRewriteFlags& f = rule.Flags;
    // After a chained rule fails, the chained rules that follow are passed over. The skip ends
    // after one that also has Last, or at the first rule without Chain, which is itself tested.
    if (state.ChainSkip) {
        if (f.Chain) {
            if (f.Last) state.ChainSkip = false;
            return false;
        }
        state.ChainSkip = false;
    }
    const std::string subject =
        f.Variable ? GetRewriteVariable(f.VariableName, state.Head, state.Request) : state.URL;
    constexpr std::int32_t kVectorSize = 30;
    std::vector<std::int32_t> vector;
    // A pattern that did not compile counts as one that does not match, and so also breaks its
    // chain.
    std::int32_t count =
        rule.Regex ? PCREExecVector(rule.Regex.get(), subject.c_str(), kVectorSize, vector) : -1;
    if (count < 0 || !rule.Regex) {
        if (f.Chain) state.ChainSkip = true;
        return false;
    }
    // A match with more groups than the vector holds keeps the first ten.
    if (count == 0) count = kVectorSize / 3;
    std::string target(WordAt(rule.Rule.TO, 0));
    // "-" means no new target: the rule still counts as matched and can set Forbidden.
    if (target == "-") target.clear();
    // The groups come from this match, of the URL or of the variable's
    // value: the client's text is never a pattern.
    if (target.find('$') != std::string::npos)
        target = ExpandRegExGroups(target, subject, vector.data(), count);
    if (!target.empty()) {
        if (f.Redirect) {
            state.RedirectURL = target;
            // The status travels in the same string after a line feed, as in "/new\n301"; without
            // a status only the target is stored.
            if (f.Status != 0) state.RedirectURL += "\n" + std::to_string(f.Status);
        } else {
            // Head is changed while URL still holds the old text to look for. An empty URL is left
            // out because find would report it at 0 and the target would land in front of the
            // head.
            const std::size_t at =
                state.URL.empty() ? std::string::npos : state.Head.find(state.URL);
            if (at != std::string::npos) state.Head.replace(at, state.URL.size(), target);
            state.URL = target;
        }
    }
    if (f.Forbidden) state.Forbidden = true;
    return true;
}

bool MatchPlainRule(const TWebRewrite& rule, TRewriteState& state) {
    const TRewriteRequest& r = state.Request;
    std::string pattern = rule.WHAT;
    bool absolute = false, https = false;
    const std::size_t scheme = pattern.find("://");
    if (scheme != std::string::npos) {
        absolute = true;
        https = pattern.rfind("https://", 0) == 0;
        pattern.erase(0, scheme + 3);
    }
    // A pattern starting with '/' is compared with the URL alone, others with host, port and URL
    // together.
    const bool hostPattern = pattern.empty() || pattern.front() != '/';
    const std::string& subject = hostPattern ? state.FullURL : state.URL;
    bool match = false;
    std::string tail;
    const std::size_t star = pattern.find('*');
    if (star != std::string::npos) {
        // Patterns with '*' ignore case, while those without are case-sensitive prefixes. Only the
        // comparison uses lower case; the tail is cut from the original subject.
        match = MatchWildcard(LowerCase(subject), LowerCase(pattern));
        if (match) {
            std::size_t starPos = star;
            const std::size_t colon = r.HostPort.find(':');
            if (hostPattern && colon != std::string::npos) starPos += r.HostPort.size() - colon;
            if (starPos < subject.size()) tail = subject.substr(starPos);
        }
    } else {
        match = subject.rfind(pattern, 0) == 0;
    }
    if (absolute && r.IsSSL != https) match = false;
    if (!match) return false;
    std::string target = rule.TO;
    const std::size_t targetStar = target.find('*');
    if (targetStar != std::string::npos) {
        target.erase(targetStar, 1);
        if (!tail.empty()) {
            if ((target.empty() || target.back() != '/') && tail.front() != '/') target += '/';
            target += tail;
        }
    }
    // A target without a scheme gets that of the request. "/new/" also gets the request's host and
    // port, while "other/new/" is taken to start with a host.
    if (!target.empty() && target.find("://") == std::string::npos) {
        std::string base = r.IsSSL ? "https://" : "http://";
        if (target.front() == '/') base += r.HostPort;
        target = base + target;
    }
    state.RedirectURL = target;
    return true;
}

}  // namespace

TRewriteFlags ParseRewriteFlags(std::string_view to) {
    TRewriteFlags f;
    const std::string word = LowerCase(WordAt(to, 1));
    // A rule without flags is final: it ends the walk when it matches.
    if (word.empty()) {
        f.Last = true;
        return f;
    }
    // The first and last characters, the brackets, are cut off and commas put around the rest, so
    // a flag can be sought as ",l," wherever it stands. "[R=301,L]" becomes ",r=301,l,".
    f.Normalised = "," + (word.size() > 2 ? word.substr(1, word.size() - 2) : std::string()) + ",";
    const std::string_view n = f.Normalised;
    // Sought without a closing comma, so that both "r" and "r=301" are found.
    f.Redirect = n.find(",r") != std::string_view::npos;
    if (f.Redirect) {
        const std::size_t at = n.find(",r");
        if (at + 2 < n.size() && n[at + 2] == '=') {
            const std::size_t from = at + 3;
            const std::size_t end = n.find(',', from);
            const std::string_view digits = n.substr(from, end - from);
            std::int32_t status = 0;
            const auto parsed =
                std::from_chars(digits.data(), digits.data() + digits.size(), status);
            // The whole value must be a number that fits; "30x", an empty value or an overflow
            // gives 0, which means no status.
            f.Status = parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size()
                           ? status
                           : 0;
        }
    }
    f.Last = n.find(",l,") != std::string_view::npos;
    f.Forbidden = n.find(",f,") != std::string_view::npos;
    f.Chain = n.find(",c,") != std::string_view::npos;
    f.VariableName = std::string(FlagValue(n, ",v=", f.Variable));
    return f;
}

std::string GetRewriteVariable(std::string_view name, std::string_view requestHead,
                               const TRewriteRequest& request) {
    // Names are compared in lower case, which ParseRewriteFlags has already produced. An unknown
    // name gives '', and the rule's pattern is then tested against that empty text.
    if (name == "http_user_agent") return GetHeaderValue(requestHead, "User-Agent: ");
    if (name == "http_referer") return GetHeaderValue(requestHead, "Referer: ");
    // Cuts the port off: "host:8080" gives "host", and a name without a colon stays whole.
    if (name == "http_host") return request.HostPort.substr(0, request.HostPort.find(':'));
    const std::string_view line = requestHead.substr(0, requestHead.find("\r\n"));
    if (name == "the_request") return Trim(line);
    if (name == "remote_ip") return request.RemoteAddress;
    if (name == "http_method") return Trim(line.substr(0, line.find(' ')));
    return {};
}

bool ApplyRewriteRules(std::int32_t site, const TRewriteRequest& request, std::string& requestHead,
                       std::string& url, std::string& redirectURL, bool& forbidden) {
    // Both results are reset before the early return, so a site without rules leaves no values
    // from an earlier call.
    forbidden = false;
    redirectURL.clear();
    // Holding this pointer keeps the compiled rules alive during the walk, which runs without
    // either lock.
    const std::shared_ptr<const TCompiledRules> rules = CompiledRules(site);
    if (!rules) return false;
    TRewriteState state{request, requestHead, url, redirectURL, forbidden, request.HostPort + url};
    bool result = false;
    for (const TCompiledRule& rule : *rules) {
        const bool plain = !rule.Rule.REGEX;
        if (plain ? MatchPlainRule(rule.Rule, state) : MatchRegexRule(rule, state)) {
            result = true;
            if (plain || rule.Flags.Last) break;
        }
    }
    return result;
}

}  // namespace corvane
