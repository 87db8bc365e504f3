#include "admin/IMMessage.h"

#include "config/APIConfiguration.h"
#include "core/SettingsUnit.h"
#include "store/DBRoutineTable.h"

namespace corvane {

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
    if (!IsAPIStarted() || address.size() > 255) return false;
    std::string user, folder;
    std::int32_t last = 0;
    return IMReadLastValueHook().CallOr(false, address, user, folder, last) && last != 0;
}

bool TIMMessage::SendMessage() {
    if (!IsAPIStarted()) return false;
    const TIMMessageData message{MessageFrom, MessageTo, MessageSubject, MessageBody,
                                 MessageType, Tags,      MessageTag,     Attributes};
    return IMSendMessageHook().CallOr(false, message);
}

void TIMMessage::DispatchMethod(std::string_view name, const TDispatchArgs& args,
                                TVariant& result) {
    struct TTextProperty {
        std::string_view name;
        std::string TIMMessage::*field;
    };
    static constexpr TTextProperty kProperties[] = {
        {"messagebody", &TIMMessage::MessageBody}, {"messagefrom", &TIMMessage::MessageFrom},
        {"messageto", &TIMMessage::MessageTo},     {"messagesubject", &TIMMessage::MessageSubject},
        {"messagetype", &TIMMessage::MessageType}, {"messagetag", &TIMMessage::MessageTag},
    };
    if (name.starts_with("get_") || name.starts_with("set_")) {
        for (const TTextProperty& p : kProperties) {
            if (p.name != name.substr(4)) continue;
            if (name[0] == 'g') {
                result = this->*p.field;
            } else {
                this->*p.field = args.Text(0);
                result = true;
            }
            return;
        }
        return;
    }
    if (name == "addattribute") {
        AddAttribute(args.Text(0), args.Text(1));
        result = true;
    } else if (name == "addtag") {
        AddTag(args.Text(0));
        result = true;
    } else if (name == "reset") {
        Reset();
        result = true;
    } else if (name == "isonline") {
        result = IsOnline(args.Text(0));
    } else if (name == "sendmessage") {
        result = SendMessage();
    }
}

}  // namespace corvane
