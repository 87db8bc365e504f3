// The remoteaccount object of mailadm: create, modify, display, export and
// delete of remote accounts, named by their 0-based index in the list or by
// a mask "index-mask@domain-mask", and their import from a file.
#include <cstdint>
#include <memory>
#include <string>

#include "admin/AutoObject.h"
#include "admin/RemoteAccountObject.h"
#include "cli/CommandHandlers.h"
#include "cli/MailAdm.h"
#include "cli/MailAdmSession.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// The number a new remote account is reported under: one more than the
// remote accounts there are before it is saved.
std::string NewAccountNumber(TRemoteAccountObject& account) {
    return IntToStr(std::int64_t{account.Count()} + 1);
}

void CreateRemoteAccount(TMailAdm& program, TRemoteAccountObject& account,
                         std::int32_t firstParam) {
    account.New();
    if (!TemplateApplied(program, account.ApplyTemplate(program.TemplateName))) return;
    const TObjectAccess access = ObjectAccessOf(account);
    // A refused value: the remote account is not made.
    const bool accepted = SetParameters(program, firstParam, access.Set, false);
    const std::string number = NewAccountNumber(account);
    WriteSaveOutcome(program, accepted && access.Save(), "Account " + number, "created");
}

// The per-remote-account step of modify, display, export and delete on
// the record at Index. A single one (Opened false) is opened here first;
// one of a mask was opened by the walk.
void RemoteAccountVerb(TMailAdm& program, TRemoteAccountObject& account, TProcessItem verb,
                       std::int32_t index, bool opened, std::int32_t firstParam) {
    const std::string name = IntToStr(index);
    if (!opened && !account.Open(index)) {
        program.WriteResult("Account " + name + " not found.", false);
        program.ExitCode = kExitFailed;
        return;
    }
    if (verb == piDelete) {
        if (account.Delete()) {
            program.WriteResult("Account " + name + " deleted.", false);
        } else {
            program.WriteResult("Account " + name + " delete problem.", false);
            program.ExitCode = kExitFailed;
        }
        return;
    }
    ObjectVerbBlock(program, verb, "Account", name, firstParam, ObjectAccessOf(account));
}

// Every remote account whose index matches the part of Mask before its
// first '@' and whose RA_DomainString matches the part after it ('*' when
// there is none), from the highest index down, so that a deleted record
// leaves the indexes still to visit as they were.
void RemoteAccountsByMask(TMailAdm& program, TRemoteAccountObject& account, TProcessItem verb,
                          const std::string& mask, std::int32_t firstParam) {
    const std::size_t at = mask.find('@');
    const std::string indexMask = mask.substr(0, at);
    const std::string domainMask = at == std::string::npos ? "*" : mask.substr(at + 1);
    for (std::int32_t i = account.Count(); i >= 1; --i) {
        const std::int32_t index = i - 1;
        // A record gone since the count is not one to act on.
        if (!account.Open(index)) continue;
        const std::string domain = VarToStr(account.GetProperty(TVariant("RA_DomainString")));
        if (MatchesNameMask(domain, domainMask) && MatchesNameMask(IntToStr(index), indexMask))
            RemoteAccountVerb(program, account, verb, index, true, firstParam);
    }
}

// Each line is one new remote account from the template: field 0 is
// skipped (an export writes the index there), fields 1, 2, ... are the
// values of the variables named from FirstParam on.
void ImportRemoteAccounts(TMailAdm& program, TRemoteAccountObject& account,
                          const std::string& fileName, std::int32_t firstParam) {
    TImportLines lines;
    if (!ReadImportFile(program, fileName, lines)) return;
    const TObjectAccess access = ObjectAccessOf(account);
    for (const TImportLine& line : lines) {
        if (!ImportLineAccepted(program, line)) continue;
        account.New();
        if (!TemplateApplied(program, account.ApplyTemplate(program.TemplateName))) continue;
        const bool accepted = SetImportFields(program, firstParam, line.Fields, access.Set);
        const std::string number = NewAccountNumber(account);
        // A saved line writes nothing; a refused one is reported under the
        // number it would have had.
        if (!accepted || !access.Save()) WriteSaveOutcome(program, false, "Account " + number, "");
    }
}

}  // namespace

void RemoteAccountCommand(TMailAdm& program, TProcessItem verb, const std::string& name,
                          std::int32_t firstParam) {
    if (!IsObjectVerb(verb)) return;
    TMailAdmSession* session = program.Session();
    if (!session) return;
    std::unique_ptr<TAutoObject> object = CreateObjectByProgID("CorvaneServer.RemoteAccountObject");
    auto* account = dynamic_cast<TRemoteAccountObject*>(object.get());
    if (!account) return;
    account->SetToken(session->RemoteToken());
    if (verb == piCreate) return CreateRemoteAccount(program, *account, firstParam);
    if (verb == piImport) return ImportRemoteAccounts(program, *account, name, firstParam);
    if (IsWildcard(name)) return RemoteAccountsByMask(program, *account, verb, name, firstParam);
    // Only a decimal number names a record: another word would otherwise
    // act on the first one.
    const std::int32_t index = DecimalNumber(name);
    if (index < 0) {
        program.WriteResult("Account " + name + " not found.", false);
        program.ExitCode = kExitFailed;
        return;
    }
    RemoteAccountVerb(program, *account, verb, index, false, firstParam);
}

}  // namespace corvane
