#include "im/IMMessages.h"

#include <algorithm>
#include <cctype>

#include "im/IMDelivery.h"
#include "im/IMPipeCalls.h"
#include "im/IMService.h"
#include "im/XMPPTree.h"
#include "net/pipe/PipeUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/os/WholeFile.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxAttributeName = 255;

// Whether Name can stand as an element or attribute name: a letter, '_',
// ':' or a non-ASCII byte first, then those, digits, '-' and '.'.
bool IsXMLName(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool start = std::isalpha(c) || c == '_' || c == ':' || c >= 0x80;
        if (!start && (i == 0 || !(std::isdigit(c) || c == '-' || c == '.'))) return false;
    }
    return true;
}

bool HasAttribute(const TXMPPNode& node, std::string_view name) {
    return std::any_of(node.Attributes.begin(), node.Attributes.end(),
                       [&](const auto& a) { return a.first == name; });
}

}  // namespace

std::string XMPPLegacyStamp(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H:%M:%S", &tm);
    return text;
}

bool ReadIMLastValue(std::string_view address, TUserSetting& user, std::string& lastFile,
                     std::int32_t& lastValue) {
    lastFile.clear();
    lastValue = 0;
    // A failure on the way leaves what was found so far.
    bool found = false;
    try {
        found = FindAccountOfType(address, user, aaUser);
        if (!found) return false;
        const std::string folder = GetIMFolder(user);
        if (folder.empty()) return true;
        lastFile = folder + "last.dat";
        std::int32_t value = 0;
        if (TryStrToNum(Trim(LoadFileToString(lastFile)), value)) lastValue = value;
    } catch (...) {
    }
    return found;
}

bool BuildIMMessage(std::string_view from, std::string_view to, std::string_view subject,
                    std::string_view body, std::string_view type, std::string_view extra,
                    std::string_view elementName, const TIMMessageAttributes& attributes,
                    TIMOutgoingMessage& message) {
    message = {};
    // 1. The recipient, with the options after '?'.
    std::string recipient = ExtractAddress(to, true);
    if (const std::size_t scheme = recipient.find("xmpp:"); scheme != std::string::npos)
        recipient.erase(0, scheme + 5);
    bool onlineOnly = false;
    if (const std::size_t query = recipient.find('?'); query != std::string::npos) {
        const std::string options = recipient.substr(query + 1);
        onlineOnly = options.substr(0, options.find(';')) == "online";
        recipient.erase(query);
    }
    // 2. and 3.
    TUserSetting account;
    std::string lastFile;
    std::int32_t lastValue = 0;
    if (!ReadIMLastValue(recipient, account, lastFile, lastValue)) return false;
    if (onlineOnly && lastValue == 0) return false;

    // 4. The element and its attributes.
    const std::string sender = ExtractAddress(from, true);
    TXMPPNode root;
    root.Name = elementName.empty() ? std::string("message") : std::string(elementName);
    if (!IsXMLName(root.Name)) return false;
    root.Attributes.emplace_back("from", sender);
    root.Attributes.emplace_back("to", recipient);
    if (!type.empty()) root.Attributes.emplace_back("type", std::string(type));
    for (const auto& [name, value] : attributes) {
        const std::string cut = name.substr(0, kMaxAttributeName);
        // A second attribute of one name would spoil the element.
        if (!IsXMLName(cut)) return false;
        if (HasAttribute(root, cut)) continue;
        root.Attributes.emplace_back(cut, value);
    }
    // 5. The sender's display name.
    if (const std::size_t open = from.find('<'); open != std::string_view::npos && open > 0) {
        std::string nick = Trim(from.substr(0, open));
        std::erase(nick, '"');
        if (!nick.empty()) {
            TXMPPNode& child = root.AddChild("nick");
            child.SetAttribute("xmlns", kIMNickNamespace);
            child.AddText(nick);
        }
    }
    // 6. and 7.
    if (!subject.empty()) root.AddChild("subject").AddText(subject);
    root.AddChild("body").AddText(body);
    // 8. A message kept for an offline user says when it was sent.
    if (!body.empty() && lastValue == 0) {
        TXMPPNode& x = root.AddChild("x");
        x.SetAttribute("from", sender);
        x.SetAttribute("stamp", XMPPLegacyStamp(std::time(nullptr)));
        x.SetAttribute("xmlns", kIMLegacyDelayNamespace);
    }
    // 9. The caller's own content, as well-formed XML.
    if (!extra.empty()) {
        TXMPPNode wrapper;
        if (!ParseXMPPTree("<extra>" + std::string(extra) + "</extra>", wrapper)) return false;
        for (TXMPPNode& child : wrapper.Children) root.Children.push_back(std::move(child));
    }
    // 10.
    std::string text = root.XML();
    message.Recipient = std::move(recipient);
    message.Sender = sender;
    message.Stanza = std::move(text);
    return true;
}

bool SendIMMessage(std::string_view from, std::string_view to, std::string_view subject,
                   std::string_view body, std::string_view type, std::string_view extra,
                   std::string_view elementName, const TIMMessageAttributes& attributes) {
    TIMOutgoingMessage message;
    if (!BuildIMMessage(from, to, subject, body, type, extra, elementName, attributes, message))
        return false;
    // 11. Within the IM daemon the queue is at hand; any other program asks
    // the daemon.
    if (IMForm() != nullptr)
        return DeliverIMPipeMessage(message.Recipient, message.Sender, message.Stanza);
    std::string reply;
    return PipeCallIM(reply, "IMSendMessage", message.Recipient, "", message.Stanza,
                      message.Sender) &&
           reply == "1";
}

}  // namespace corvane
