// The account administration object (ProgID "CorvaneServer.AccountObject"):
// one account record held in memory, with the methods that create, find,
// read, change, save and delete that account, check log-ins, passwords and
// service access, search a domain's accounts, list the groups of an
// address and apply account templates.
//
// Unbound, the object works on the installation through the account
// variables and operations. Bound to a token (SetToken) every method is one
// remote call of the same name on a twin on the server; the object then
// keeps a mirror of the twin's record, fetched whole through U_Backup after
// every call that changes which account the twin holds, and sent whole
// before every call that works on the twin's record (Save, ValidateUser,
// ValidateData, EmailAddress, ApplyTemplate). Property reads and writes go to the mirror, except
// for the few variables that only the server can answer.
//
// State: a new object holds an empty, new record (IsNew, RecordNo -1).
// New prepares a new account and Save adds it; Open, a log-in check and
// FindNext load an existing one, and Save then updates it. An update is
// written only over the record the object loaded: at the record number it
// obtained (or, after a log-in check, found again by the aliases the record
// was loaded with), and only while that record still carries those
// aliases; otherwise the Save fails and nothing is written. A failed add
// leaves the object new, so that a second Save adds again (and fails
// again) rather than writing over another account. Delete removes the
// account under the same rule and resets the object.
//
// Methods return false, 0 or '' on failure and never raise, except that
// GetProperty and SetProperty raise EAPIPropertyNotFound for a name the
// variable table does not know (the dispatcher by name catches it). The
// object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "admin/AutoObject.h"
#include "platform/rtl/Hook.h"
#include "store/AccountRecord.h"

namespace corvane {

struct TAPIAccountQuery;

class TAccountObject : public TRemoteAutoObject {
  public:
    ~TAccountObject() override;
    void Initialize() override;
    std::string_view TraceClassName() const override { return "TAccountObject"; }

    // The account record being edited (the twin's mirror while bound).
    TUserSetting Setting;
    // True until the record has been loaded, found or saved once.
    bool IsNew = true;
    // The account's domain, lower case.
    std::string Domain;
    // The account's record number in its domain, -1 while unknown.
    std::int32_t RecordNo = -1;
    // The open search of FindInitQuery (nullptr when none).
    TAPIAccountQuery* Query = nullptr;
    // True once the type defaults are in Setting, or once the record came
    // whole (U_Backup, a template).
    bool DefaultsApplied = false;

    // Clears the object for a new account (an open query is not closed).
    void Reset();
    // Fills the defaults of the record's kind once, while the record is new.
    void ApplyDefaultsOnce();

    // Prepares the new account Address ("mailbox@domain"; without '@' the
    // primary domain). Nothing is stored until Save.
    bool New(std::string_view address);
    // Loads the account Address; false (LastError -1) when there is none.
    bool Open(std::string_view address);
    // Adds a new account or updates the loaded one; LastError is the record
    // number or the refusal code (E_CONFLICT for an alias in use, ...).
    bool Save();
    // Deletes the loaded (or, for a new object, the named) account and
    // resets the object.
    bool Delete();

    // The variable Name (a name in any case, or an id) of the record: an
    // integer, a date or a text; the integer 0 when the getter refuses it
    // (its code in LastError).
    TVariant GetProperty(const TVariant& name);
    // Writes the variable Name of the record; true when stored.
    bool SetProperty(const TVariant& name, const TVariant& value);
    // One line "name: value" CR LF for each variable of the record's kind
    // whose name matches Mask ('*' and '?'; letter case ignored), in table
    // order. With a wildcard in Mask, a secret variable shows "*".
    std::string GetProperties(std::string_view mask);
    // LastError when negative, else 0 (remotely, the twin's).
    std::int32_t LastErr();
    // The account's domain; LastError := 0.
    std::string GetDomain();

    // The plain-password log-in check; on success the object holds the
    // account. LastError keeps the code (-1 for a refusal).
    bool AuthenticateUser(std::string_view login, std::string_view password,
                          std::string_view clientAddress);
    // The log-in check by method: Method is "name|data" (name "MD5", "SHA1",
    // "CRAM-MD5", "DIGEST-MD5", "SYNCML-MD5", else plain; data, such as the
    // challenge, after the '|'). Flags bit 0: a login without '@' is an
    // account of the primary domain; bit 1: a refused log-in is tried on the
    // migration server when migration is on. LastError stays as it was.
    bool AuthenticateUserHash(std::string_view login, std::string_view response,
                              std::string_view clientAddress, std::string_view method,
                              std::int32_t flags);
    // Whether the held account may use the service Kind now (-1: other);
    // the access is recorded when it may.
    bool ValidateUser(std::int32_t kind);
    // The check Kind of the held record ("passpolicy"); true for any other.
    bool ValidateData(std::string_view kind);

