#include "im/IMLogs.h"

#include <exception>

#include "core/AccessGate.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "im/IMConnection.h"
#include "im/IMDelivery.h"
#include "im/IMRouting.h"
#include "im/IMSessions.h"
#include "im/XMPPTree.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

namespace {

// Text with every line break (CR LF, CR or LF) as Replacement.
std::string ReplaceLineBreaks(std::string_view text, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '\r' || ch == '\n') {
            if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += replacement;
        } else {
            out += ch;
        }
    }
    return out;
}

// A JID for a line: no blank or control character, which would end its
// field (no valid JID has one).
std::string LineJID(std::string_view jid) {
    std::string out(jid);
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) ch = '?';
    return out;
}

std::string LogFolder() {
    std::string folder = MailServer().C_System_Storage_Dir_LogPath.str();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Appends Line to Owner's history with Peer when Owner is a local user.
bool AppendIMHistory(std::string_view owner, std::string_view peer, TDateTime now,
                     const std::string& line) {
    const std::size_t at = owner.find('@');
    if (at == std::string_view::npos || !IsLocalDomain(owner.substr(at + 1), false)) return false;
    TUserSetting account;
    if (!FindAccountOfType(owner, account, aaUser)) return false;
    const std::string folder = IMHistoryFolder(GetIMFolder(account), peer);
    if (folder.empty()) return false;
    const std::string path = folder + FormatDateTime("yyyymm", now) + ".log";
    if (AppendIMLog(line, path)) return true;
    WriteLog(0, ltError, "SYSTEM", "im: error writing IM history to " + path, 1);
    return false;
}

}  // namespace

std::string FormatLogBody(const TXMPPNode& body) {
    bool markup = false;
    for (const TXMPPNode& child : body.Children)
        if (!child.IsText()) markup = true;
    const std::string text = markup ? HtmlToText(body.InnerXML(), "utf-8") : body.InnerText();
    return ReplaceLineBreaks(text, "\n ");
}

std::string IMMessageLine(TDateTime now, std::string_view from, std::string_view to,
                          std::string_view subject, std::string_view body) {
    std::string line = "[" + FormatDateTime("yyyy-mm-dd hh\":\"nn\":\"ss", now) + "] <" +
                       LineJID(from) + "> <" + LineJID(to) + "> ";
    if (!subject.empty()) line += "[" + OneLine(subject) + "] ";
    line += body;
    line += "\r\n";
    return line;
}

std::string IMPresenceLine(TDateTime now, std::string_view who, const TPresence& presence) {
    std::string show, status;
    TXMPPNode content;
    if (!presence.Content.empty() && ParseXMPPTree("<p>" + presence.Content + "</p>", content)) {
        if (const TXMPPNode* s = content.Child("show")) show = s->InnerText();
        if (const TXMPPNode* s = content.Child("status")) status = s->InnerText();
    }
    if (presence.Invisible)
        show = "invisible";
    else if (!presence.Available)
        show = "unavailable";
    else if (show.empty())
        show = "available";
    std::string text = Trim("(" + show + ") " + status);
    if (text.find('\n') != std::string::npos) text = WithoutLineBreaks(text);
    return "[" + FormatDateTime("hh\":\"nn", now) + "] <" + OneLine(who) + "> " + OneLine(text) +
           "\n";
}

std::string IMHistoryFolder(std::string_view imFolder, std::string_view peer) {
    const std::string name = LowerCase(BareJID(peer));
    if (imFolder.empty() || name.empty() || name.size() > 255 ||
        name.find("..") != std::string::npos || name == ".")
        return {};
    for (const char ch : name)
        if (ch == '/' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            return {};
    return std::string(imFolder) + "history/" + name + "/";
}

bool AppendIMLog(std::string_view text, std::string_view path) {
    try {
        TGlobalLockGuard fileLock(tlFile);
        return SaveStringToFile(text, path, false, true);
    } catch (const std::exception&) {
        return false;
    }
}

bool LogIMMessage(const TIMConnection& c) {
    const TMailServer& s = MailServer();
    const TDateTime now = Now();
    const std::string from = BareJID(GetStanzaSender(c));
    const std::string to = BareJID(c.StanzaTo);
    TXMPPNode message;
    if (!ParseXMPPTree(c.ElementText, message)) return false;
    std::string body, subject;
    if (const TXMPPNode* b = message.Child("body")) body = FormatLogBody(*b);
    if (const TXMPPNode* t = message.Child("subject")) subject = t->InnerText();
    if (body.empty() && subject.empty()) return false;
    const std::string line = IMMessageLine(now, from, to, subject, body);
    bool result = false;
    if (s.C_IM_Archive_Enable)
        result = AppendIMLog(line, LogFolder() + "im/" + FormatDateTime("yyyymmdd", now) + ".log");
    if (s.C_IM_UserHistory) {
        result = AppendIMHistory(from, to, now, line) || result;
        result = AppendIMHistory(to, from, now, line) || result;
    }
    return result;
}

bool LogIMPresence(const TIMConnection& c) {
    if (c.JID.empty()) return false;
    TPresence presence;
    {
        TGlobalLockGuard standardLock(tlStandard);
        presence = c.Session.Data.Presence;
    }
    const TDateTime now = Now();
    const std::string path =
        LogFolder() + "im-presence/" + FormatDateTime("yyyymmdd", now) + ".log";
    return AppendIMLog(IMPresenceLine(now, BareJID(GetStanzaSender(c)), presence), path);
}

}  // namespace corvane
