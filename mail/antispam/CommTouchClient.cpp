/*
 * Exchanges small header-style texts with a classification daemon over HTTP and turns its verdicts
 * into spam points. Both kinds of request run through Post, which reads the process-wide wait
 * time, and RequestValue keeps each inserted value on its own line. RunCommTouchCheck classifies a
 * message and scores the levels it gets back. Classification also writes the answer into the
 * message file, and CommTouchReportMessage depends on that field, so a message has to be
 * classified with addHeader before it can be reported.
 */
#include "mail/antispam/CommTouchClient.h"

#include <atomic>
#include <exception>

#include "core/LogUnit.h"
#include "mail/antispam/SpamPipeline.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "net/http/DownloadURL.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HeaderEditing.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/OSLayer.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

// Atomic because a request may load it on one thread while another stores a new value. Each
// request loads it once, so a change does not touch a request already under way.
std::atomic<std::int32_t> gReadWaitMs{kHTTPReadWaitMs};

// A value as one header line of a request: line breaks and other control
// characters would let a value add lines of its own.
std::string RequestValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value)
        if (static_cast<unsigned char>(c) >= 32 && c != 127) out += c;
    return out;
}

// Posts Body to Path on Server; the reply body ('' on failure).
std::string Post(std::string_view server, std::string_view path, const std::string& body,
                 std::int32_t* errorCode) {
    // The server name is filtered like the other values since it comes from the settings; the path
    // is a literal of this code.
    const std::string url = std::string("http://") + RequestValue(server) + std::string(path);
    TDownloadURLOptions options;
    options.ReadWaitMs = gReadWaitMs.load();
    const std::string headers =
        std::string("Content-Length: ") + std::to_string(body.size()) + "\r\n";
    // The request method and the body travel in one argument, with "POST" on the first line. The
    // Content-Length above counts the body alone, without that line.
    return DownloadURL(url, false, "POST\r\n" + body, headers, 0, {}, nullptr, true, errorCode,
                       &options);
}

// The value of Name ("Field: ") in the reply's header lines, trimmed ('' when
// absent).
std::string ReplyValue(const std::string& reply, std::string_view name) {
    return Trim(GetHeaderValue(reply, name));
}

}  // namespace

std::int32_t CommTouchReadWaitMs() {
    return gReadWaitMs.load();
}

void SetCommTouchReadWaitMs(std::int32_t milliseconds) {
    gReadWaitMs.store(milliseconds);
}

// A reply without the spam line arrives here as '' and so ends as ctsNonSpam, which the scoring
// treats like an explicit answer and gives the low score.
TCommTouch_SpamLevel CommTouchSpamLevel(std::string_view value) {
    if (value == "Confirmed") return ctsConfirmed;
    if (value == "Bulk") return ctsBulk;
    if (value == "Suspect") return ctsSuspect;
    if (value == "Unknown") return ctsUnknown;
    return ctsNonSpam;
}

TCommTouch_VODLevel CommTouchVODLevel(std::string_view value) {
    if (value == "Virus") return ctvVirus;
    if (value == "High") return ctvHigh;
    if (value == "Medium") return ctvMedium;
    if (value == "Unknown") return ctvUnknown;
    return ctvNonVirus;
}

