// Instant messages from outside the XMPP server: mail delivery turns a
// mail for an "xmpp:" recipient into a message, and the administration
// objects send messages and ask whether a user is online. A message is
// built here as one stanza for a local user account and handed to the
// running IM service (pipe call 4111 "IMSendMessage"), which leaves it in
// the user's offline queue; the user's sessions send it at once when the
// user is online.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/AccountRecord.h"

namespace corvane {

// The stanza's further attributes, in order.
using TIMMessageAttributes = std::vector<std::pair<std::string, std::string>>;

// The namespaces of the children a message gets here.
inline constexpr std::string_view kIMNickNamespace = "http://jabber.org/protocol/nick";
inline constexpr std::string_view kIMLegacyDelayNamespace = "jabber:x:delay";

// T in UTC as the legacy delay stamp writes it: yyyymmddThh:nn:ss.
std::string XMPPLegacyStamp(std::time_t t);

// Whether Address is a local user account: User becomes the account,
// LastFile its IM folder's "last.dat" and LastValue the number in that
// file (0 when it is absent, empty or no number; 0 means offline). False
// (LastFile '', LastValue 0) for an unknown address or an account that is
// not a user account. Never raises.
bool ReadIMLastValue(std::string_view address, TUserSetting& user, std::string& lastFile,
                     std::int32_t& lastValue);

// What SendIMMessage hands on: the bare recipient, the bare sender and
// the stanza's text.
struct TIMOutgoingMessage {
    std::string Recipient;
    std::string Sender;
    std::string Stanza;
};

// Builds the stanza of a message for To, a local user ("xmpp:" before the
// address and "?online" after it allowed: with the option the message is
// sent only while the user is online). The element is ElementName
// ("message" when empty) with the attributes from (the bare address of
// From), to, type (when not empty) and then Attributes (a name the element
// already has is left out, a name is cut to 255 characters); its children
// are a nick (the display name of From, when it has one), the subject
// (when not empty), the body (empty for an empty Body), a delay stamp
// (only for a non-empty body and an offline recipient) and last Extra,
// which must be well-formed XML. False, with nothing built, for an unknown
// or non-user recipient, an offline one with "?online", an element or
// attribute name that is no XML name, or Extra that is not well-formed.
bool BuildIMMessage(std::string_view from, std::string_view to, std::string_view subject,
                    std::string_view body, std::string_view type, std::string_view extra,
                    std::string_view elementName, const TIMMessageAttributes& attributes,
                    TIMOutgoingMessage& message);

// BuildIMMessage, then the message handed to the IM service: within the
// IM daemon straight into the recipient's queue, elsewhere through pipe
// call 4111. True only when the service stored it.
bool SendIMMessage(std::string_view from, std::string_view to, std::string_view subject,
                   std::string_view body, std::string_view type, std::string_view extra,
                   std::string_view elementName, const TIMMessageAttributes& attributes);

}  // namespace corvane
