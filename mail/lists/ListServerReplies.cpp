/*
 * Turns the outcome of a list-server command into a mail and hands it to the delivery hook.
 * SendListServerReport picks the envelope sender, writes the header, gets the body for the kind of
 * answer from ListServerReportBody, stores both in a temporary file and deletes that file once the
 * hook has returned. The helpers resolve ';'-separated file settings, copy or expand text files
 * and walk the accounts of a domain. Listings come from a configured file or from the account
 * store, depending on SendAllLists. What a call needs arrives with the request, so nothing is kept
 * here between calls.
 */
#include "mail/lists/ListServerReplies.h"

#include <exception>
#include <vector>

#include "core/MessageTexts.h"
#include "core/ServerPaths.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/lists/ListServer.h"
#include "mail/lists/ListThread.h"
#include "mail/lists/MailingLists.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/outgoing/MemberLines.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/MessageIds.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"

namespace corvane {

// The bound comes from the header, so a new line needs kBuiltInHelpLines raised with it. Too many
// entries do not compile, while too few would leave null pointers at the end that the help loop
// would read as strings. Adjacent literals without a comma form one entry, which is how the long
// sentences stay a single line.
const char* const kBuiltInHelp[kBuiltInHelpLines] = {
    "List server commands:",
    "",
    "JOIN or SUBSCRIBE (JOIN-DIGEST or SUBSCRIBE-DIGEST)",
    "The join or subscribe commands are used by users, who want to join the list. This commands "
    "are only accepted if allowed by the list server. Otherwise, the owner gets a messages about "
    "the user request.",
    "",
    "Usage:",
    "join [password] {listname}, [mail address], [full name], [flags], [fields]",
    "or",
    "subscribe [password] {listname}, [mail address], [full name], [flags], [fields]",
    "",
    "The values inside the braces are optional. If no mail address is given, the known values "
    "will be used.",
    "",
    "LEAVE or UNSUBSCRIBE",
    "",
    "Users can leave the list automatically using the leave or unsubscribe command.",
    "",
    "Usage:",
    "leave [password] {listname}, [mail address]",
    "or",
    "unsubscribe [password] {listname}, [mail address]",
    "",
    "The values inside the braces are optional. If no mail address is given, the known values "
    "will be used.",
    "",
    "NORMAL or DIGEST",
    "",
    "Users can change the mode of their subscription either to normal or to digest.",
    "",
    "Usage:",
    "NORMAL [password] {listname}, [mail address]",
    "or",
    "DIGEST [password] {listname}, [mail address]",
    "",
    "VACATION or NOVACATION",
    "",
    "Users can change the vacation mode of their subscription either to on or off.",
    "",
    "Usage:",
    "VACATION [password] {listname}, [mail address]",
    "or",
    "NOVACATION [password] {listname}, [mail address]",
    "",
    "LISTS",
    "Use this command to get a list of all local public mailing lists that are served by this "
    "server.",
    "",
    "Usage:",
    "lists [password]",
    "",
    "WHICH",
    "This command gives you listing of all mailing lists to which you have subscribed.",
    "",
    "Usage:",
    "which [password] [mail address]",
    "",
    "The values inside the braces are optional. If no mail address is given, the known values "
    "will be used.",
    "",
    "RECIPIENTS or REVIEW",
    "Get a listing of all members of the specified mailing list.",
    "",
    "Usage:",
    "recipients [password] {list}",
    "or",
    "review [password] {list}",
    "",
    "BLACKLIST or WHITELIST (BL or WL)",
    "Use this command to add a new black or white list item to the user black & white list.",
    "",
    "Usage:",
    "blacklist [password] {email}, [sender], [\"remove\"]",
    "or",
    "whitelist [password] {email}, [sender], [\"remove\"]",
    "",
    "HELP",
    "Use this command to get a description of all listmanager commands (This file).",
    "",
    "Usage:",
    "help [password]",
};

namespace {

constexpr std::string_view kCRLF = "\r\n";

// The domain of the list-server address, the first domain when it has
// none.
std::string ServerDomain(const TListServerRequest& request) {
    std::string domain = GetAddressDomain(ExtractAddress(request.ServerAddress, true));
    return domain.empty() ? GetDomainName(0) : domain;
}

// The resolved name of the Index-th ';'-part of Field; '' when empty.
std::string FilePart(std::string_view field, int index) {
    // The part is trimmed before the empty test, so a blank part counts as not set. With
    // "help.txt; confirm.txt", index 1 gives "confirm.txt", which is then resolved with the
    // configuration folder as its base.
    const std::string name = Trim(GetField(field, index, ';'));
    return name.empty() ? std::string() : ResolvePath(name, ConfigFolder(), false);
}

// Appends the lines of the template file Name, each expanded for the
// incoming message without external directives; nothing when it cannot
// be read.
void AppendTemplateLines(std::string& body, TListServerRequest& request, const std::string& name) {
    if (name.empty() || !FileExists(name)) return;
    for (const std::string& line : ListFileLines(LoadFileToString(name))) {
        // Variables can be expanded only with the incoming message at hand; a request without a
        // connection gets the template line as it stands in the file.
        body += (request.Conn ? ExpandMessageVariables(*request.Conn, line, true, false) : line);
        body += kCRLF;
    }
}

// The lines of a plain file, unchanged.
void AppendFileLines(std::string& body, const std::string& name) {
    if (name.empty() || !FileExists(name)) return;
    for (const std::string& line : ListFileLines(LoadFileToString(name))) {
        body += line;
        body += kCRLF;
    }
}

// Calls Fn with each mailing list (not a list server) of Domain.
template <typename Fn>
void ForEachDomainList(const std::string& domain, Fn fn) {
    TUserInfo info;
    // When the search cannot be opened there is nothing to close, so the function returns before
    // FindCloseAccount.
    if (!FindFirstAccount(domain, info, "U_Type = 1")) return;
    // The setting is read only after a FindNextAccount call that returned false; a true result
    // ends the walk. The reference s points into info and changes with the next step, so fn must
    // copy what it wants to keep.
    while (info.Open && !FindNextAccount(info)) {
        const TUserSetting& s = info.Setting;
        if (s.Kind == aaMailingList && !s.Variant.List.ListServer) fn(s);
    }
    FindCloseAccount(info);
}

std::string ListLine(const TUserSetting& list, const std::string& domain) {
    return AccountFullName(list) + " <" + MainAlias(list) + "@" + domain + ">";
}

// Writes the members in one of two ways: from a member file (alListFile, or alODBC through an
// export) with a total at the end, or from the user accounts for the domain and administrator
// sources, without a total.
void AppendReview(std::string& body, const TUserSetting& list, std::string_view text) {
    const TMailingListAccount& m = list.Variant.List;
    if (m.SendAllLists == alListFile || m.SendAllLists == alODBC) {
        std::string file;
        // An SQL source is first exported to a file whose name comes back in file, so both sources
        // share the reading loop below.
        if (m.SendAllLists == alODBC)
            ExportSQLMembers(list, file);
        else
            file = ListThreadSource(list);
        if (!file.empty() && FileExists(file)) {
            std::vector<std::string> lines = ListFileLines(LoadFileToString(file));
            for (std::string& line : lines) {
                std::string rights;
                SplitMemberLine(line, rights, false);
                body += line;
                body += kCRLF;
            }
            body += kCRLF;
            // The total is the number of lines read, blank ones included: three addresses and one
            // empty line give 4.
            body += lsAllRecipientsTotal.Get() + std::to_string(lines.size()) + "\r\n";
        }
        // The export is a working copy and goes away after use. For alListFile the same variable
        // names the real member file, so the condition must stay.
        if (m.SendAllLists == alODBC) RemoveFile(file);
        return;
    }
    // Other sources add nothing, which leaves the answer with its heading alone.
    if (m.SendAllLists != alDomain && m.SendAllLists != alAll && m.SendAllLists != alDomainAdmins &&
        m.SendAllLists != alAdmins)
        return;
    const std::string textDomain = GetAddressDomain(ExtractAddress(text, true));
    for (std::int32_t i = 0; i < GetDomainCount(); ++i) {
        const std::string domain = GetDomainName(i);
        // alDomain keeps to the domain of the list address in text; the other three sources go
        // through each domain of the server. Only the store's name is lower-cased here, so
        // textDomain has to arrive in lower case from ExtractAddress.
        if (m.SendAllLists == alDomain && LowerCase(domain) != textDomain) continue;
        TUserInfo info;
        if (!FindFirstAccount(domain, info, "U_Type = 0")) continue;
        while (info.Open && !FindNextAccount(info)) {
            const TUserSetting& u = info.Setting;
            if (u.Kind != aaUser) continue;
            // The two administrator sources narrow the walk by different flags: DomainAdmin for
            // alDomainAdmins, Admin for alAdmins. alDomain and alAll take each user.
            if (m.SendAllLists == alDomainAdmins && !u.Variant.User.DomainAdmin) continue;
            if (m.SendAllLists == alAdmins && !u.Variant.User.Admin) continue;
            const std::string description = Trim(GetField(u.NameComment.view(), 0, ';'));
            const std::string address = MainAlias(u) + "@" + domain;
            body += description.empty() ? address : description + " <" + address + ">";
            body += kCRLF;
        }
        // Each domain opens its own search, so it is closed inside the domain loop.
        FindCloseAccount(info);
    }
}

}  // namespace

std::string ListServerFrom(const TListServerRequest& request) {
    const TMailingListAccount& m = request.Server.Variant.List;
    if (m.SetValue != mhsOff) {
        std::string value = Trim(GetField(m.HeaderValue.view(), 0, '|'));
        if (value.find('<') == std::string::npos) value = '<' + value + '>';
        return value;
    }
    std::string from = '<' + MainAlias(request.Server) + '@' + ServerDomain(request) + '>';
    const std::string name = AccountFullName(request.Server);
    return name.empty() ? from : name + ' ' + from;
}

std::string ListServerReportBody(TListServerRequest& request, TResponseType kind,
                                 std::string_view text) {
    const TMailingListAccount& server = request.Server.Variant.List;
    std::string body;
    // Each body line goes through this helper or an Append function, which keeps the CR LF ending
    // the same throughout.
    auto line = [&body](std::string_view s) {
        body += s;
        body += kCRLF;
    };
    switch (kind) {
        case TResponseType::rtNone:
        case TResponseType::rtRights:
        case TResponseType::rtPassword:
        case TResponseType::rtBLWL:
            line(text);
            break;
        case TResponseType::rtHelp: {
            const std::string help = FilePart(server.HelpFile.view(), 0);
            // The test looks at the configured name, not at whether the file can be read. A named
            // but missing help file therefore gives an empty body instead of falling back to the
            // built-in text.
            if (Trim(GetField(server.HelpFile.view(), 0, ';')).empty()) {
                for (const char* l : kBuiltInHelp) line(l);
            } else {
                AppendTemplateLines(body, request, help);
            }
            break;
        }
        case TResponseType::rtConfirm: {
            // The confirmation text is the second part of HelpFile, so ";confirm.txt" sets it and
            // keeps the built-in help. With a file, text is left out of the body; the confirmation
            // id in it still reaches the member through the subject.
            const std::string file = FilePart(server.HelpFile.view(), 1);
            if (file.empty()) {
                line(text);
                line(cLSConfirmA.Get());
            } else {
                AppendTemplateLines(body, request, file);
            }
            break;
        }
        case TResponseType::rtJoin:
        case TResponseType::rtLeave: {
            line(text);
            if (request.HasList) {
                const std::string file = FilePart(request.List.Variant.List.JoinLeaveFiles.view(),
                                                  kind == TResponseType::rtJoin ? 0 : 1);
                // AppendTemplateLines would skip a missing file by itself; the test is repeated
                // here so that no separating blank line is written without a text after it.
                if (!file.empty() && FileExists(file)) {
                    line("");
                    AppendTemplateLines(body, request, file);
                }
            }
            break;
        }
        case TResponseType::rtLists: {
            line(lsAllLists.Get() + ListServerFrom(request));
            line("");
            const std::string listFile = FilePart(server.ListFile.view(), 0);
            // A named file is copied unchecked, even entries without an account. If it is missing
            // the listing stays empty, since the scan of the domain runs only when no file is set
            // or SendAllLists is not 0.
            if (!listFile.empty() && server.SendAllLists == 0) {
                AppendFileLines(body, listFile);
            } else {
                const std::string domain = ServerDomain(request);
                ForEachDomainList(domain,
                                  [&](const TUserSetting& l) { line(ListLine(l, domain)); });
            }
            break;
        }
        case TResponseType::rtWhich: {
            line(lsAllWhich.Get() + std::string(text));
            line("");
            const std::string address = ExtractAddress(text, true);
            const std::string listFile = FilePart(server.ListFile.view(), 0);
            if (!listFile.empty() && server.SendAllLists == 0) {
                // This break leaves the switch, so the answer keeps its heading and blank line and
                // lists nothing.
                if (!FileExists(listFile)) break;
                std::vector<std::string> lines;
                SplitToArray(LoadFileToString(listFile), '\n', lines, true);
                for (const std::string& l : lines) {
                    const std::string bare = ExtractAddress(l, true);
                    if (bare.empty()) continue;
                    TUserSetting list;
                    // Entries that lead to no account, or to one that is not a mailing list, are
                    // passed over without a message.
                    if (!FindAccount(bare, list) || list.Kind != aaMailingList) continue;
                    // The domain is taken from the entry, not from the server address, because the
                    // file may name lists of several domains.
                    WriteListMemberships(body, list, address, GetAddressDomain(bare));
                }
            } else {
                const std::string domain = ServerDomain(request);
                ForEachDomainList(domain, [&](const TUserSetting& l) {
                    WriteListMemberships(body, l, address, domain);
                });
            }
            break;
        }
        case TResponseType::rtReview:
            line(lsAllRecipients.Get() + std::string(text));
            line("");
            if (request.HasList) AppendReview(body, request.List, text);
            break;
    }
    return body;
}

void SendListServerReport(TListServerRequest& request, TResponseType kind, std::string_view text,
                          bool suppress) {
    // Suppression stops the delivery, not the work: the message is still built, written and
    // deleted below.
    const bool sendReply = !suppress || kind == TResponseType::rtHelp;
    // A copy, because owners may be added for the delivery while request.ReplyTo must keep its
    // value.
    std::string to = request.ReplyTo;
    TSMTPConnection report;
    const TMailingListAccount& server = request.Server.Variant.List;
    if (request.Conn) report.NestingLevel = request.Conn->NestingLevel;
    // Chooses the envelope sender, where failure notices go. "<>" is the empty reverse path of
    // SMTP, to which no bounce is returned. lsOwner uses the first owner of the list server, not
    // of the list concerned.
    switch (server.ListSender) {
        case lsSender:
            report.MailFrom = request.Conn ? request.Conn->MailFrom.str() : std::string("<>");
            break;
        case lsOwner:
            report.MailFrom =
                ExtractAddress(Trim(GetField(server.OwnerAddress.view(), 0, ';')), false);
            break;
        default:
            report.MailFrom = "<>";
            break;
    }
    report.MessageID = MakeMessageFileName();
    const std::string file = GetUniqueTempFileName(".tmp", false);
    report.FileName = file;
    try {
        std::string message;
        // The header is written before the owners are added to the recipients, so its To shows the
        // reply addresses alone and a notified owner does not appear there.
        WriteSystemMessageHeader(message, ListServerFrom(request), to,
                                 cLSListServer.Get() + std::string(text),
                                 request.Conn ? request.Conn->Socket : nullptr, false, false, true);
        // The empty line that separates header and body.
        message += kCRLF;
        if ((kind == TResponseType::rtJoin || kind == TResponseType::rtLeave) && request.HasList) {
            const TMailingListAccount& list = request.List.Variant.List;
            const std::uint8_t bit = kind == TResponseType::rtJoin ? mnfNotifyJoin : mnfNotifyLeave;
            if ((list.NotifyFlags & bit) && !list.OwnerAddress.empty())
                to += ';' + list.OwnerAddress.str();
        }
        // Dot-stuffing doubles a leading dot, so ".dot line" is stored as "..dot line". It covers
        // the body alone, after all templates have been expanded.
        message += StuffMessageText(ListServerReportBody(request, kind, text));
        if (!SaveStringToFile(message, file)) {
            LogMailQueue("The list server report " + file + " could not be written");
            RemoveFile(file);
            return;
        }
    } catch (const std::exception& e) {
        // A failure while reading templates or listing members ends up here too. It is logged and
        // the answer dropped, so the caller does not see the exception.
        LogMailQueue("The list server report " + file + " could not be written: " + e.what());
        RemoveFile(file);
        return;
    }
    // The hook is called only for an answer that is to be sent and has a recipient; a skipped
    // delivery is not logged as a failure.
    if (sendReply && !Trim(to).empty() &&
        !DeliverMessageFileHook().CallOr(false, report, to, true, false, false))
        LogMailQueue("The list server report to " + to + " was not delivered");
    // The file is deleted as soon as the hook returns, so the hook must have finished with it or
    // taken its own copy by then. Suppressed answers are cleaned up here as well.
    RemoveFile(file);
    ResetSMTPConnection(report, false);
}

}  // namespace corvane
