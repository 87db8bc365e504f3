/*
 * Turns the spam results stored in a connection into text: short letter codes, a list of reasons,
 * log lines per recipient and a tag in the subject. The log writer builds its lines from the
 * reason text, which in turn takes its details from the letter codes and scores. Tagging writes a
 * changed copy of the message file and reports its name. The delivery code reaches these functions
 * through hooks, which have to be installed once before use.
 */
#include "mail/antispam/SpamResultTexts.h"

#include <cstdio>
#include <exception>

#include "core/LogReader.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "mail/antispam/SpamPipeline.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/RecipientAttributes.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderEditing.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// Limit in bytes for a finished reason text. A longer list is cut at this length, even in the
// middle of an item.
constexpr std::size_t kMaxText = 255;

struct TLetter {
    std::uint32_t Bit;
    char Letter;
};

constexpr TLetter kBodyLetters[] = {{0x0001, 'P'}, {0x0002, 'E'}, {0x0004, 'N'},
                                    {0x0008, 'I'}, {0x0010, 'B'}, {0x0020, 'R'},
                                    {0x0040, 'S'}, {0x0080, 'F'}, {0x0100, 'K'}};
// Reads the same SpamTests word as the body table but other bits. Both tables use F, so a letter
// can be read only together with the item name in front of it.
constexpr TLetter kCharsetLetters[] = {{0x0200, 'F'}, {0x0400, 'M'}};
// Letters come out in the order of this table, not by bit value: bits 0x0002, 0x0008 and 0x0040
// together give WQO. A bit without an entry here adds nothing to the text.
constexpr TLetter kBypassLetters[] = {{0x0002, 'W'}, {0x0004, 'T'}, {0x0040, 'Q'}, {0x0008, 'O'},
                                      {0x0010, 'S'}, {0x0020, 'B'}, {0x0080, 'M'}, {0x2000, 'J'},
                                      {0x0100, 'G'}, {0x0200, 'K'}, {0x4000, 'U'}, {0x8000, 'H'},
                                      {0x0400, 'R'}, {0x0800, 'Z'}, {0x1000, 'X'}};

template <std::size_t N>
std::string Letters(const TLetter (&table)[N], std::uint32_t bits) {
    std::string out;
    for (const TLetter& l : table)
        if (bits & l.Bit) out += l.Letter;
    return out;
}

std::string Cut(std::string s) {
    if (s.size() > kMaxText) s.resize(kMaxText);
    return s;
}

std::string Hundredths(std::int32_t value) {
    // Dividing by 100.0 keeps the fraction: 112 becomes 1.12. The Bayes probability goes through
    // here as well, so 9500 is shown as 95.00 before the percent sign.
    return FormatFloatDecimals(2, value / 100.0);
}

