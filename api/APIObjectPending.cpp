// The server operations whose modules are not built yet: each answers
// failure. A module that builds one moves its definition into its own
// source file and deletes it here.
#include "api/APIObject.h"

namespace corvane {

std::int32_t TAPIObject::GetDomainCount() {
    LastError = E_FAILURE;
    return E_FAILURE;
}

std::int32_t TAPIObject::GetDomainIndex(std::string_view) {
    LastError = E_FAILURE;
    return -1;
}

std::string TAPIObject::GetDomain(std::int32_t) {
    return {};
}

bool TAPIObject::DeleteDomain(std::string_view) {
    return false;
}

bool TAPIObject::RenameDomain(std::string_view, std::string_view) {
    return false;
}

TVariant TAPIObject::OpenDomain(std::string_view) {
    return TVariant(std::int32_t{0});
}

TVariant TAPIObject::NewDomain(std::string_view) {
    return TVariant(std::int32_t{0});
}

std::string TAPIObject::GetDomainList() {
    return {};
}

bool TAPIObject::CheckDNS(std::string_view) {
    return false;
}

std::string TAPIObject::UTF8ToIDN(std::string_view) {
    return {};
}

std::string TAPIObject::IDNToUTF8(std::string_view) {
    return {};
}

std::string TAPIObject::GetLocalIPs() {
    return {};
}

TVariant TAPIObject::GetSchedule(const TVariant&) {
    return TVariant(std::int32_t{0});
}

bool TAPIObject::SetSchedule(const TVariant&, const TVariant&) {
    return false;
}

bool TAPIObject::MakePrimaryDomain(std::string_view) {
    return false;
}

}  // namespace corvane
