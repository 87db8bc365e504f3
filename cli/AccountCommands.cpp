// The account object of mailadm: create, modify, display, check, export,
// delete and import of mail accounts, one by its address or several by a
// mask ("alias-mask@domain", the domain '*' for every domain).
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "admin/APIObject.h"
#include "admin/AccountObject.h"
#include "admin/DomainObject.h"
#include "cli/CommandHandlers.h"
#include "cli/MailAdm.h"
#include "cli/MailAdmSession.h"
#include "config/AccountFilter.h"
#include "config/AccountOperations.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

// The longest address a message or data line names.
constexpr std::size_t kMaxAddressLength = 255;

// A mask delete removes the matches of a domain in one pass. When that
// fails for a set of at most this many accounts, each is tried on its own,
// so that one that can go still goes; a larger set is reported as it
// stands, since each removal on its own rewrites more than the pass did.
constexpr std::size_t kOneByOneRetryLimit = 8;

// An account object bound to the remote server of the run (local without
// one); nullptr when the class is not available.
std::unique_ptr<TAccountObject> NewAccountObject(TMailAdmSession& session) {
    std::unique_ptr<TAutoObject> object = CreateObjectByProgID("CorvaneServer.AccountObject");
    if (!dynamic_cast<TAccountObject*>(object.get())) return nullptr;
    std::unique_ptr<TAccountObject> account(static_cast<TAccountObject*>(object.release()));
    account->SetToken(session.RemoteToken());
    return account;
}

// An alias mask with every run of '*' made one '*': the mask "a**" finds
// "a" as "a*" does.
std::string CollapseStars(std::string_view aliasMask) {
    std::string mask;
    for (const char c : aliasMask)
        if (c != '*' || mask.empty() || mask.back() != '*') mask += c;
    return mask;
}

// What every alias list that an alias mask matches begins with (ignoring
// case): the mask up to its first wildcard.
std::string_view MaskPrefix(std::string_view aliasMask) {
    return aliasMask.substr(0, std::min(aliasMask.find_first_of("*?"), aliasMask.size()));
}

// What every alias list that a collapsed alias mask matches meets (see
// MatchesCollapsedMask): its prefix, and masks one of which its first alias
// matches. The match is the whole list or the list up to one of its ';':
// either it is the first alias alone, which then matches the mask, or the
// ';' after the first alias is matched by the mask's character j, a '?' or
// a ';' (the first alias then matches the mask before j) or a '*' (the
// mask up to and with j).
TAliasListNarrowing MaskNarrowing(std::string_view mask) {
    TAliasListNarrowing narrowing{std::string(MaskPrefix(mask)), {std::string(mask)}};
    std::vector<std::string>& masks = narrowing.FirstAliasMasks;
    for (std::size_t j = 0; j < mask.size(); ++j) {
        if (mask[j] == '?' || mask[j] == ';')
            masks.emplace_back(mask.substr(0, j));
        else if (mask[j] == '*')
            masks.emplace_back(mask.substr(0, j + 1));
    }
    std::sort(masks.begin(), masks.end());
    masks.erase(std::unique(masks.begin(), masks.end()), masks.end());
    return narrowing;
}

// Whether an account's alias list matches an alias mask ('*' any run, '?'
// one character; runs of '*' collapsed) without regard to case: the whole
// list, or the list up to one of its ';' (so a mask for the first alias
// finds the account).
bool MatchesCollapsedMask(std::string_view aliases, std::string_view mask) {
    if (MatchesNameMask(aliases, mask)) return true;
    for (std::size_t semi = aliases.find(';'); semi != std::string_view::npos;
         semi = aliases.find(';', semi + 1))
        if (MatchesNameMask(aliases.substr(0, semi), mask)) return true;
    return false;
}

// MatchesCollapsedMask of a mask as given.
bool MatchesAliasMask(std::string_view aliases, std::string_view aliasMask) {
    return MatchesCollapsedMask(aliases, CollapseStars(aliasMask));
}

