/*
 * Keeps the EHLO capability text and the AUTH settings in one process-wide record behind one
 * mutex, and checks envelope addresses, which needs no shared state. A load turns each line of
 * policy.dat into either a setting or an edit of the capability text. The getters return copies
 * made under the lock, so two calls in a row can fall on either side of a load and see different
 * policies.
 */
#include "core/SMTPPolicy.h"

#include <algorithm>
#include <mutex>

#include "core/ConfigLines.h"
#include "core/ServerPaths.h"
#include "platform/mime/Addresses.h"
#include "platform/text/HostNames.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kSyntaxError = "-501 5.5.4 Syntax error in parameters scanning";

// The initial values are the compiled-in state, so assigning a fresh TPolicy is a complete reset.
// Chunking is worked out from Template at the end of a load.
struct TPolicy {
    std::string Template{kDefaultEHLOCapabilities};
    std::string Auth{kDefaultAuthMechanisms};
    bool AuthUserToMailFrom = false;
    bool Chunking = false;
    bool PlainTextAuth = false;
};

// A function-local static is built on first use, so code that runs during static initialization
// can call in here too. The reference from Policy() is used only while this mutex is held.
std::mutex& PolicyMutex() {
    static std::mutex m;
    return m;
}
TPolicy& Policy() {
    static TPolicy p;
    return p;
}

