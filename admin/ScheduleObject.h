// TScheduleObject (ProgID CorvaneServer.ScheduleObject): one schedule (a
// TSchedule of up to seven items) edited in memory item by item through the
// schedule variables (S_). It has no remote form and touches no file: the
// objects that own a schedule hand it out as such an object and copy the
// record back (ScheduleRecordOf).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "admin/AutoObject.h"
#include "admin/PropertyList.h"
#include "core/DataModel.h"

namespace corvane {

class TScheduleObject : public TAutoObject {
  public:
    // Starts the interface when it has not been and empties the schedule.
    void Initialize() override;
    std::string_view TraceClassName() const override { return "TScheduleObject"; }
    std::string* ObjectTextSlot() override { return &Tag; }

    // The code of the last property read or write.
    std::int32_t LastError = 0;
    // The selected item, 0 to 6.
    std::int32_t Current = 0;
    TSchedule Schedule{};
    std::string Tag;

    // Empties the schedule (count 0) and selects item 0.
    void Reset();
    // Appends an item and selects it; false when seven are in use.
    bool Add();
    // Selects item Index (0 to 6, not compared with the count); false for
    // any other index.
    bool Select(std::int32_t index);
    // Removes item Index, moving the later items down, and selects item 0.
    // False, with nothing changed, for an index outside 0 to 6 or not
    // below the count.
    bool Delete(std::int32_t index);
    // Sets the count to N (0 to 7; other values change nothing). Items
    // beyond a raised count keep what they held.
    void SetCount(std::int32_t n);
    std::int32_t GetCount() const { return Schedule.Count; }

    // A variable of the selected item as a value of its kind; the integer 0
    // when the read fails (code in LastError). Raises EAPIPropertyNotFound
    // for a name the table does not know.
    TVariant GetProperty(const TVariant& name);
    // Writes a variable of the selected item; false when it is refused.
    bool SetProperty(const TVariant& name, const TVariant& value);
    // The "s_" variables matching Mask, one "name: value" CR LF line each.
    std::string GetProperties(std::string_view mask);

    // LastError when negative, else 0.
    std::int32_t LastErr() const { return LastError < 0 ? LastError : 0; }

  protected:
    std::span<const TMethodRow> MethodTable() const override;
};

// The schedule record of Object, or nullptr when it is no schedule object.
TSchedule* ScheduleRecordOf(TAutoObject* object);
// The same for the live object whose reference number Reference is.
TSchedule* ScheduleRecordOf(std::uint32_t reference);
// A new held schedule object holding a copy of Record: its reference
// number, or the integer 0 (nothing left behind) when none can be made.
TVariant HandOutSchedule(const TSchedule& record);

// GetSchedule of the objects that keep schedules in variables: the
// schedule of variable Name read whole through Get, handed out as a new
// schedule object; the integer 0 when Get answers no whole schedule.
TVariant ReadScheduleVariable(const TVariant& name, const TValueGetter& get);
// SetSchedule: a copy of the record of the live schedule object Schedule
// (its reference number) stored as variable Name through Set. False for
// anything but a live schedule object and when Set fails.
bool WriteScheduleVariable(const TVariant& name, const TVariant& schedule, const TValueSetter& set);

}  // namespace corvane
