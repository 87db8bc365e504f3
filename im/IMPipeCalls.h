// The IM service's handler of pipe request 4111: named calls that other
// programs make of the running IM and SIP daemon. The request's fields
// (Base64, joined by ';') are a function name, compared in lower case, and
// its arguments:
//   "IMSendMessage" owner, sender, stanza, sender's address: the stanza is
//                   left in the owner's offline queue (sent at once to the
//                   owner's sessions); "1" when it was stored, "0" when
//                   not (no such user, refused by the owner's privacy
//                   rules, over the queue's quota, not one well-formed
//                   element, or the write failed)
//   "SIPReferCall"  caller, callee, phone: the call dialer's answer
//                   ("1" or "0"; "0" while no dialer is installed)
//   any other name  "-1"
//   an empty name   an empty reply
// The pipe server takes connections only from root and the service's own
// user, so these calls are open to nobody else.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/Hook.h"

namespace corvane {

// The call dialer: (caller, callee, phone) -> reply text. Filled by the
// start-up wiring from the SIP side.
THook<std::string(std::string_view, std::string_view, std::string_view)>& SIPReferCallHook();

// Stores Stanza in Owner's offline queue after Owner's privacy rules
// allowed a message from Sender; Stanza must be exactly one well-formed
// element and is stored as re-serialised. True when stored.
bool DeliverIMPipeMessage(std::string_view owner, std::string_view sender, std::string_view stanza);

// The handler of request 4111 (the request's payload in, the reply out).
void HandleIMPipeCall(std::string_view request, std::string& reply);

}  // namespace corvane