// Runs of blanks become one blank.
std::string CollapseBlanks(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

// Where the line of Keyword starts in Template: a line "250-" + Keyword
// followed by its end, a blank, '=' or '%'; npos when there is none. Whole
// keywords only, so "S" never takes the SIZE line.
std::size_t FindCapabilityLine(const std::string& tmpl, std::string_view keyword) {
    std::size_t lineStart = 0;
    while (lineStart < tmpl.size()) {
        std::size_t lf = tmpl.find('\n', lineStart);
        const std::size_t end = lf == std::string::npos ? tmpl.size() : lf;
        const std::string_view line = std::string_view(tmpl).substr(lineStart, end - lineStart);
        // The length test comes first, since substr(4) on a shorter line would throw. Only the
        // line is upper-cased, so the keyword must arrive in upper case.
        if (line.size() >= 4 + keyword.size() && line.substr(3, 1) == "-" &&
            UpperCase(line.substr(4, keyword.size())) == keyword) {
            const std::size_t after = 4 + keyword.size();
            // A trimmed template has no CR after its last line, so the end of the text counts as
            // one.
            const char c = after < line.size() ? line[after] : '\r';
            if (c == '\r' || c == ' ' || c == '=' || c == '%') return lineStart;
        }
        if (lf == std::string::npos) break;
        lineStart = lf + 1;
    }
    return std::string::npos;
}

// Splits the directive into keyword and parameters, takes out the line of that keyword and inserts
// the new one at the same position. The caller holds PolicyMutex. '=' is looked for before blanks,
// so "size=1000" becomes "SIZE" and "=1000".
void EditTemplate(std::string& tmpl, std::string_view rawLine) {
    std::string keyword, params;
    const std::string line = Trim(rawLine);
    if (const std::size_t eq = line.find('='); eq != std::string::npos) {
        keyword = Trim(std::string_view(line).substr(0, eq));
        params = '=' + line.substr(eq + 1);
    } else if (line.find(' ') != std::string::npos) {
        const std::string collapsed = CollapseBlanks(line);
        const std::size_t sp = collapsed.find(' ');
        keyword = collapsed.substr(0, sp);
        params = ' ' + collapsed.substr(sp + 1);
    } else {
        keyword = line;
    }
    const bool remove = !keyword.empty() && keyword.front() == '!';
    if (remove) keyword.erase(0, 1);
    // Without this exit "=x" would add a capability line that has no keyword.
    if (keyword.empty()) return;
    keyword = UpperCase(keyword);

    std::size_t pos = FindCapabilityLine(tmpl, keyword);
    if (pos != std::string::npos) {
        const std::size_t lf = tmpl.find('\n', pos);
        tmpl.erase(pos, lf == std::string::npos ? std::string::npos : lf - pos + 1);
    } else {
        pos = tmpl.find("250-");
        if (pos == std::string::npos) pos = 0;
    }
    if (!remove) tmpl.insert(pos, "250-" + keyword + params + "\r\n");
}

// Blanks and line ends at both ends removed.
std::string TrimTemplate(std::string_view s) {
    const auto isTrim = [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; };
    std::size_t b = 0, e = s.size();
    while (b < e && isTrim(s[b])) ++b;
    while (e > b && isTrim(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

void EditEHLOCapabilities(std::string_view line) {
    std::lock_guard<std::mutex> g(PolicyMutex());
    EditTemplate(Policy().Template, line);
}

void LoadSMTPPolicy() {
    // Reading the file before taking the lock keeps other threads from waiting on the disk.
    const std::vector<std::string> lines = ReadConfigLines(ConfigFolder() + "policy.dat");
    std::lock_guard<std::mutex> g(PolicyMutex());
    TPolicy& p = Policy();
    p.Auth = std::string(kDefaultAuthMechanisms);
    p.PlainTextAuth = false;
    // A template trimmed by an earlier load lacks its last CR LF; edits
    // work line by line, so give it back first.
    if (!p.Template.empty() && p.Template.back() != '\n') p.Template += "\r\n";
    // Taken out before the lines are applied, so CHUNKING comes back only when the file asks for
    // it on this load.
    EditTemplate(p.Template, "!CHUNKING");
    for (const std::string& line : lines) {
        // Without '=' the whole line is the key and the value is empty, so a bare AUTH line
        // empties the mechanism list. For the two flags, only "1" means on.
        const std::size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (SameText(key, "AUTH"))
            p.Auth = value;
        else if (SameText(key, "AUTHUserToMailFrom"))
            p.AuthUserToMailFrom = Trim(value) == "1";
        else if (SameText(key, "AllowPlainTextAuth"))
            p.PlainTextAuth = Trim(value) == "1";
        else
            EditTemplate(p.Template, line);
    }
    p.Template = TrimTemplate(p.Template);
    p.Chunking = p.Template.find("CHUNKING") != std::string::npos;
}

std::string EHLOCapabilities() {
    std::lock_guard<std::mutex> g(PolicyMutex());
    return Policy().Template;
}
std::string SMTPAuthMechanisms() {
    std::lock_guard<std::mutex> g(PolicyMutex());
    return Policy().Auth;
}
bool AuthUserToMailFrom() {
    std::lock_guard<std::mutex> g(PolicyMutex());
    return Policy().AuthUserToMailFrom;
}
bool ChunkingAnnounced() {
    std::lock_guard<std::mutex> g(PolicyMutex());
    return Policy().Chunking;
}
bool PlainTextAuthAllowed() {
    std::lock_guard<std::mutex> g(PolicyMutex());
    return Policy().PlainTextAuth;
}

void ResetSMTPPolicy() {
    std::lock_guard<std::mutex> g(PolicyMutex());
    Policy() = TPolicy{};
}

// The checks run in order and the first failure fills the reply; on success the reply is left as
// it was.
bool CheckAddressSyntax(std::string_view address, std::string& reply, bool requireDomain) {
    address = address.substr(0, 255);
    if (address.empty()) {
        reply = kSyntaxError;
        return false;
    }
    const auto count = [&](char c) { return std::count(address.begin(), address.end(), c); };
    const auto unbalanced = [&](char c) {
        return "501 5.5.2 " + std::string(address) + "... Unbalanced \"" + std::string(1, c) + "\"";
    };
    const auto opens = count('<'), closes = count('>');
    // The bracket in surplus is the one named: no '<' and two '>' gives Unbalanced ">".
    if ((opens || closes) && opens != closes) {
        reply = unbalanced(opens > closes ? '<' : '>');
        return false;
    }
    const bool hasOpen = count('[') > 0, hasClose = count(']') > 0;
    if ((hasOpen || hasClose) && !(hasOpen && hasClose)) {
        reply = unbalanced(hasClose ? ']' : '[');
        return false;
    }
    const bool hasAt = address.find('@') != std::string_view::npos;
    // The null sender "<>" has nothing to extract, so it passes without a domain.
    if (requireDomain && !hasAt && !ExtractAddress(address, true).empty()) {
        reply = "501 5.5.2 " + std::string(address) + "... Domain name required";
        return false;
    }
    // The early return for an empty address makes back() valid here. "<john@>" ends in '>' and is
    // caught by the empty domain further down.
    if (address.back() == '@') {
        reply = kSyntaxError;
        return false;
    }
    if (!hasAt) return true;
    // A domain with a colon skips the host name check, which lets IPv6 literals through.
    const std::string domain = GetAddressDomain(address);
    // An empty domain ("<user@>") is no domain.
    if (!domain.empty() && (domain.find(':') != std::string::npos || IsValidDomainName(domain)))
        return true;
    reply = kSyntaxError;
    return false;
}

}  // namespace corvane
