#include "admin/StatisticsObject.h"

#include <cstring>

#include "admin/PropertyList.h"
#include "config/APIConfiguration.h"
#include "config/APIConstants.h"
#include "config/ScheduleValues.h"
#include "core/ServiceControl.h"
#include "core/ServiceProcess.h"
#include "core/SessionRegistry.h"

namespace corvane {

TStatisticsObject::~TStatisticsObject() {
    TRemoteAutoObject::SetToken(nullptr);
}

void TStatisticsObject::Initialize() {
    EnsureAPISettingsLoaded();
    Token = nullptr;
    Handle = 0;
    std::memset(&Stats, 0, sizeof Stats);
    ServiceType = TServiceType(0);
    TRemoteAutoObject::Initialize();
}

void TStatisticsObject::SelectService(std::string_view word) {
    ServiceType = StrToServiceType(word);
}

bool TStatisticsObject::IsRunning(std::string_view service) {
    if (Token) return RemoteMethod<&TStatisticsObject::IsRunning>(service);
    SelectService(service);
    return IsServiceRunning(ServiceType) && IsHostedServiceEnabled(ServiceType);
}

bool TStatisticsObject::Poll(std::string_view service) {
    if (Token) return RemoteMethod<&TStatisticsObject::Poll>(service);
    SelectService(service);
    std::memset(&Stats, 0, sizeof Stats);
    if (!IsServiceRunning(ServiceType)) return false;
    return PipeGetStatistics(ServiceType, Stats, true);
}

bool TStatisticsObject::Reset(std::string_view service) {
    if (Token) return RemoteMethod<&TStatisticsObject::Reset>(service);
    SelectService(service);
    if (!IsServiceRunning(ServiceType)) return false;
    // Without the service's own record the start of its counting period is
    // unknown: a zeroed record sent then would lose it.
    if (!Poll(service)) return false;
    const double kept = Stats.Time;
    std::memset(&Stats, 0, sizeof Stats);
    Stats.Time = kept;
    return PipeSetStatistics(ServiceType, Stats, true);
}

bool TStatisticsObject::Start(std::string_view service) {
    if (Token) return RemoteMethod<&TStatisticsObject::Start>(service);
    SelectService(service);
    return StartStopService(ServiceType, true, false, true, GetAPICaller());
}

bool TStatisticsObject::Stop(std::string_view service) {
    if (Token) return RemoteMethod<&TStatisticsObject::Stop>(service);
    SelectService(service);
    return StartStopService(ServiceType, false, true, true, GetAPICaller());
}

std::string TStatisticsObject::GetSessions(std::string_view service, bool history) {
    if (Token) return RemoteMethod<&TStatisticsObject::GetSessions>(service, history);
    SelectService(service);
    return SessionsToXML(PipeGetSessions(ServiceType, history ? 1 : 0));
}

TVariant TStatisticsObject::GetProperty(const TVariant& name) {
    if (Token) return RemoteMethod<&TStatisticsObject::GetProperty>(name);
    const auto get = [this](std::int32_t id, void* buf, std::int32_t& size) {
        return GetStatisticsValue(Stats, id, buf, size);
    };
    return ReadProperty(ResolveObjectVariable(name), get, LastError);
}

std::string TStatisticsObject::GetProperties(std::string_view mask) {
    return ListObjectProperties("st_", mask,
                                [this](const std::string& n) { return GetProperty(TVariant(n)); });
}

std::span<const TMethodRow> TStatisticsObject::MethodTable() const {
    static constexpr auto kRows = RowArray(MethodRows());
    return kRows;
}

}  // namespace corvane
