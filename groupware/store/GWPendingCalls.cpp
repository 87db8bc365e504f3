// The groupware routines whose code has not arrived yet: each answers as
// an unknown call, or as the stand-in a test has set. A routine leaves this
// file when its code is written.
#include <atomic>
#include <string_view>
#include <vector>

#include "groupware/store/GWCallRoutines.h"

namespace corvane {

namespace {

std::atomic<TGWPendingStandIn> gStandIn{nullptr};

std::string ArgText(const std::string& value) {
    return value;
}

template <class R>
R FromText(const std::string& text);
template <>
std::string FromText<std::string>(const std::string& text) {
    return text;
}
template <>
bool FromText<bool>(const std::string& text) {
    return text == "1";
}

template <class R>
R Pending(std::string_view routine, const std::vector<std::string>& args) {
    const TGWPendingStandIn standIn = gStandIn.load();
    if (!standIn) throw EGWCallPending{};
    return FromText<R>(standIn(routine, args));
}

}  // namespace

void SetGWPendingStandIn(TGWPendingStandIn standIn) {
    gStandIn.store(standIn);
}

std::string GWExportGroup(const std::string& arg1, const std::string& reserved) {
    return Pending<std::string>("GWExportGroup", {ArgText(arg1), ArgText(reserved)});
}

bool GWImportGroup(const std::string& arg1, const std::string& arg2) {
    return Pending<bool>("GWImportGroup", {ArgText(arg1), ArgText(arg2)});
}

std::string GWExportData(const std::string& arg1, const std::string& arg2) {
    return Pending<std::string>("GWExportData", {ArgText(arg1), ArgText(arg2)});
}

bool GWImportData(const std::string& arg1, const std::string& arg2) {
    return Pending<bool>("GWImportData", {ArgText(arg1), ArgText(arg2)});
}

bool GWDeleteGroupObjects(const std::string& arg1) {
    return Pending<bool>("GWDeleteGroupObjects", {ArgText(arg1)});
}

}  // namespace corvane
