/*
 * Asks the sender of a parked message to prove the message came from a person.
 * SendChallengeMessage drives the work: it rules out cases that must get no answer, lets
 * BuildChallengeMessage join template, variables and page URL into one text, writes that to a file
 * and passes it to the delivery hook under a fresh queue record. The parked message's connection
 * supplies the variables, the header fields to check and the nesting level. The file lives only
 * for the length of the call.
 */
#include "mail/antispam/ChallengeMail.h"

#include <cstdio>

#include "core/LogUnit.h"
#include "core/ServerURLs.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/outgoing/GeneratedMessages.h"
#include "mail/outgoing/SystemNotices.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/MessageIds.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"

namespace corvane {

const std::string_view kChallengeSubject = "[Challenge Response] Confirm your email by visiting %s";

std::string DefaultChallengeBody() {
    static constexpr std::string_view kLines[] = {
        "Your message",
        "",
        "From: %%from%%",
        "To: %%to%%",
        "Subject: %%subject%%",
        "Date: %%date%%",
        "",
        "has been just received by %%to_domain%% mailserver.",
        "",
        "To prove that your message was sent by a human and not a computer, please",
        "visit the URL below and type in the alphanumeric text you will see in the",
        "image. You will be asked to do this only once for this recipient.",
        "",
        "%s",
        "",
        "Your message will be automatically deleted in a few days if you do not",
        "confirm this request.",
        "",
        "=====================================================",
        "DO NOT REPLY TO THIS MESSAGE. NO ONE WILL RECEIVE IT.",
        "=====================================================",
    };
    // Ties the table to the line count that the header promises; adding or dropping a line means
    // changing both.
    static_assert(std::size(kLines) == 21);
    std::string body;
    for (std::string_view line : kLines) {
        body += line;
        body += "\r\n";
    }
    return body;
}

std::string ChallengeURL(std::string_view folder) {
    std::string url = Trim(SpamSettings()->SpamChallengeURL);
    if (url.empty()) url = Trim(GetServerURL("/reports/", false));
    if (url.empty() || url.back() != '/') url += '/';
    url += "?folder=";
    url += folder;
    return url;
}

bool IsAutomaticMessage(TSMTPConnection& conn) {
    // Checked first because it needs no read of the message file.
    if (ExtractAddress(conn.MailFrom.str(), true).empty()) return true;
    const std::string file = conn.FileName.str();
    const std::string autoSubmitted = LowerCase(Trim(GetFileHeaderField(file, "Auto-Submitted: ")));
    // Only the part before ';' is compared, so "No; x=1" still counts as "no" after lower-casing.
    // An absent field gives an empty string and falls through to the Precedence test.
    if (!autoSubmitted.empty() && GetField(autoSubmitted, 0, ';') != "no") return true;
    const std::string precedence = LowerCase(Trim(GetFileHeaderField(file, "Precedence: ")));
    return precedence == "bulk" || precedence == "junk" || precedence == "list";
}

namespace {

std::string Expand(TSMTPConnection& conn, std::string_view text) {
    return ExpandMessageVariablesHook().CallOr(std::string(text), conn, text, true, false);
}

// The subject and body before expansion: challenge.txt when it exists.
void ChallengeTexts(std::string& subject, std::string& body) {
    // The built-in texts stay in force when challenge.txt is absent or loads as empty.
    subject = std::string(kChallengeSubject);
    body = DefaultChallengeBody();
    const std::string file = SpamFolderPath() + "challenge.txt";
    if (!FileExists(file)) return;
    const std::string text = LoadFileToString(file, false, false, true);
    if (text.empty()) return;
    const std::size_t lf = text.find('\n');
    // Without a line feed the whole text becomes the subject and the body ends up empty, not the
    // built-in one. "Hi\r\nA\r\n" gives the subject "Hi" and the body "A\r\n".
    subject = text.substr(0, lf);
    if (!subject.empty() && subject.back() == '\r') subject.pop_back();
    body = lf == std::string::npos ? std::string() : Trim(text.substr(lf + 1)) + "\r\n";
}

}  // namespace

std::string BuildChallengeMessage(TSMTPConnection& conn, std::string_view to,
                                  std::string_view folder) {
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    std::string subject;
    std::string body;
    ChallengeTexts(subject, body);
    // The URL is expanded on its own and put in last, so its text does not pass through the
    // expansion a second time.
    const std::string url = Expand(conn, ChallengeURL(folder));
    subject = StrReplace(Expand(conn, subject), "%s", url, ReplaceAll);
    body = StrReplace(Expand(conn, body), "%s", url, ReplaceAll);
    // A lone '<' is not enough: an expanded address such as <a@b> must not turn a plain body into
    // HTML, so a closing tag is required as well.
    const bool html = body.find('<') != std::string::npos && body.find("</") != std::string::npos;

    const std::string fromText =
        Expand(conn, settings->SpamChallengeMailFrom.empty() ? std::string_view("<>")
                                                             : settings->SpamChallengeMailFrom);
    std::string text;
    WriteSystemMessageHeader(text, fromText, to, subject, nullptr, false, false, false);
    text += "Auto-Submitted: auto-replied\r\n";
    text += html ? "Content-Type: text/html; charset=" : "Content-Type: text/plain; charset=";
    text += "\"utf-8\"\r\n";
    text += "Content-Transfer-Encoding: 8bit\r\n";
    text += "\r\n";
    // Dot-stuffing has to follow the expansion, since an inserted value may itself start a line
    // with a dot.
    text += StuffMessageText(body + "\r\n\r\n");
    return text;
}

bool SendChallengeMessage(TSMTPConnection& conn, std::string_view to, std::string_view folder) {
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    if (settings->SpamChallengeManual) return false;
    const std::string recipient = ExtractAddress(to, true);
    if (recipient.empty() || IsAutomaticMessage(conn)) return false;

    const std::string text = BuildChallengeMessage(conn, recipient, folder);
    const std::string file = WriteNoticeFile(text);
    if (file.empty()) return false;

    TSMTPConnection record;
    const std::string sender = Trim(settings->SpamChallengeEmailFrom);
    // The null sender is the default, so that a failed delivery has no address to bounce to.
    record.MailFrom =
        sender.empty() ? std::string("<>") : Expand(conn, ExtractAddress(sender, false));
    record.Flags = 1;
    // Carries the parked message's level over instead of starting again at the record's default.
    record.NestingLevel = conn.NestingLevel;
    record.MessageID = MakeMessageFileName();
    record.FileName = file;
    const bool sent =
        DeliverMessageFileHook().CallOr(false, record, '<' + recipient + ">;", true, false, false);
    if (!sent)
        WriteLog(0, ltError, "SYSTEM", "Challenge mail to " + recipient + " not delivered", 2);
    // Removed whether or not the delivery worked; a failed challenge is logged and not kept for
    // another try.
    std::remove(file.c_str());
    ResetSMTPConnection(record, true);
    return sent;
}

}  // namespace corvane
