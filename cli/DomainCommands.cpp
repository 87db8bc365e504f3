// The domain object of mailadm: create, modify, display, export and delete
// of one domain or of every domain matching a mask, and the import of
// domains from a file.
#include <cstdint>
#include <string>

#include "admin/APIObject.h"
#include "admin/AutoObject.h"
#include "admin/DomainObject.h"
#include "cli/CommandHandlers.h"
#include "cli/MailAdm.h"
#include "cli/MailAdmSession.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// A domain object that the server object handed out (OpenDomain,
// NewDomain) and holds for us; freed when this goes.
class THandedOutDomain {
  public:
    explicit THandedOutDomain(const TVariant& reference)
        : reference_(static_cast<std::uint32_t>(VarToInt(reference))),
          domain_(dynamic_cast<TDomainObject*>(FindHeldObject(reference_))) {}
    ~THandedOutDomain() { Free(); }
    THandedOutDomain(const THandedOutDomain&) = delete;
    THandedOutDomain& operator=(const THandedOutDomain&) = delete;

    // The domain, nullptr when none was handed out.
    TDomainObject* get() const { return domain_; }
    TDomainObject* operator->() const { return domain_; }
    explicit operator bool() const { return domain_ != nullptr; }
    void Free() {
        if (reference_) FreeHeldObject(reference_);
        reference_ = 0;
        domain_ = nullptr;
    }

  private:
    std::uint32_t reference_ = 0;
    TDomainObject* domain_ = nullptr;
};

void CreateDomain(TMailAdm& program, TAPIObject& server, const std::string& name,
                  std::int32_t firstParam) {
    if (THandedOutDomain(server.OpenDomain(name))) {
        program.WriteResult("Domain " + name + " already exists.", false);
        program.ExitCode = kExitFailed;
        return;
    }
    THandedOutDomain domain(server.NewDomain(name));
    bool saved = false;
    if (domain) {
        if (!TemplateApplied(program, domain->ApplyTemplate(program.TemplateName))) return;
        const TObjectAccess access = ObjectAccessOf(*domain.get());
        // A refused value: the domain is not made.
        saved = SetParameters(program, firstParam, access.Set, false) && access.Save();
    }
    WriteSaveOutcome(program, saved, "Domain " + name, "created");
}

// The per-domain step of modify, display, export and delete.
void DomainVerb(TMailAdm& program, TAPIObject& server, TProcessItem verb, const std::string& name,
                std::int32_t firstParam) {
    THandedOutDomain domain(server.OpenDomain(name));
    if (!domain) {
        program.WriteResult("Domain " + name + " not found.", false);
        program.ExitCode = kExitFailed;
        return;
    }
    if (verb == piDelete) {
        domain.Free();
        if (server.DeleteDomain(name)) {
            program.WriteResult("Domain " + name + " deleted.", false);
        } else {
            program.WriteResult("Domain " + name + " delete problem.", false);
            program.ExitCode = kExitFailed;
        }
        return;
    }
    ObjectVerbBlock(program, verb, "Domain", name, firstParam, ObjectAccessOf(*domain.get()));
}

// Each line names a domain (field 0, blanks around it removed), opened or
// else made new from the template, and gives the values of the variables
// named from FirstParam on.
void ImportDomains(TMailAdm& program, TAPIObject& server, const std::string& fileName,
                   std::int32_t firstParam) {
    TImportLines lines;
    if (!ReadImportFile(program, fileName, lines)) return;
    for (const TImportLine& line : lines) {
        if (!ImportLineAccepted(program, line)) continue;
        const std::vector<std::string>& fields = line.Fields;
        const std::string name = Trim(ImportField(fields, 0));
        TVariant reference = server.OpenDomain(name);
        const bool isNew = VarToInt(reference) == 0;
        if (isNew) reference = server.NewDomain(name);
        THandedOutDomain domain(reference);
        bool saved = false;
        if (domain) {
            if (isNew && !TemplateApplied(program, domain->ApplyTemplate(program.TemplateName)))
                continue;
            const TObjectAccess access = ObjectAccessOf(*domain.get());
            saved = SetImportFields(program, firstParam, fields, access.Set) && access.Save();
        }
        // An existing domain that was updated is reported the same way.
        WriteSaveOutcome(program, saved, "Domain " + name, "created");
    }
}

}  // namespace

void DomainCommand(TMailAdm& program, TProcessItem verb, const std::string& name,
                   std::int32_t firstParam) {
    TMailAdmSession* session = program.Session();
    TAPIObject* server = session ? session->Server() : nullptr;
    if (!server) return;
    if (!IsObjectVerb(verb)) return;
    if (verb == piCreate) return CreateDomain(program, *server, name, firstParam);
    if (verb == piImport) return ImportDomains(program, *server, name, firstParam);
    if (!IsWildcard(name)) {
        DomainVerb(program, *server, verb, name, firstParam);
        return;
    }
    // From the last position down, so that a deleted domain leaves the
    // positions still to visit as they were.
    for (std::int32_t position = server->GetDomainCount(); position >= 1; --position) {
        const std::string domain = server->GetDomain(position - 1);
        if (MatchesNameMask(domain, name)) DomainVerb(program, *server, verb, domain, firstParam);
    }
}

}  // namespace corvane