bool CommTouchClassifyMessage(std::string_view server, std::string_view senderIP,
                              std::string_view mailFrom, std::string_view fileName,
                              TCommTouch_Result& result, bool addHeader, std::int32_t& errorCode) {
    try {
        const std::string body = std::string("X-CTCH-PVer: 0000001\r\nX-CTCH-SenderIP: ") +
                                 RequestValue(senderIP) +
                                 "\r\nX-CTCH-MailFrom: " + RequestValue(mailFrom) +
                                 "\r\nX-CTCH-FileName: " + RequestValue(fileName) + "\r\n";
        std::string reply = Post(server, "/ctasd/ClassifyMessage_File", body, &errorCode);
        // Returns before result is touched. errorCode can still be 0 here, for instance when the
        // daemon answered with an empty body.
        if (reply.empty()) return false;
        // The first and the last line count even without a line feed of
        // their own around them.
        reply = std::string(1, '\n') += reply;
        reply += "\r\n";
        const std::string spam = ReplyValue(reply, "X-CTCH-Spam: ");
        const std::string vod = ReplyValue(reply, "X-CTCH-VOD: ");
        const std::string refID = ReplyValue(reply, "X-CTCH-RefID: ");
        result.SpamLevel = CommTouchSpamLevel(spam);
        result.VODLevel = CommTouchVODLevel(vod);
        result.RefID = refID;
        if (addHeader) {
            // The id is read back from result, so the field shows what the caller received, while
            // the two verdicts are the daemon's raw words rather than the parsed levels.
            const std::string value = std::string("RefID=\"") + result.RefID.str() + "\"; Spam=\"" +
                                      spam + "\"; VOD=\"" + vod + '"';
            // The file is rewritten in place (through a temporary file and
            // a rename); a failure leaves it as it was.
            std::string written;
            const std::string file(fileName);
            // The outcome is not checked: the verdict is valid even if the field could not be
            // written, only a later report will then find nothing to send.
            RemoveHeaderFieldEx(file, "X-CTCH: ", value, true, file, false, false, written);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool CommTouchReportMessage(std::string_view server, std::string_view fileName,
                            TCommTouchReport report, TCommTouchService service) {
    try {
        std::string file(fileName);
        for (char& c : file)
            if (c == '\\') c = '/';
        // The field is the record that the daemon has seen this message; without it there is no
        // reference to report on.
        const std::string value = GetFileHeaderField(file, "X-CTCH: ");
        if (value.empty()) return false;
        // The empty line separates the parameters of the report from the copied field, which ends
        // the body without a line break.
        const std::string body = std::string("X-CTCH-PVer: 0000001\r\nX-CTCH-Service: ") +
                                 (service == ctsVOD ? "2" : "1") +
                                 "\r\n\r\nX-CTCH: " + RequestValue(value);
        std::int32_t errorCode = 0;
        // Any non-empty reply counts as accepted; its content is not looked at.
        return !Post(server, report == ctrFN ? "/ctasd/ReportFN" : "/ctasd/ReportFP", body,
                     &errorCode)
                    .empty();
    } catch (const std::exception&) {
        return false;
    }
}

void RunCommTouchCheck(TSMTPConnection& conn, std::uint16_t& reasons) {
    const std::shared_ptr<const TSpamSettings> s = SpamSettings();
    // Kept so that the stage's own share can be worked out at the end, whatever mix of scores was
    // added.
    const std::int32_t s0 = conn.SpamScore;
    TCommTouch_Result result;
    std::int32_t errorCode = 0;
    if (CommTouchClassifyMessage(s->CommTouchServer, conn.ClientIP.str(),
                                 ExtractAddress(conn.MailFrom.str(), true), conn.FileName.str(),
                                 result, true, errorCode)) {
        // Each of the two helpers sets a bit in SpamTests along with its points. The outbreak
        // switch below looks at these bits to avoid adding the same group twice.
        auto highest = [&] {
            conn.SpamScore += SpamScoreHundredths(s->CommTouchHighestScore);
            conn.SpamTests |= stfCloudSpam;
            conn.ResultFlags |= rfCloudSpam;
        };
        auto high = [&] {
            conn.SpamScore += SpamScoreHundredths(s->CommTouchHighScore);
            conn.SpamTests |= stfCloudBulk;
            conn.ResultFlags |= rfCloudBulk;
        };
        switch (result.SpamLevel) {
            case ctsConfirmed:
                highest();
                break;
            case ctsBulk:
                high();
                break;
            // A suspect message gets no points at all, not even the low score.
            case ctsSuspect:
                break;
            case ctsUnknown:
            case ctsNonSpam:
                conn.SpamScore += SpamScoreHundredths(s->CommTouchLowScore);
                break;
        }
        switch (result.VODLevel) {
            case ctvVirus:
                // Bulk with High adds the high score once, as the bit is already set. Confirmed
                // with Medium adds both scores, because the two groups use different bits.
                if ((conn.SpamTests & stfCloudSpam) == 0) highest();
                break;
            case ctvHigh:
            case ctvMedium:
                if ((conn.SpamTests & stfCloudBulk) == 0) high();
                break;
            case ctvUnknown:
            case ctvNonVirus:
                break;
        }
        reasons |= srQuellwave;
    } else {
        const char* text = "Quellwave error";
        // The code is still 0 when the daemon was reached but gave no body, which leaves the
        // general text.
        switch (errorCode) {
            case heReadTimeout:
                text = "Quellwave error: timeout of communication with the ctasd service.";
                break;
            case heConnectFailed:
                text = "Quellwave error: could not connect to the ctasd service.";
                break;
            case hePeerClosed:
                text = "Quellwave error: error during communication with the ctasd service.";
                break;
            default:
                break;
        }
        WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 2);
    }
    // Runs on both paths. A score going from 50 to 750 adds 700 to OtherScore; after a failure the
    // difference is 0.
    conn.OtherScore += conn.SpamScore - s0;
}

void InstallCommTouchHooks() {
    RunSpamCloudCheckHook().Set(&RunCommTouchCheck);
}

}  // namespace corvane
