#include "im/IMRouting.h"

#include <fstream>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "im/IMConnection.h"
#include "im/IMSessions.h"
#include "im/IMStanzaSeams.h"
#include "im/XMPPTree.h"
#include "net/xml/XMLText.h"
#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

constexpr std::string_view kStanzasNS = "urn:ietf:params:xml:ns:xmpp-stanzas";

// The domain of a JID: its bare form, the text after the '@' when it has
// one, in lower case.
std::string JIDDomain(std::string_view jid) {
    const std::string bare = BareJID(jid);
    if (bare.find('@') == std::string::npos) return LowerCase(bare);
    return LowerCase(GetAddressDomain(bare));
}

// The stanza as we write it ('' when it is not one element).
std::string OurOwnText(std::string_view text) {
    TXMPPNode node;
    return ParseXMPPTree(text, node) ? node.XML() : std::string();
}

}  // namespace

void AppendStanzaError(std::string& reply, std::string_view element, std::string_view id,
                       std::string_view to, std::string_view sender, std::string_view condition,
                       std::string_view inner, std::string_view lang) {
    std::string text = "<" + std::string(element);
    if (!id.empty()) text += " id='" + XMLEncode(id, xetXML) + "'";
    if (!to.empty()) text += " from='" + XMLEncode(to, xetXML) + "'";
    if (!sender.empty()) text += " to='" + XMLEncode(sender, xetXML) + "'";
    text += " type='error'";
    if (!lang.empty()) text += " xml:lang='" + XMLEncode(lang, xetXML) + "'";
    text += ">" + std::string(inner) + "<error type='cancel'><" + std::string(condition) +
            " xmlns='" + std::string(kStanzasNS) + "'/></error></" + std::string(element) + ">";
    reply += text;
}

std::string IMHostsFileName() {
    return ConfigFolder() + "imhosts.dat";
}

bool LookupIMHost(std::string_view domain, std::string& host, bool& useSSL) {
    host.clear();
    useSSL = false;
    try {
        std::ifstream in(IMHostsFileName());
        std::string line;
        while (in && std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (Trim(line).empty()) continue;
            const std::size_t eq = line.find('=');
            const std::string domains = Trim(line.substr(0, eq));
            if (!MatchItemLists(domains, domain, false)) continue;
            std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
            value = Trim(value.substr(0, value.find('=')));
            const std::size_t semi = value.find(';');
            const std::string first = Trim(value.substr(0, semi));
            const std::string flag =
                semi == std::string::npos ? std::string() : value.substr(semi + 1);
            useSSL = LowerCase(Trim(flag.substr(0, flag.find(';')))) == "ssl";
            host = first.empty() ? std::string(domain) : first;
            return true;
        }
    } catch (...) {
    }
    // C_IM_General_Anonymous (offset 211): server links open to every
    // domain.
    if (MailServer().C_IM_General_Anonymous) {
        host = domain;
        return true;
    }
    return false;
}

std::string GetStanzaSender(const TIMConnection& connection) {
    return connection.ServerStream ? connection.StanzaFrom : connection.JID;
}

std::string GetSessionStreamHost(const TIMConnection& connection) {
    return connection.StreamTo;
}

bool CheckStanzaRoute(TIMConnection& c) {
    if (c.StreamXmlns.empty()) return false;
    const std::string d = JIDDomain(c.StanzaTo);
    bool local = d.empty() || IsLocalDomain(d, false);
    bool service = false;
    TServiceNode node;
    if (!local) {
        local = FindServiceNode(d, "", "", node);
        service = local;
    }
    if (local) {
        if (c.ServerStream && JIDDomain(c.StanzaFrom) != LowerCase(c.StreamFrom)) return false;
        if (!service) return true;
        if (ServiceAccessAllowed(pcAny, c, node)) {
            if (SendToGatewayModule(d, OurOwnText(c.ElementText), c.JID, &c)) return false;
            return true;
        }
        AppendStanzaError(c.Reply, GetFirstTagName(c.ElementText), c.StanzaID, c.StanzaTo, c.JID,
                          "forbidden");
        return false;
    }
    // A server stream carries stanzas for our domains only: it is no relay
    // to a third server.
    if (c.ServerStream) {
        if (c.StanzaType != "error")
            AppendStanzaError(c.Reply, c.ElementName, c.StanzaID, c.StanzaTo, c.StanzaFrom,
                              "not-allowed");
        return false;
    }
    std::string host;
    bool useSSL = false;
    if (!LookupIMHost(d, host, useSSL)) return false;
    if (c.ElementName == "presence") return true;
    TXMPPNode stanza;
    if (!ParseXMPPTree(c.ElementText, stanza)) return false;
    if (!SendToRemoteServer(&c, stanza.XML(), d, "", false) && c.StanzaType != "error") {
        // The stanza comes back with the error, as a message's errors do.
        const std::string inner = stanza.InnerXML();
        AppendStanzaError(c.Reply, c.ElementName, c.StanzaID, c.StanzaTo, c.JID,
                          "remote-server-not-found", inner, stanza.Attribute("xml:lang"));
    }
    return false;
}

}  // namespace corvane
