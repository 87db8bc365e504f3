// The client of the outside cloud classification daemon: it asks whether a
// message is spam or carries a virus outbreak, reports misjudged messages
// back, and the anti-spam stage that turns the answer into score points.
//
// The daemon is reached over HTTP at CommTouchServer ("host:port") and
// reads the message file itself from the name it is given, so it runs on
// the machine that holds the message files. A classification sends the
// client address, the envelope sender and the file name as header lines
// and reads the X-CTCH-Spam, X-CTCH-VOD and X-CTCH-RefID lines of the
// reply; the message then carries an "X-CTCH:" field with the answer, and
// a report sends that field back. The client keeps no shared state; a
// daemon that cannot be reached costs one error line and no points.
// Nothing here raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/queue/SMTPConnection.h"
#include "platform/rtl/ShortString.h"

namespace corvane {

// The daemon's spam verdict.
enum TCommTouch_SpamLevel : std::uint8_t {
    ctsConfirmed,
    ctsBulk,
    ctsSuspect,
    ctsUnknown,
    ctsNonSpam
};
// The daemon's virus-outbreak verdict.
enum TCommTouch_VODLevel : std::uint8_t { ctvVirus, ctvHigh, ctvMedium, ctvUnknown, ctvNonVirus };
// What a report says: ctrFP the message is not spam, ctrFN it is.
enum TCommTouchReport : std::uint8_t { ctrFP, ctrFN };
// Which of the daemon's services a report is for.
enum TCommTouchService : std::uint8_t { ctsAntispam, ctsVOD };

#pragma pack(push, 1)
// The answer of one classification.
struct TCommTouch_Result {
    TCommTouch_SpamLevel SpamLevel = ctsNonSpam;
    TCommTouch_VODLevel VODLevel = ctvNonVirus;
    ShortString<127> RefID;
};
#pragma pack(pop)
static_assert(sizeof(TCommTouch_Result) == 130);

// The wait for each piece of the daemon's reply, in milliseconds (the
// HTTP client's default of 30 s unless changed).
std::int32_t CommTouchReadWaitMs();
// Changes that wait for every later request of the process (tests).
void SetCommTouchReadWaitMs(std::int32_t milliseconds);

// The spam and virus levels of the reply values, compared exactly:
// "Confirmed", "Bulk", "Suspect", "Unknown", anything else ctsNonSpam;
// "Virus", "High", "Medium", "Unknown", anything else ctvNonVirus.
TCommTouch_SpamLevel CommTouchSpamLevel(std::string_view value);
TCommTouch_VODLevel CommTouchVODLevel(std::string_view value);

// Asks the daemon at Server (host:port) to classify the message file
// FileName, received from SenderIP with the bare envelope sender MailFrom.
// True when the daemon answered with a body: Result is then filled from
// it and, with AddHeader, the file carries "X-CTCH:" with the reference id
// and the two raw reply values (a failed rewrite leaves the file as it
// was). False on no answer or an empty one, Result and the file untouched;
// ErrorCode receives the HTTP client's code (1 time-out, 2 no connection,
// 3 the connection broke) when there was one.
bool CommTouchClassifyMessage(std::string_view server, std::string_view senderIP,
                              std::string_view mailFrom, std::string_view fileName,
                              TCommTouch_Result& result, bool addHeader, std::int32_t& errorCode);

// Reports the message file FileName to the daemon as a false positive or
// false negative of Service. False, and nothing sent, when the message has
// no "X-CTCH:" field (it was never classified); otherwise whether the
// daemon answered with a body.
bool CommTouchReportMessage(std::string_view server, std::string_view fileName,
                            TCommTouchReport report, TCommTouchService service);

// The anti-spam stage: classifies Conn's message (the header is added) and
// adds CommTouchHighestScore for a confirmed spam or a virus,
// CommTouchHighScore for bulk or a high or medium virus risk (each group
// once), CommTouchLowScore for unknown or no spam, with the test and
// result flags of each; srQuellwave goes into Reasons whenever the daemon
// answered. A failure writes one error line by its kind. OtherScore takes
// what the stage added.
void RunCommTouchCheck(TSMTPConnection& conn, std::uint16_t& reasons);

// Installs RunCommTouchCheck into its anti-spam stage seam. Called by the
// mail layer's hook installer.
void InstallCommTouchHooks();

}  // namespace corvane
