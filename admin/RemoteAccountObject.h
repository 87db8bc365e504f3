// TRemoteAccountObject (ProgID CorvaneServer.RemoteAccountObject): one
// remote account (a mailbox on another server that the server collects)
// held as its TRemoteConfig record together with the record's position in
// the remote-account list.
//
// Properties are always read and written on the record held here. Locally
// the record operations (New, Open, Save, Delete, DeleteIndex, Count) work
// on this installation's remote.cfg; bound to a token they are one remote
// call each, and the whole record travels as RA_Backup: New and Open fetch
// it from the twin, Save sends it before saving there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "admin/AutoObject.h"
#include "store/RemoteAccounts.h"

namespace corvane {

class TRemoteAccountObject : public TRemoteAutoObject {
  public:
    ~TRemoteAccountObject() override;
    void Initialize() override;
    std::string_view TraceClassName() const override { return "TRemoteAccountObject"; }

    // The record being edited.
    TRemoteConfig Remote{};
    // True until the record was opened or saved once.
    bool IsNew = true;
    // The record's position in the list, -1 while unknown.
    std::int32_t RecordNo = -1;

    // An empty, new record.
    void Reset();
    bool New();
    // Reads the record at the 0-based Position; false when there is none
    // (the position is kept all the same).
    bool Open(std::int32_t position);
    // Appends a new record or rewrites the one at RecordNo. An empty
    // RA_DomainString becomes the primary domain and an empty
    // RA_LeaveMessageFile a new data-file name in that domain's folder. A
    // record that was opened is only rewritten while the list still holds
    // it (the same name and data file) at its position.
    bool Save();
    // Removes the record at RecordNo and resets the object.
    bool Delete();
    // Removes the record at Position; the object is left as it is.
    bool DeleteIndex(std::int32_t position);
    // The number of remote accounts (LastError unchanged).
    std::int32_t Count();

    // A variable of the record as a value of its kind; the integer 0 when
    // the read fails. Raises EAPIPropertyNotFound for an unknown name.
    TVariant GetProperty(const TVariant& name);
    bool SetProperty(const TVariant& name, const TVariant& value);
    std::string GetProperties(std::string_view mask);
    // A schedule variable of the record handed out as a held schedule
    // object: its reference number, or the integer 0 when the variable is
    // no schedule.
    TVariant GetSchedule(const TVariant& name);
    // Stores the schedule of the schedule object Schedule (its reference
    // number) as the schedule variable Name; false when Schedule names no
    // schedule object or the variable refuses it.
    bool SetSchedule(const TVariant& name, const TVariant& schedule);
    // Applies the remote-account template Name over the record (true also
    // when there is none of that name).
    bool ApplyTemplate(std::string_view templateName);

    // The method table: the rows in the order the dispatcher compares them
    // (the base's "LastErr" first).
    static constexpr auto MethodRows();

  protected:
    std::string_view RemoteProgID() const override { return "CorvaneServer.RemoteAccountObject"; }
    std::span<const TMethodRow> MethodTable() const override;

  private:
    // The record's RA_Backup fetched from the twin into Remote.
    void MirrorIn();
    // The name and data file of the record Open read or Save stored, which
    // the list must still hold at RecordNo when the record is rewritten.
    bool known_ = false;
    std::string knownName_;
    std::string knownDataFile_;
};

constexpr auto TRemoteAccountObject::MethodRows() {
    using T = TRemoteAccountObject;
    // clang-format off
    return JoinRows(TRemoteAutoObject::MethodRows(), PropertyRows<T>(), RecordRows<T>(), MethodList(
        Method<&T::DeleteIndex>("DeleteIndex"),
        Method<&T::Count>("Count"),
        Method<&T::GetSchedule>("GetSchedule"),
        Method<&T::SetSchedule>("SetSchedule"),
        Method<&T::ApplyTemplate>("ApplyTemplate")));
    // clang-format on
}

}  // namespace corvane