    // Starts a search of Domain's accounts with the filter QueryText ('' for
    // every account); true when it found an account to step to.
    bool FindInitQuery(std::string_view searchDomain, std::string_view queryText);
    bool FindInit(std::string_view searchDomain);
    // Loads the next account of the search; false at the end or without one.
    bool FindNext();
    // Ends the search.
    void FindDone();

    // The ';'-separated addresses of every group that has Address as a
    // member.
    std::string GetUserGroups(std::string_view address);
    // Whether an account with Mailbox and Password may be created in
    // MailboxDomain ('' for the held account's domain) without making a
    // log-in by mailbox name ambiguous; false for a domain the server does
    // not hold.
    bool CanCreateMailbox(std::string_view alias, std::string_view mailbox,
                          std::string_view password, std::string_view mailboxDomain);
    // Main alias "@" domain (a cluster member's address in its master).
    std::string EmailAddress();
    // Applies the account template Name (searched also in the domain's
    // template folder) over the record; the record keeps its aliases.
    bool ApplyTemplate(std::string_view name);

    // The method table, in the order the dispatcher compares the rows.
    static constexpr auto MethodRows();

  protected:
    std::span<const TMethodRow> MethodTable() const override;
    std::string_view RemoteProgID() const override { return "CorvaneServer.AccountObject"; }

  private:
    // One remote call of method M of the object's own (not a mirror call),
    // and the same read as a Boolean (false for an answer that is none).
    template <auto M, class... A>
    TVariant OwnCall(const A&... args);
    template <auto M, class... A>
    bool OwnBool(const A&... args);
    // "ValidateUser": without an argument the kind is -1 (other).
    static void DispatchValidateUser(TAccountObject& object, const TDispatchArgs& args,
                                     TVariant& result);
    // Fetches the twin's record and domain into the mirror.
    void MirrorIn();
    // Sends the mirror to the twin, before a call that works on the twin's
    // record (Save, the checks, the address, a template); false when the
    // twin refused it.
    bool MirrorOut();
    // Marks the record as one the store holds under its current aliases.
    void MarkLoaded();
    // Holds the stored account Setting of Domain at RecordNo (-1: unknown).
    void HoldAccount(const TUserSetting& setting, std::string_view domain, std::int32_t recordNo);
    // After a remote call that made the twin hold a stored account (Loaded)
    // or none: the mirror in, and the object no longer new.
    void HoldRemoteAccount(bool loaded);
    // Whether record RecordNo of Domain still carries loadedAliases_.
    bool RecordStillLoaded() const;

    // The alias list the record had when it was loaded or last stored (''
    // while the object holds no stored account).
    std::string loadedAliases_;
    // The twin's last code as read before a mirror in, until the next call.
    std::optional<std::int32_t> remoteLastErr_;
    bool counted_ = false;
};

constexpr auto TAccountObject::MethodRows() {
    using T = TAccountObject;
    // clang-format off
    return JoinRows(PropertyRows<T>(), RecordRows<T>(), MethodList(
        Method<&T::LastErr>("LastErr"),
        Method<&T::AuthenticateUser>("AuthenticateUser"),
        Method<&T::AuthenticateUserHash>("AuthenticateUserHash"),
        MethodBy<&T::ValidateUser, &T::DispatchValidateUser>("ValidateUser"),
        Method<&T::ValidateData>("ValidateData"),
        Method<&T::FindInitQuery>("FindInitQuery"),
        // The remote form of FindInit names it: a twin must answer it.
        Method<&T::FindInit>("FindInit"),
        Method<&T::FindNext>("FindNext"),
        Method<&T::FindDone>("FindDone"),
        Method<&T::CanCreateMailbox>("CanCreateMailbox"),
        Method<&T::GetUserGroups>("GetUserGroups"),
        Method<&T::EmailAddress>("EmailAddress"),
        Method<&T::GetDomain>("Domain"),
        Method<&T::ApplyTemplate>("ApplyTemplate")));
    // clang-format on
}

// The remote log-in of the account migration: whether Login and Password
// are accepted by the migration server (by IMAP, else POP3); Setting may
// receive what the server tells of the account. Installed by the
// migration code; while unset no migrated log-in succeeds.
using TMigrationLoginHook =
    THook<bool(std::string_view login, std::string_view password, std::string_view clientAddress,
               TUserSetting& setting, bool imap)>;
TMigrationLoginHook& MigrationLoginHook();

// The address of a local account as EmailAddress gives it: the first
// alias of Aliases, "@" and Domain (lower-cased), or its cluster's master
// for a domain of a cluster.
std::string AccountEmailAddress(std::string_view aliases, std::string_view domain);

// Installs the hooks that the account object serves for lower layers (the
// variable copy of group templates). Safe to call more than once.
void InstallAccountObjectHooks();

}  // namespace corvane
