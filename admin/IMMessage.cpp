/*
 * Gathers the parts of one instant message in string fields and passes them on through two
 * process-wide hooks, one for presence and one for sending. Outside callers reach the fields and
 * operations by name, through the rows of MethodTable. IsOnline and SendMessage both check that
 * the interface is started before they call their hook, and both answer false when no hook is
 * installed.
 */
#include "admin/IMMessage.h"

#include "config/APIConfiguration.h"
#include "core/SettingsUnit.h"
#include "store/DBRoutineTable.h"

namespace corvane {

// The static is built on the first call, so a hook can be installed from any start-up code without
// regard to the order of static initialization.
TIMReadLastValueHook& IMReadLastValueHook() {
    static TIMReadLastValueHook hook;
    return hook;
}

TIMSendMessageHook& IMSendMessageHook() {
    static TIMSendMessageHook hook;
    return hook;
}

TIMMessage::~TIMMessage() {
    // The object's calls may have opened the account database; its
    // connections are closed with it. A layer that was never loaded is not
    // loaded just to be released.
    try {
        if (DatabaseLayerLoaded()) ReleaseDBRoutineTable();
    } catch (...) {
    }
}

void TIMMessage::Initialize() {
    TAutoObject::Initialize();
    Reset();
    EnsureAPISettingsLoaded();
}

// A field added to the class must be cleared here too, or its value carries over into the next
// message.
void TIMMessage::Reset() {
    MessageTag.clear();
    Tags.clear();
    MessageBody.clear();
    MessageFrom.clear();
    MessageTo.clear();
    MessageSubject.clear();
    MessageType.clear();
    Attributes.clear();
}

void TIMMessage::AddAttribute(std::string_view name, std::string_view value) {
    Attributes.emplace_back(std::string(name), std::string(value));
}

void TIMMessage::AddTag(std::string_view xml) {
    Tags += xml;
}

bool TIMMessage::IsOnline(std::string_view address) {
    // An address of 255 characters still reaches the hook; one of 256 is answered here.
    if (!IsAPIStarted() || address.size() > 255) return false;
    std::string user, folder;
    std::int32_t last = 0;
    return IMReadLastValueHook().CallOr(false, address, user, folder, last) && last != 0;
}

bool TIMMessage::SendMessage() {
    if (!IsAPIStarted()) return false;
    // The values are matched to TIMMessageData by position, and nearly all are strings, so a
    // swapped pair would still compile. MessageTag goes last but one, into ElementName. The fields
    // are copied, so the same message can be sent again.
    const TIMMessageData message{MessageFrom, MessageTo, MessageSubject, MessageBody,
                                 MessageType, Tags,      MessageTag,     Attributes};
    return IMSendMessageHook().CallOr(false, message);
}

std::span<const TMethodRow> TIMMessage::MethodTable() const {
    using T = TIMMessage;
    // Static storage keeps the rows alive after the return, since the span only points at them.
    static constexpr TMethodRow kRows[] = {
        Getter<&T::MessageBody>("get_MessageBody"),
        Setter<&T::MessageBody>("set_MessageBody"),
        Getter<&T::MessageFrom>("get_MessageFrom"),
        Setter<&T::MessageFrom>("set_MessageFrom"),
        Getter<&T::MessageTo>("get_MessageTo"),
        Setter<&T::MessageTo>("set_MessageTo"),
        Getter<&T::MessageSubject>("get_MessageSubject"),
        Setter<&T::MessageSubject>("set_MessageSubject"),
        Getter<&T::MessageType>("get_MessageType"),
        Setter<&T::MessageType>("set_MessageType"),
        Getter<&T::MessageTag>("get_MessageTag"),
        Setter<&T::MessageTag>("set_MessageTag"),
        MethodTrue<&T::AddAttribute>("AddAttribute"),
        MethodTrue<&T::AddTag>("AddTag"),
        MethodTrue<&T::Reset>("Reset"),
        Method<&T::IsOnline>("IsOnline"),
        Method<&T::SendMessage>("SendMessage"),
    };
    return kRows;
}

}  // namespace corvane