// Whether an address of Length characters (as given, before any cut)
// fits an account's address; else "Account address too long (<n>
// characters, at most 255)." and exit code 3.
bool AddressFits(TMailAdm& program, std::size_t length) {
    if (length <= kMaxAddressLength) return true;
    program.WriteResult("Account address too long (" + IntToStr(static_cast<std::int64_t>(length)) +
                            " characters, at most " +
                            IntToStr(static_cast<std::int64_t>(kMaxAddressLength)) + ").",
                        false);
    program.ExitCode = kExitFailed;
    return false;
}

// One run of the account handler.
class TAccountCommand {
  public:
    TAccountCommand(TMailAdm& program, TMailAdmSession& session, TAccountObject& account,
                    TProcessItem verb, std::int32_t firstParam)
        : program_(program),
          session_(session),
          account_(account),
          verb_(verb),
          firstParam_(firstParam) {}

    void Create(const std::string& name);
    void Import(const std::string& fileName);
    // Modify, display, check, export or delete of the account Name, or of
    // every account its mask selects.
    void Select(const std::string& name);

  private:
    // The verb on one account. A single account, and every account to
    // delete, is opened by Name on the handler's object; otherwise Object
    // is the finder holding the account found.
    void Process(TAccountObject& object, const std::string& name, bool single);
    // Deletes the accounts of Domain that Query selects and whose aliases
    // match AliasMask: their addresses are collected first, so that an
    // account that cannot be deleted is reported once and the others still
    // go.
    void DeleteMatching(TAccountObject& finder, const std::string& domain, const std::string& query,
                        const std::string& aliasMask);
    // Reports the outcome of a removal of the accounts Addresses together
    // (Results S_OK or a failure each); when none went and there are few,
    // each is tried again on its own through Finder.
    void ReportDeletes(TAccountObject& finder, const std::vector<std::string>& addresses,
                       const std::vector<std::int32_t>& results);
    // SetProperty of one variable; an exception writes its message and
    // fails the command. False when the variable refused the value.
    bool SetGuarded(TAccountObject& object, const std::string& name, const std::string& value);
    // Whether the account filter of the run (none, or one that reads as a
    // condition) may be used; else its message and exit code 3.
    bool FilterReadable();
    // Whether the domain of an imported account is there, after adding it
    // with the default domain template when it was not.
    bool EnsureImportDomain(const std::string& domain);
    void Fail(const std::string& message) {
        program_.WriteResult(message, false);
        program_.ExitCode = kExitFailed;
    }

    TMailAdm& program_;
    TMailAdmSession& session_;
    TAccountObject& account_;
    const TProcessItem verb_;
    const std::int32_t firstParam_;
};

bool TAccountCommand::SetGuarded(TAccountObject& object, const std::string& name,
                                 const std::string& value) {
    try {
        return object.SetProperty(TVariant(name), TVariant(value));
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("Unknown error.");
    }
    return true;
}

void TAccountCommand::Create(const std::string& name) {
    if (account_.Open(name)) {
        Fail("Account " + name + " already exists.");
        return;
    }
    account_.New(name);
    // The account type goes first: the template and the defaults depend on
    // it.
    std::string type;
    if (program_.FindParam(firstParam_, "U_Type", type)) SetGuarded(account_, "U_Type", type);
    if (!TemplateApplied(program_, account_.ApplyTemplate(program_.TemplateName))) return;
    // A refused value: the account is not made.
    const bool accepted = SetParameters(
        program_, firstParam_,
        [this](const std::string& n, const std::string& v) {
            return account_.SetProperty(TVariant(n), TVariant(v));
        },
        false);
    if (accepted && account_.Save())
        program_.WriteResult("Account " + name + " created.", false);
    else
        Fail("Account " + name + " save problem.");
}

bool TAccountCommand::FilterReadable() {
    const std::string& filter = program_.AccountFilter;
    if (filter.empty()) return true;
    std::string problem;
    if (CheckAccountFilter(filter, problem)) return true;
    Fail("Filter " + filter + " is not valid: " + problem + ".");
    return false;
}

