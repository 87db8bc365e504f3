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

bool GWSyncGroupUsersContacts(const std::string& arg1, const std::string& arg2,
                              const std::string& arg3) {
    return Pending<bool>("GWSyncGroupUsersContacts", {ArgText(arg1), ArgText(arg2), ArgText(arg3)});
}

}  // namespace corvane