bool IsVerboseLevel(TLoggingType level) {
    return level == ltDebug || level == ltDebugSummary || level == ltExtended;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // Keeps the trailing slash so that a file name can be appended directly. A path without a
    // slash gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// The bits argument counts for tlkBypass alone; the other kinds read conn->SpamTests and give an
// empty string when conn is null.
std::string FormatTestLetters(const TSMTPConnection* conn, std::uint32_t bits, std::int32_t kind) {
    switch (kind) {
        case tlkBody:
            return conn ? Letters(kBodyLetters, static_cast<std::uint32_t>(conn->SpamTests))
                        : std::string();
        case tlkCharset:
            return conn ? Letters(kCharsetLetters, static_cast<std::uint32_t>(conn->SpamTests))
                        : std::string();
        case tlkBypass:
            return Letters(kBypassLetters, bits);
        case tlkCloud:
            if (!conn) return std::string();
            // Spam is tested before bulk, so a message with both flags gets Y. N stands for
            // neither flag.
            if (conn->SpamTests & stfCloudSpam) return "Y";
            if (conn->SpamTests & stfCloudBulk) return "H";
            return "N";
        default:
            return std::string();
    }
}

std::string GetSpamActionName(std::uint16_t action) {
    switch (action) {
        case sacNone:
            return "NONE";
        case sacDelete:
            return "DELETE";
        case sacSpam:
            return "SPAM";
        case sacQuarantine:
            return "QUARANTINE";
        case sacReject:
            return "REJECT";
        default:
            return std::string();
    }
}

// Items appear in a fixed order, separated by commas. With a connection, a rule score of 112, an
// other score of 500 and body letter P, the text is SpamAssassin=1.12,Other=5.00:Body=P. Without a
// connection the names stand alone. A negative recipientIndex asks for the matching rule common to
// the message.
std::string FormatReasonText(std::uint16_t reason, const TSMTPConnection* conn,
                             std::uint16_t bypass, std::int32_t recipientIndex) {
    std::string text;
    try {
        // One item: its name, with Conn its detail, and a comma.
        auto item = [&](std::uint16_t bit, std::string_view name, auto detail) {
            if ((reason & bit) == 0) return;
            text += name;
            if (conn) {
                // The details are worked out here, after the check of conn, which is why the
                // lambdas below may use conn without testing it.
                const std::string d = detail();
                if (!d.empty()) text += '=' + d;
            }
            text += ',';
        };
        auto none = [] { return std::string(); };

        item(srSpamAssassin, "SpamAssassin", [&] { return Hundredths(conn->RuleScore); });
        item(srBayes, "Bayes",
             [&] { return Hundredths(static_cast<std::int32_t>(conn->SpamProbability)) + '%'; });
        // Not tied to a reason bit. The colon marks the items after it as parts of this sum.
        if (conn && conn->OtherScore != 0) {
            text += "Other=";
            text += Hundredths(conn->OtherScore);
            text += ':';
        }
        item(srBody, "Body", [&] { return FormatTestLetters(conn, 0, tlkBody); });
        item(srCharset, "Charset", [&] { return FormatTestLetters(conn, 0, tlkCharset); });
        item(srQuellwave, "Quellwave", [&] { return FormatTestLetters(conn, 0, tlkCloud); });
        item(srStaticFilter, "StaticFilter", none);
        item(srContentFilter, "ContentFilter", [&] {
            std::string rule;
            if (recipientIndex >= 0)
                GetRecipientMatchingRule(*conn, recipientIndex, rule);
            else
                GetCommonMatchingRule(*conn, rule);
            return rule;
        });
        item(srAntiSpam, "AntiSpam", none);
        item(srRules, "Rules", [&] { return conn->FilterTitle.str(); });
        item(srAntiVirus, "AntiVirus", none);
        item(srDedupe, "Dedupe", none);
        item(srHash, "Hash", none);
        item(srQuarantine, "Quarantine", none);
        item(srSender, "Sender", none);
        item(srBypass, "Bypass", [&] { return FormatTestLetters(conn, bypass, tlkBypass); });
        item(srBlacklist, "Blacklist", none);
    } catch (const std::exception&) {
        // The text built so far stands.
    }
    // Removes the last separator, which is the colon if no item followed the other score.
    if (!text.empty()) text.pop_back();
    return Cut(std::move(text));
}

// Without a connection the given text is logged, and that at the verbose levels alone. With one, a
// line is built per recipient; below the verbose levels, recipients not marked as spam are left
// out, so a quarantined message may leave no line.
void LogSpamResult(TSMTPConnection* conn, std::string_view text) {
    const TLoggingType level = MailServer().C_System_Log_Services_AS;
    if (level == ltNo) return;
    const bool verbose = IsVerboseLevel(level);
    try {
        if (!conn) {
            if (verbose) WriteLog(GetThreadNumber(), ltAS, "SYSTEM", text, 2);
            return;
        }
        std::string source = conn->ClientIP.str();
        if (source.empty()) source = "SYSTEM";
        const std::string sender = FormatSenderForLog(ExtractAddress(SpamSenderKey(*conn), true));
        // The clamped score is logged, as this is the value the thresholds are compared with. It
        // can be lower than conn->SpamScore.
        const std::string score = Hundredths(ClampSpamScore(conn->SpamScore));
        for (std::int32_t i = 0; i < conn->RecipientCount; ++i) {
            if (!verbose && !IsRecipientSpam(*conn, i)) continue;
            const std::string line =
                conn->MessageID.str() + " '" + sender + "' '" +
                FormatSenderForLog(ExtractAddress(GetRecipientAt(conn->Recipients, i), true)) +
                "' 1 score " + score + " reason [" +
                FormatReasonText(GetRecipientReason(*conn, i), conn, GetRecipientBypass(*conn, i),
                                 i) +
                "] action " + GetSpamActionName(GetRecipientAction(*conn, i));
            WriteLog(GetThreadNumber(), ltAS, source, line, 2);
        }
    } catch (const std::exception&) {
        // Lines not yet written stay unwritten.
    }
}

// Returns true and sets target when a tagged copy was written; on false, target is left as it was.
// conn.FileName is not updated, so a caller that passes deleteOld must switch to target itself.
bool TagSpamSubject(TSMTPConnection& conn, std::string& target, bool deleteOld) {
    // Holding the shared pointer keeps one set of settings for the whole call, even if the
    // configuration is loaded again meanwhile.
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    if (!settings->AddSubject) return false;
    try {
        // A tag must stay within its header line.
        std::string tag =
            OneLine(ExpandMessageVariables(conn, settings->AddSubjectString, true, false));
        tag = EncodeMimeWordIfNeeded(tag, "utf-8", meBase64);

        const std::string source = conn.FileName.str();
        const std::string subject = GetFileHeaderField(source, "Subject: ");
        // A subject that already begins with the encoded tag is kept, so tagging twice does not
        // double it. The test for an empty tag is needed because an empty prefix matches any
        // subject.
        const std::string newSubject = subject.compare(0, tag.size(), tag) == 0 && !tag.empty()
                                           ? subject
                                           : Trim(tag) + ' ' + subject;
        // The copy is placed in the folder of the source message.
        const std::string copy = GetUniqueFileName(FolderOf(source), ".tmp", true);
        std::string written;
        if (!RemoveHeaderFieldEx(source, "Subject: ", newSubject, true, copy, false, false,
                                 written) ||
            written.empty()) {
            // Clears away the reserved file, so a failed attempt leaves no stray copy behind.
            std::remove(copy.c_str());
            return false;
        }
        // If the result has the same name as the source, removing the source would delete the
        // message just written.
        if (deleteOld && written != source) std::remove(source.c_str());
        target = written;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void InstallSpamResultTextHooks() {
    LogSpamResultHook().Set(
        [](TSMTPConnection& conn, std::string_view reply) { LogSpamResult(&conn, reply); });
    FormatReasonTextHook().Set(
        [](std::uint16_t reason, const TSMTPConnection& conn, std::uint16_t bypass,
           std::int32_t index) { return FormatReasonText(reason, &conn, bypass, index); });
    MakeSpamTaggedCopyHook().Set([](TSMTPConnection& conn, std::string_view fileName) {
        // TagSpamSubject takes its source from conn.FileName, so the name is swapped for the call
        // and put back afterwards. It reports standard exceptions as false, which lets the restore
        // run in that case too. An empty result means that no copy was made.
        const ShortString<255> saved = conn.FileName;
        conn.FileName = fileName;
        std::string target;
        const bool made = TagSpamSubject(conn, target, false);
        conn.FileName = saved;
        return made ? target : std::string();
    });
}

}  // namespace corvane