void TAccountCommand::Select(const std::string& name) {
    if (!IsWildcard(name)) {
        if (FilterReadable()) Process(account_, name, true);
        return;
    }
    const std::size_t at = name.find('@');
    const std::string aliasMask = name.substr(0, at);
    const std::string domainPart = at == std::string::npos ? std::string() : name.substr(at + 1);
    // The account filter of the run, when there is one, selects in the
    // store; the alias mask is matched here, without regard to case. A
    // filter that does not read as a condition would match nothing and look
    // like an empty result.
    const std::string query = program_.AccountFilter;
    if (!FilterReadable()) return;
    const std::unique_ptr<TAccountObject> finder = NewAccountObject(session_);
    TAPIObject* server = session_.Server();
    if (!finder || !server) return;
    const std::int32_t count = server->GetDomainCount();
    for (std::int32_t i = 1; i <= count; ++i) {
        const std::string domain =
            domainPart.empty() || domainPart == "*" ? server->GetDomain(i - 1) : domainPart;
        if (verb_ == piDelete) {
            DeleteMatching(*finder, domain, query, aliasMask);
        } else {
            finder->FindInitQuery(domain, query);
            while (finder->FindNext())
                if (MatchesAliasMask(finder->Setting.Aliases.view(), aliasMask))
                    Process(*finder, std::string(), false);
            finder->FindDone();
        }
        // Only '*' walks the domain list; an empty part is the first domain.
        if (domainPart != "*") break;
    }
}

void TAccountCommand::DeleteMatching(TAccountObject& finder, const std::string& domain,
                                     const std::string& query, const std::string& aliasMask) {
    std::vector<std::string> addresses;
    std::vector<std::int32_t> results;
    if (!finder.IsRemote() && query.empty()) {
        // Locally the store finds the matches itself and removes them in
        // the same pass, reading no more of each account than its aliases.
        // When it cannot (the accounts cannot be read or locked), the
        // accounts are enumerated and each outcome reported as below.
        const std::string mask = CollapseStars(aliasMask);
        std::string domainName;
        std::vector<std::string> aliasLists;
        if (APIDeleteMatchingAccounts(
                domain, MaskNarrowing(mask),
                [&mask](std::string_view aliases) { return MatchesCollapsedMask(aliases, mask); },
                domainName, aliasLists, results)) {
            for (const std::string& aliases : aliasLists)
                addresses.push_back(AccountEmailAddress(aliases, domainName));
            ReportDeletes(finder, addresses, results);
            return;
        }
    }
    std::vector<std::string> aliasLists;
    finder.FindInitQuery(domain, query);
    while (finder.FindNext())
        if (MatchesAliasMask(finder.Setting.Aliases.view(), aliasMask)) {
            addresses.push_back(finder.EmailAddress());
            aliasLists.push_back(finder.Setting.Aliases.str());
        }
    finder.FindDone();
    if (finder.IsRemote()) {
        for (const std::string& address : addresses) Process(finder, address, false);
        return;
    }
    APIDeleteAccounts(domain, aliasLists, results);
    ReportDeletes(finder, addresses, results);
}

void TAccountCommand::ReportDeletes(TAccountObject& finder,
                                    const std::vector<std::string>& addresses,
                                    const std::vector<std::int32_t>& results) {
    const bool noneWent =
        std::none_of(results.begin(), results.end(), [](std::int32_t r) { return r >= 0; });
    if (noneWent && addresses.size() <= kOneByOneRetryLimit) {
        for (const std::string& address : addresses) Process(finder, address, false);
        return;
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::string address = addresses[i];
        if (address.size() > kMaxAddressLength) address.resize(kMaxAddressLength);
        if (i < results.size() && results[i] >= 0)
            program_.WriteResult("Account " + address + " deleted.", false);
        else
            Fail("Account " + address + " delete problem.");
    }
}

void TAccountCommand::Process(TAccountObject& found, const std::string& name, bool single) {
    TAccountObject* object = &found;
    if (single || verb_ == piDelete) {
        object = &account_;
        if (!account_.Open(name)) {
            Fail("Account " + name + " not found.");
            return;
        }
    }
    std::string address = object->EmailAddress();
    if (address.size() > kMaxAddressLength) address.resize(kMaxAddressLength);
    switch (verb_) {
        case piDisplay:
        case piExport:
        case piModify:
            ObjectVerbBlock(program_, verb_, "Account", address, firstParam_,
                            ObjectAccessOf(*object));
            return;
        case piValidate: {
            // The first parameter names the check; the rest mean nothing
            // to it.
            std::int32_t index = firstParam_;
            std::string kind, value;
            program_.NextParam(index, kind, value, false);
            if (object->ValidateData(kind)) return;
            program_.WriteResult(address, true);
            program_.WriteResult("", true);
            return;
        }
        case piDelete:
            if (object->Delete())
                program_.WriteResult("Account " + address + " deleted.", false);
            else
                Fail("Account " + address + " delete problem.");
            return;
        default:
            return;
    }
}

