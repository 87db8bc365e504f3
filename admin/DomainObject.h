// TDomainObject (ProgID CorvaneServer.DomainObject): one domain, held as
// its name, its TDomainConfig record and its bound IP address. It creates,
// opens, saves and deletes the domain, reads and writes its D_ variables,
// lists, counts and deletes its accounts and hands out account objects
// for them.
//
// Local mode works on this installation. Bound to a token the record
// operations are one remote call each; the record is mirrored through
// D_Backup (New and Open fetch it, Save sends it first), and property
// reads and writes stay on the mirror except for the remote-only domain
// variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "admin/AutoObject.h"
#include "store/DomainUnit.h"

namespace corvane {

class TDomainObject : public TRemoteAutoObject {
  public:
    ~TDomainObject() override;
    // Starts the interface when it has not been; the object then holds a
    // new, unnamed domain with the default administrator aliases.
    void Initialize() override;
    std::string_view TraceClassName() const override { return "TDomainObject"; }

    // The domain name as the caller gave it.
    std::string Name;
    TDomainConfig Config{};
    // The domain's index in the domain list, -1 while unknown.
    std::int32_t Index = -1;
    // True until the domain was opened or saved once: Save adds it.
    bool IsNew = true;
    // The bound IP address ('' for none).
    std::string IPAddress;

    // An empty, unnamed, new domain.
    void Reset();
    // A new domain DomainName with the default administrator aliases,
    // stored by Save.
    bool New(std::string_view domainName);
    // Loads the domain DomainName; false when it is not in the list.
    bool Open(std::string_view domainName);
    // Adds a new domain or stores the record of the opened one, then its
    // bound address and the settings (telling the services).
    bool Save();
    // Deletes the domain when the list still holds Name, in exactly that
    // letter case, at Index; the object is reset in any case.
    bool Delete();

    // A D_ variable as a value of its kind; the integer 0 when the read
    // fails. Raises EAPIPropertyNotFound for an unknown name.
    TVariant GetProperty(const TVariant& name);
    bool SetProperty(const TVariant& name, const TVariant& value);
    std::string GetProperties(std::string_view mask);

    // The number of accounts of the domain (a negative code for an unknown
    // domain).
    std::int32_t GetAccountCount();
    // The main aliases of the domain's accounts joined by ';', followed by
    // one NUL; '' when there are none.
    std::string GetAccountList();
    // The main alias of the account at the 0-based record position Index;
    // '' with LastError -1 when there is none.
    std::string GetAccount(std::int32_t index);
    // Deletes the account Address (the object's domain when it has no
    // '@'); false, with nothing removed, when there is no such account.
    bool DeleteAccount(std::string_view address);
    bool DeleteAccountID(std::int32_t recordNo);
    // The record number of the account Address, -1 when none.
    std::int32_t GetAccountIndexByAlias(std::string_view address);
    // Applies the domain template TemplateName over Config (true also when
    // there is none of that name).
    bool ApplyTemplate(std::string_view templateName);
    // An account object (held, bound to this object's token in remote
    // mode) on which New or Open of Address ran: its reference number, or
    // the integer 0 when the account could not be prepared or opened (or
    // the account class is not available).
    TVariant NewAccount(std::string_view address);
    TVariant OpenAccount(std::string_view address);

    // The method table: the rows in the order the dispatcher compares them
    // (the base's "LastErr" first). GetAccountIndexByAlias is sent to a
    // remote server but not dispatched.
    static constexpr auto MethodRows();

  protected:
    std::string_view RemoteProgID() const override { return "CorvaneServer.DomainObject"; }
    std::span<const TMethodRow> MethodTable() const override;

  private:
    void MirrorIn();
    TVariant AccountObject(std::string_view address, std::string_view method);
    // "IPAddress" and "Name": an empty Value reads the field (remotely: the
    // call without argument) as a text; another is stored trimmed (remotely:
    // sent) and the answer is the integer 0.
    TVariant AccessIPAddress(std::string_view value);
    TVariant AccessName(std::string_view value);
    template <auto M>
    TVariant AccessText(std::string& field, std::string_view value);
};

constexpr auto TDomainObject::MethodRows() {
    using T = TDomainObject;
    // clang-format off
    return JoinRows(TRemoteAutoObject::MethodRows(), PropertyRows<T>(), RecordRows<T>(), MethodList(
        Method<&T::NewAccount>("NewAccount"),
        Method<&T::OpenAccount>("OpenAccount"),
        Method<&T::GetAccountCount>("GetAccountCount"),
        Method<&T::GetAccountList>("GetAccountList"),
        Method<&T::GetAccount>("GetAccount"),
        Method<&T::DeleteAccount>("DeleteAccount"),
        Method<&T::DeleteAccountID>("DeleteAccountID"),
        Method<&T::AccessIPAddress>("IPAddress"),
        Method<&T::AccessName>("Name"),
        Method<&T::ApplyTemplate>("ApplyTemplate"),
        RemoteOnly<&T::GetAccountIndexByAlias>("GetAccountIndexByAlias")));
    // clang-format on
}

}  // namespace corvane
