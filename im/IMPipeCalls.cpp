#include "im/IMPipeCalls.h"

#include <vector>

#include "im/IMDelivery.h"
#include "im/XMPPTree.h"
#include "net/pipe/PipeUnit.h"
#include "platform/text/StringUnit.h"

namespace corvane {

THook<std::string(std::string_view, std::string_view, std::string_view)>& SIPReferCallHook() {
    static THook<std::string(std::string_view, std::string_view, std::string_view)> hook;
    return hook;
}

bool DeliverIMPipeMessage(std::string_view owner, std::string_view sender,
                          std::string_view stanza) {
    // What another program asks to store goes into the queue as our own
    // text: one element, or nothing.
    TXMPPNode root;
    if (!ParseXMPPTree(stanza, root)) return false;
    std::string text = root.XML();
    return QueueIMStanzaForUser(owner, sender, text);
}

void HandleIMPipeCall(std::string_view request, std::string& reply) {
    reply.clear();
    std::vector<std::string> fields = DecodePipeTextFields(request);
    fields.resize(5);
    const std::string function = LowerCase(fields[0]);
    if (function.empty()) return;
    if (function == "imsendmessage") {
        // The sender's address comes second, or (as the senders in this
        // system pass it) fourth: the owner's privacy rules judge it.
        const std::string& sender = fields[2].empty() ? fields[4] : fields[2];
        reply = DeliverIMPipeMessage(fields[1], sender, fields[3]) ? "1" : "0";
    } else if (function == "siprefercall") {
        reply = SIPReferCallHook().CallOr(std::string("0"), fields[1], fields[2], fields[3]);
    } else {
        reply = "-1";
    }
}

}  // namespace corvane
