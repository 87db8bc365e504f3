// The anti-virus scan of one message: whether it is scanned at all (the
// recipients' settings, outgoing scanning, the size limit), its extraction
// into a working folder of its own inside the anti-virus gate, the checks of
// every part in a fixed order (blocked file types, the integrated engines,
// the external scanners), the verdict in the transaction record, the
// quarantine of an infected message, the removal of infected parts and the
// notices, and the clean-up of every file it made.
//
// A scan that could not be done (an unreadable message, a part file that
// could not be written, a scanner that did not start or ran out of time)
// is never taken for clean: the message gets avsScanFailed and not
// avsClean, the failure is logged, and the queue keeps the message back for
// a later try. avsScanned is set only when something was scanned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DataModel.h"
#include "mail/antivirus/AttachmentExtraction.h"
#include "mail/antivirus/ExternalScanners.h"
#include "mail/queue/SMTPConnection.h"

namespace corvane {

// Whether the recipients of Conn ask for a scan: always without a record
// or when bit 0 of the processing mode is clear; otherwise the first
// recipient that asks decides: a local recipient without an account, a
// local account picked by the mode's test (0 domain flag xor account flag,
// 2 the member list, 4 the domain flag, 8 the account flag), or a remote
// recipient while outgoing scanning is on.
bool IsAVScanRequired(const TSMTPConnection* conn);

// Whether the extension of Item's name (lower-cased, with its dot) is in
// the blocked file-type list; VirusName then becomes "Blocked File Type".
bool IsBlockedFileType(const TAttachmentObject& item, std::string& virusName);

// ORs Bits into Conn's AVStatus; nothing for a null Conn.
void SetAVFlags(TSMTPConnection* conn, std::uint8_t bits);

// The content-filter test of the scan result: false when the message was
// not scanned; true for Mask 0; otherwise mask bit 1 with the infected
// bit, or mask bit 2 with the password bit, or mask bit 3 with the clean
// bit.
bool MatchAVFlags(const TSMTPConnection* conn, std::uint8_t mask);

// Checks every item of List in order (see the header). avrClean when every
// item is clean (also for an empty list); avrVirus when something was found
// (VirusName, the items' Action and VirusName set; the loop stops at the
// first item that is not removable); avrError when nothing was found but
// an item could not be scanned. Scanned is set when any check ran.
TAVScanResult ScanAttachmentList(TLogType logKind, std::string_view tempFolder,
                                 TAttachmentList& list, TSMTPConnection* conn,
                                 std::string& virusName, bool* scanned = nullptr);

// Copies the infected message, or with the quarantine mode its extracted
// files, into every folder of the quarantine list and delivers the message
// to the list's addresses. A target that fails is logged and the others
// are still served.
void QuarantineInfectedMessage(const TSMTPConnection* conn, std::string_view messageFile,
                               const TAttachmentList& list);

// Scans MessageFile (Conn may be null). Code is shown by the notices when
// no virus name is known; LogKind is the caller's log. True when the
// message is infected and was not cleaned: the caller refuses or deletes
// it. False when it was not scanned, is clean or was cleaned, and when the
// scan failed (then Conn's AVStatus holds avsScanFailed).
bool ScanMessageForViruses(TSMTPConnection* conn, std::string_view messageFile, std::int32_t& code,
                           TLogType logKind);

}  // namespace corvane
