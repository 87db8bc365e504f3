// The instant-message object ("CorvaneServer.IMMessage"): builds one
// instant message and hands it to the running IM service, and tells
// whether a local IM account is online. It works on the local installation
// only and has no remote form.
//
// The instant-messaging services it relies on (finding the IM account of an
// address with the number in its "~im/last.dat", and building the XMPP
// stanza and passing it to the IM service with the pipe call
// "IMSendMessage") belong to the IM service and reach this object through
// the two hooks below, which the IM service's start-up installs. While one
// is unset, the operation that needs it answers false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/AutoObject.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// One message as the IM service takes it.
struct TIMMessageData {
    std::string From;
    std::string To;
    std::string Subject;
    std::string Body;
    std::string Type;
    // XML text placed inside the stanza as its last content.
    std::string Tags;
    // The stanza's element name; "message" when empty.
    std::string ElementName;
    // Further attributes of the element, in order (a name may repeat).
    std::vector<std::pair<std::string, std::string>> Attributes;
};

// Finds the IM account of Address: User, its IM folder and the number in
// the folder's last.dat; true when the account exists.
using TIMReadLastValueHook = THook<bool(std::string_view address, std::string& user,
                                        std::string& imFolder, std::int32_t& lastValue)>;
TIMReadLastValueHook& IMReadLastValueHook();
// Builds the stanza of Message and sends it to the IM service; true when
// the service took it.
using TIMSendMessageHook = THook<bool(const TIMMessageData& message)>;
TIMSendMessageHook& IMSendMessageHook();

// Dispatched names: get_ and set_ with messagebody, messagefrom,
// messageto, messagesubject, messagetype, messagetag; addattribute,
// addtag, reset, isonline, sendmessage.
class TIMMessage : public TAutoObject {
  public:
    TIMMessage() = default;
    ~TIMMessage() override;

    // The base's set-up, Reset, then the settings of the interface
    // (EnsureAPISettingsLoaded).
    void Initialize() override;
    std::string_view TraceClassName() const override { return "TIMMessage"; }

    // Empties every field and the attribute list.
    void Reset();
    void AddAttribute(std::string_view name, std::string_view value);
    void AddTag(std::string_view xml);
    // True when Address (at most 255 characters) has a local IM account
    // whose last.dat number is not 0. False while the administration
    // interface is not started.
    bool IsOnline(std::string_view address);
    // Hands the message to the IM service; false while the interface is not
    // started, for an unknown or (when asked for) offline recipient, or
    // when the service does not take it.
    bool SendMessage();

    std::string MessageTag;
    std::string Tags;
    std::string MessageBody;
    std::string MessageFrom;
    std::string MessageTo;
    std::string MessageSubject;
    std::string MessageType;
    std::vector<std::pair<std::string, std::string>> Attributes;

  protected:
    std::span<const TMethodRow> MethodTable() const override;
};

}  // namespace corvane