bool TAccountCommand::EnsureImportDomain(const std::string& domain) {
    TAPIObject* server = session_.Server();
    if (!server) return false;
    try {
        const auto opened = static_cast<std::uint32_t>(VarToInt(server->OpenDomain(domain)));
        if (opened) {
            FreeHeldObject(opened);
            return true;
        }
        const auto made = static_cast<std::uint32_t>(VarToInt(server->NewDomain(domain)));
        auto* object = dynamic_cast<TDomainObject*>(FindHeldObject(made));
        bool saved = false;
        if (object) {
            object->ApplyTemplate("");
            saved = object->Save();
        }
        if (made) FreeHeldObject(made);
        return saved;
    } catch (...) {
        return false;
    }
}

void TAccountCommand::Import(const std::string& fileName) {
    TImportLines lines;
    if (!ReadImportFile(program_, fileName, lines)) return;
    // Field 1, 2, ... of a line are the values of these names, in order.
    std::vector<std::string> names;
    std::size_t typeField = std::string::npos;
    {
        std::int32_t index = firstParam_;
        std::string name, value;
        while (program_.NextParam(index, name, value, true)) {
            if (typeField == std::string::npos && SameText(name, "U_Type"))
                typeField = names.size();
            names.push_back(name);
        }
    }
    std::string lastDomain;
    for (const TImportLine& line : lines) {
        if (!ImportLineAccepted(program_, line)) continue;
        const std::vector<std::string>& fields = line.Fields;
        // The address, then the values of the names in order.
        const std::string address = ImportField(fields, 0);
        if (!AddressFits(program_, address.size())) continue;
        const auto field = [&fields](std::size_t i) { return ImportField(fields, i + 1); };
        if (!account_.Open(address)) {
            const std::size_t at = address.find('@');
            if (at != std::string::npos) {
                const std::string domain = address.substr(at + 1);
                if (!SameText(domain, lastDomain)) {
                    if (!EnsureImportDomain(domain)) {
                        Fail("Domain " + domain + " save problem.");
                        continue;
                    }
                    lastDomain = domain;
                }
            }
            account_.New(address);
            // The line's own account type goes first, before the template.
            if (typeField != std::string::npos)
                SetGuarded(account_, names[typeField], field(typeField));
            if (!TemplateApplied(program_, account_.ApplyTemplate(program_.TemplateName))) continue;
        }
        // A refused value: nothing of the line is saved.
        bool accepted = true;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (SetGuarded(account_, names[i], field(i))) continue;
            Fail("Property " + names[i] + " could not be set.");
            accepted = false;
        }
        if (accepted && account_.Save())
            program_.WriteResult("Account " + address + " created.", false);
        else
            Fail("Account " + address + " save problem.");
    }
}

}  // namespace

void AccountCommand(TMailAdm& program, TProcessItem verb, const std::string& name,
                    std::int32_t firstParam) {
    TMailAdmSession* session = program.Session();
    if (!session) return;
    // A name cut to the length of a word would name another account (an
    // address that lost its domain is one of the first domain). The import
    // file name is no address.
    const std::int32_t nameWord = program.LastOptionIndex + 3;
    if (verb != piImport && !AddressFits(program, program.ArgLength(nameWord))) return;
    const std::unique_ptr<TAccountObject> account = NewAccountObject(*session);
    if (!account) {
        CommandNotAvailable(program, "account");
        return;
    }
    TAccountCommand command(program, *session, *account, verb, firstParam);
    switch (verb) {
        case piCreate:
            command.Create(name);
            return;
        case piImport:
            command.Import(name);
            return;
        case piModify:
        case piDisplay:
        case piExport:
        case piDelete:
        case piValidate:
            command.Select(name);
            return;
        default:
            return;
    }
}

}  // namespace corvane
