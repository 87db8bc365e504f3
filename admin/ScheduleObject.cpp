#include "admin/ScheduleObject.h"

#include <cstring>

#include "admin/PropertyList.h"
#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/ScheduleValues.h"

namespace corvane {

namespace {
constexpr std::int32_t kItems = 7;
constexpr std::int32_t kScheduleSize = sizeof(TSchedule);
}  // namespace

void TScheduleObject::Initialize() {
    EnsureAPISettingsLoaded();
    LastError = 0;
    Reset();
}

void TScheduleObject::Reset() {
    Current = 0;
    std::memset(&Schedule, 0, sizeof Schedule);
}

bool TScheduleObject::Add() {
    if (Schedule.Count >= kItems) return false;
    ++Schedule.Count;
    Current = Schedule.Count - 1;
    return true;
}

bool TScheduleObject::Select(std::int32_t index) {
    if (index < 0 || index >= kItems) return false;
    Current = index;
    return true;
}

bool TScheduleObject::Delete(std::int32_t index) {
    // An index past the items in use names no item: dropping the last item
    // in its place would lose a real one.
    if (index < 0 || index >= kItems || index >= Schedule.Count) return false;
    Current = 0;
    for (std::int32_t i = index; i + 1 < Schedule.Count; ++i)
        Schedule.Items[i] = Schedule.Items[i + 1];
    --Schedule.Count;
    return true;
}

void TScheduleObject::SetCount(std::int32_t n) {
    if (n >= 0 && n <= kItems) Schedule.Count = static_cast<std::uint16_t>(n);
}

TVariant TScheduleObject::GetProperty(const TVariant& name) {
    const auto get = [this](std::int32_t id, void* buf, std::int32_t& size) {
        return GetScheduleValue(Schedule, Current, id, buf, size);
    };
    return ReadProperty(ResolveObjectVariable(name), get, LastError);
}

bool TScheduleObject::SetProperty(const TVariant& name, const TVariant& value) {
    const auto set = [this](std::int32_t id, const void* buf, std::int32_t size) {
        return SetScheduleValue(Schedule, Current, id, buf, size);
    };
    return WriteProperty(ResolveObjectVariable(name), value, set, LastError);
}

std::string TScheduleObject::GetProperties(std::string_view mask) {
    return ListObjectProperties("s_", mask,
                                [this](const std::string& n) { return GetProperty(TVariant(n)); });
}

std::span<const TMethodRow> TScheduleObject::MethodTable() const {
    using T = TScheduleObject;
    static constexpr TMethodRow kRows[] = {
        Method<&T::GetProperty>("GetProperty"), Method<&T::GetProperties>("GetProperties"),
        Method<&T::SetProperty>("SetProperty"), Method<&T::Add>("Add"),
        Method<&T::LastErr>("LastErr"),         Method<&T::Delete>("Delete"),
        Method<&T::Select>("Select"),           Method<&T::GetCount>("GetCount"),
        Method<&T::SetCount>("SetCount"),
    };
    return kRows;
}

TSchedule* ScheduleRecordOf(TAutoObject* object) {
    auto* schedule = dynamic_cast<TScheduleObject*>(object);
    return schedule ? &schedule->Schedule : nullptr;
}

TSchedule* ScheduleRecordOf(std::uint32_t reference) {
    return ScheduleRecordOf(FindAutoObject(reference));
}

TVariant HandOutSchedule(const TSchedule& record) {
    const TVariant object = CreateObjectVariant("CorvaneServer.ScheduleObject");
    const auto reference = static_cast<std::uint32_t>(VarToInt(object));
    TSchedule* target = ScheduleRecordOf(reference);
    if (!target) {
        if (reference) FreeHeldObject(reference);
        return TVariant(std::int32_t{0});
    }
    *target = record;
    return object;
}

TVariant ReadScheduleVariable(const TVariant& name, const TValueGetter& get) {
    TSchedule record{};
    std::int32_t size = kScheduleSize;
    if (get(ResolveObjectVariable(name).Id, &record, size) != kScheduleSize)
        return TVariant(std::int32_t{0});
    return HandOutSchedule(record);
}

bool WriteScheduleVariable(const TVariant& name, const TVariant& schedule,
                           const TValueSetter& set) {
    const std::int32_t id = ResolveObjectVariable(name).Id;
    const TSchedule* source = nullptr;
    try {
        source = ScheduleRecordOf(static_cast<std::uint32_t>(VarToInt(schedule)));
    } catch (const EVariantError&) {
        source = nullptr;
    }
    if (!source) return false;
    const TSchedule record = *source;
    return Succeeded(set(id, &record, kScheduleSize));
}

}  // namespace corvane
