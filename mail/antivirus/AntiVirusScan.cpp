/*
 * Decides whether a message needs an anti-virus scan, unpacks it into a temporary folder, checks
 * the parts and acts on the verdict. ScanMessageForViruses drives the run: early exits first, then
 * extraction, ScanAttachmentList and, for an infected message, quarantine, removal and notices.
 * Two things carry state between the steps: the attachment list, whose items hold the action and
 * virus name, and the AVStatus bits of the transaction record. Engine, repair, removal, notices
 * and delivery are reached through hooks that may be unset. Once the working folder exists, every
 * way out must pass CleanUp.
 */
#include "mail/antivirus/AntiVirusScan.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/AtomicFile.h"
#include "core/GlobalLocks.h"
#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/antivirus/AntiVirusSeams.h"
#include "mail/antivirus/internal/AVGateEntry.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/LoggingHook.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Takes what follows the last '@', so "a@b@c" gives "c"; an address without one gives an empty
// domain.
std::string DomainOf(std::string_view address) {
    const std::size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
}

// Divides as a double to keep the fraction: 1536 bytes become "1.50".
std::string Kilobytes(std::int64_t size) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(size) / 1024.0);
    return buf;
}

// Trims and strips closing semicolons, so "a@b;" gives "a@b", while "" and ";" give "<>" and the
// log line keeps its columns.
std::string OrNull(std::string_view s) {
    std::string t = Trim(s);
    while (!t.empty() && t.back() == ';') t.pop_back();
    return t.empty() ? std::string("<>") : t;
}

// The ", queue 'sender' 'first recipient' count" suffix of the AV log lines.
std::string LogSuffix(const TSMTPConnection* conn) {
    // A scan without a transaction record has no sender or recipients to show, so its log lines
    // end without a suffix.
    if (!conn) return {};
    return ", " + conn->MessageID.str() + " '" + OrNull(conn->MailFrom.str()) + "' '" +
           OrNull(GetRecipientAt(conn->Recipients, 0)) + "' " + IntToStr(conn->RecipientCount);
}

// Stops at the first local address. With no recipients at all the answer is false.
bool AnyLocalRecipient(const TSMTPConnection& conn) {
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
        const std::string address = ExtractAddress(GetRecipientAt(conn.Recipients, i), true);
        if (!address.empty() && IsLocalDomain(address, false)) return true;
    }
    return false;
}

// A working folder of its own under the service's temporary folder.
std::string MakeWorkingFolder() {
    const std::string base = GetServiceTempFolder();
    ForceDirectories(base);
    // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
    // buffer. The name it picks is unique, so parallel scans do not share a folder.
    std::string tmpl = base + "av-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        CallLoggingProc("Antivirus: cannot create a working folder in " + base);
        return {};
    }
    return tmpl + "/";
}

// Deletes the files while the list still knows them, then the folder. Clean copies need their own
// removal because they are not created in the working folder by name. A second call finds an empty
// list and a missing folder and does nothing.
void CleanUp(TAttachmentList& list, const std::string& folder) {
    for (const auto& item : list) {
        if (item->OwnsFile) RemoveFile(item->FileName);
        if (item->HasCleanCopy) RemoveFile(item->CleanFile.str());
    }
    list.clear();
    if (!folder.empty()) {
        std::error_code ec;
        // The error_code form reports a failure instead of throwing it, as some calls are made
        // outside the try block.
        fs::remove_all(folder, ec);
        if (ec) CallLoggingProc("Antivirus: cannot remove " + folder + ": " + ec.message());
    }
}

}  // namespace

// Walks the recipients until one asks for a scan. Bit 0 of the mode switches the restriction on
// and the other bits pick the test: mode 5 is 1 + 4, so the domain flag decides.
bool IsAVScanRequired(const TSMTPConnection* conn) {
    const TMailServer& s = MailServer();
    if (!conn || (s.C_AV_General_ProcessingMode & 1) == 0) return true;
    const std::uint8_t test = s.C_AV_General_ProcessingMode & 0xFE;
    const bool outgoing = !s.C_AV_Misc_Outgoing;  // the record keeps a skip flag
    for (std::int32_t i = 0; i < conn->RecipientCount; ++i) {
        const std::string address = ExtractAddress(GetRecipientAt(conn->Recipients, i), true);
        if (address.empty()) continue;
        if (!IsLocalDomain(address, false)) {
            if (outgoing) return true;
            continue;
        }
        TUserSetting account;
        // A local address without an account has no flags to consult, so it counts as asking.
        if (!FindAccount(address, account)) return true;
        const bool accountFlag = (account.AccessFlags & uafAVScan) != 0;
        bool domainFlag = false;
        // The domain record is loaded only for the two tests that use its flag. If it cannot be
        // loaded, the flag counts as clear.
        if (test == 0 || test == 4) {
            TDomainConfig domain{};
            if (LoadDomainConfig(DomainOf(address), domain))
                domainFlag = (domain.D_OtherAccess & doaAVScan) != 0;
        }
        bool asks = false;
        switch (test) {
            case 0:
                // The account flag reverses the domain's choice: with the domain flag set, an
                // account with its flag set is exempt; with it clear, such an account is picked.
                asks = domainFlag != accountFlag;
                break;
            case 2:
                asks = IsInMemberText(address, s.C_AV_General_ProcessingGroup.str());
                break;
            case 4:
                asks = domainFlag;
                break;
            case 8:
                asks = accountFlag;
                break;
            // An unknown combination, such as mode 7 with test 6, picks no local account.
            default:
                break;
        }
        if (asks) return true;
    }
    return false;
}

// Only the last extension counts: "a.txt.EXE" is looked up as ".exe", and a name without a dot is
// never blocked. The list entries are compared as they are, so they match only in lower case and
// with their dot.
bool IsBlockedFileType(const TAttachmentObject& item, std::string& virusName) {
    const std::size_t dot = item.Name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = LowerCase(std::string_view(item.Name).substr(dot));
    for (const std::string& blocked : AVBlockedFileTypes()) {
        if (blocked == ext) {
            virusName = "Blocked File Type";
            return true;
        }
    }
    return false;
}

// Bits are only added, so a record used for a second scan keeps the bits of the first.
void SetAVFlags(TSMTPConnection* conn, std::uint8_t bits) {
    if (conn) conn->AVStatus |= bits;
}

// The set mask bits are alternatives: mask 10 (2 + 8) matches an infected or a clean message. The
// avsScanned check comes first, so a clean bit alone matches nothing.
bool MatchAVFlags(const TSMTPConnection* conn, std::uint8_t mask) {
    if (!conn || (conn->AVStatus & avsScanned) == 0) return false;
    if (mask == 0) return true;
    const std::uint8_t st = conn->AVStatus;
    return ((mask & 2) && (st & 2)) || ((mask & 4) && (st & 4)) || ((mask & 8) && (st & 8));
}

// A non-empty found marks an item as infected, whichever check filled it. Each check runs only if
// the earlier ones neither found something nor failed, and a finding outranks a failure, both for
// one item and for the whole list.
TAVScanResult ScanAttachmentList(TLogType logKind, std::string_view /*tempFolder*/,
                                 TAttachmentList& list, TSMTPConnection* conn,
                                 std::string& virusName, bool* scanned) {
    const TMailServer& s = MailServer();
    const bool avLog = s.Config.C_System_Log_Services_AV != ltNo;
    const std::string source =
        conn && !conn->ClientIP.str().empty() ? conn->ClientIP.str() : std::string("SYSTEM");
    const std::int32_t thread = GetThreadNumber();
    TAVScanResult result = avrClean;
    if (scanned) *scanned = false;
    for (const auto& item : list) {
        std::string found;
        std::uint32_t status = 0;
        bool failed = false;
        if (s.C_AV_Filters_BlockFiles) {
            if (scanned) *scanned = true;
            // The return value is not needed, because a match fills found. This check also covers
            // empty and incomplete items, which the scanners below skip.
            IsBlockedFileType(*item, found);
        }
        if (item->Incomplete) failed = true;
        if (item->Size > 0) {
            if (found.empty() && !failed) {
                if (scanned) *scanned = true;
                TAVScanResult r;
                {
                    // The gate entry lasts only for this block, so the external scanners, which
                    // may run until their timeout, are started outside it.
                    TAVGateEntry gate;
                    r = AVScanFileHook().CallOr(avrClean, logKind, item->FileName, found, status);
                }
                if (r == avrError) failed = true;
                // Since found alone decides below, a name that came with any verdict other than
                // avrVirus must be dropped here.
                if (r != avrVirus) found.clear();
            }
            if (found.empty() && !failed && !s.C_AV_Misc_DisableExternalAV) {
                std::uint32_t extStatus = 0;
                const TAVScanResult r =
                    RunExternalScanners(logKind, item->FileName, found, extStatus);
                if (r == avrError) failed = true;
                if (r != avrVirus) found.clear();
            }
        }
        // Only the status from the engine hook is looked at; the external scanners' status has its
        // own variable and is not used.
        if ((status & 2) && conn) conn->AVStatus |= avsPassword;
        const std::string shown = fs::path(item->Name).filename().string();
        if (!found.empty()) {
            if (conn) conn->VirusName = found;
            virusName = found;
            WriteLog(thread, logKind, source, "Antivirus - Virus found '" + found + "'", 1);
            if (avLog)
                WriteLog(thread, ltAV, source,
                         "Virus '" + found + "' in '" + shown + "' (" + Kilobytes(item->Size) +
                             "kB)" + LogSuffix(conn),
                         2);
            item->VirusName = found;
            result = avrVirus;
            bool removable = false;
            // An infected body is never removable, so it leads to aaRefuse whatever the action
            // mode is.
            if (!item->IsBody) {
                if (s.C_AV_Action_Mode == vtRemove) {
                    removable = true;
                } else if (s.Config.C_AV_Action_CleanInfected &&
                           AVRepairFileHook().CallOr(false, item->FileName)) {
                    // The repaired part gets a copy of its own, recorded in the item so that
                    // CleanUp can delete it. If the copy fails, the part stays unremovable.
                    const std::string copy = GetUniqueTempFileName(".tmp", false);
                    if (CopyFileSafe(item->FileName, copy, false, false, false)) {
                        item->CleanFile = copy;
                        item->HasCleanCopy = true;
                        removable = true;
                    } else {
                        RemoveFile(copy);
                    }
                }
            }
            if (removable) {
                item->Action = aaRemovable;
                continue;
            }
            item->Action = aaRefuse;
            // One part that cannot be removed settles the fate of the message, so the rest is not
            // scanned. With A removable, B refused and C behind them, C keeps its initial action.
            break;
        }
        if (failed) {
            WriteLog(thread, ltError, source,
                     "Antivirus - '" + shown + "' could not be scanned" + LogSuffix(conn), 2);
            // Only avrClean is lowered to avrError; a virus found in an earlier part stays the
            // verdict. The loop goes on, since a later part may still be infected.
            if (result == avrClean) result = avrError;
            continue;
        }
        if (avLog)
            WriteLog(
                thread, ltAV, source,
                "No virus in '" + shown + "' (" + Kilobytes(item->Size) + "kB)" + LogSuffix(conn),
                1);
    }
    return result;
}

// Sorts the targets by one test: an entry with a '/' is a folder, the others are gathered as
// "a@x;b@y;" for a single delivery.
void QuarantineInfectedMessage(const TSMTPConnection* conn, std::string_view messageFile,
                               const TAttachmentList& list) {
    const TMailServer& s = MailServer();
    TStringArray targets;
    SplitToArray(s.Config.C_AV_Action_QuarantineAddress.str(), ';', targets, true);
    std::string addresses;
    for (const std::string& target : targets) {
        if (target.empty()) continue;
        if (target.find('/') == std::string::npos) {
            addresses += target + ";";
            continue;
        }
        const std::string folder = SetTrailingSlash(target);
        if (!ForceDirectories(folder)) {
            CallLoggingProc("Antivirus: cannot create the quarantine folder " + folder);
            continue;
        }
        auto copyIn = [&](const std::string& file) {
            const std::string dst = folder + fs::path(file).filename().string();
            if (!CopyFileDurable(file, dst))
                CallLoggingProc("Antivirus: cannot copy " + file + " to " + dst);
        };
        if (!s.C_AV_Action_QuarantineMode) {
            copyIn(std::string(messageFile));
        } else {
            // Only files that belong to the items are copied, the same ones that CleanUp deletes
            // later, so this must run before it.
            for (const auto& item : list)
                if (item->OwnsFile) copyIn(item->FileName);
        }
    }
    if (addresses.empty()) return;
    // The delivery gets a fresh record with just the sender, the ID and the nesting level, so it
    // cannot change the recipients or status of the scanned transaction.
    TSMTPConnection copy;
    copy.FileName = messageFile;
    copy.MailFrom = conn ? conn->MailFrom.str() : std::string("<>");
    if (conn) {
        copy.MessageID = conn->MessageID.str();
        copy.NestingLevel = conn->NestingLevel;
    }
    if (!DeliverMessageFileHook().CallOr(false, copy, addresses, false, false, false))
        CallLoggingProc("Antivirus: cannot deliver the infected message to " + addresses);
}

bool ScanMessageForViruses(TSMTPConnection* conn, std::string_view messageFile, std::int32_t& code,
                           TLogType logKind) {
    const TMailServer& s = MailServer();
    // 1-2. Restriction and outgoing mail: a message with a local recipient
    // is scanned even when others are remote.
    if (!IsAVScanRequired(conn)) return false;
    // This check is still needed after IsAVScanRequired, which returns true without looking at
    // recipients when the restriction is off.
    if (conn && s.C_AV_Misc_Outgoing && !AnyLocalRecipient(*conn)) return false;
    // 3. Size.
    const std::int64_t size = GetFileSizeEx(messageFile);
    // The size is cut to whole kilobytes: with a limit of 4, 4095 bytes are scanned and 4096 are
    // not. A limit of 0 means no limit, and a negative size is left for the extraction to deal
    // with.
    if (s.C_AV_MaxFile > 0 && size >= 0 && size / 1024 >= s.C_AV_MaxFile) return false;

    // Always returns false so that callers can leave with it in one statement; the failure itself
    // travels in AVStatus.
    auto fail = [&](std::string_view why) {
        SetAVFlags(conn, avsScanFailed);
        WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                 "Antivirus - " + std::string(why) + " '" + std::string(messageFile) + "'" +
                     LogSuffix(conn),
                 2);
        return false;
    };

    // 4. Extraction.
    const std::string folder = MakeWorkingFolder();
    if (folder.empty()) return fail("no working folder for");
    std::uint8_t mode = s.C_AV_Action_ScanAllParts;
    bool namesOnly = false;
    // With file-type blocking on, a mode of 2 or more is replaced by mode 1 plus namesOnly.
    if (mode >= 2 && s.C_AV_Filters_BlockFiles) {
        mode = 1;
        namesOnly = true;
    }
    TAttachmentList list;
    bool result = false;
    try {
        std::int32_t writeFailures = 0;
        {
            TAVGateEntry gate;
            ExtractMessageAttachments(messageFile, folder, list, false, namesOnly, false, false,
                                      mode, &writeFailures);
        }
        if (list.empty()) {
            CleanUp(list, folder);
            // An empty list alone does not tell a message without parts from one that could not be
            // opened, so readability is tested separately. A readable message without parts
            // returns with neither avsScanned nor avsClean.
            if (::access(std::string(messageFile).c_str(), R_OK) != 0)
                return fail("cannot read the message");
            if (writeFailures > 0) return fail("cannot extract the parts of");
            return false;
        }
        // 5-6. Checks and verdict.
        std::string virusName;
        bool scanned = false;
        const TAVScanResult r =
            ScanAttachmentList(logKind, folder, list, conn, virusName, &scanned);
        if (scanned) SetAVFlags(conn, avsScanned);
        // A part that could not be written is absent from the checks, so a clean list counts as
        // clean only with no write failures. A virus still wins over them.
        if (r == avrClean && writeFailures == 0) {
            SetAVFlags(conn, avsClean);
        } else if (r != avrVirus) {
            // The return below bypasses the clean-up at the end, so it is done here.
            CleanUp(list, folder);
            return fail("could not scan every part of");
        } else {
            // The bit is set before anything is done about the virus, so that an exception in the
            // steps below still ends in a refusal. Quarantine comes before removal because the
            // removal may rewrite the message file.
            SetAVFlags(conn, avsInfected);
            // 7. Quarantine.
            if (s.Config.C_AV_Action_UseQuarantine && FileExists(messageFile))
                QuarantineInfectedMessage(conn, messageFile, list);
            // 8. Removal and notices.
            if (!RemoveInfectedAttachmentsHook().CallOr(false, messageFile, list, false, false,
                                                        std::string_view(), nullptr))
                result = true;
            // Sent whether or not the removal succeeded, and before CleanUp empties the list.
            SendVirusNotificationsHook().CallIfSet(conn, messageFile, list, virusName, code);
        }
    } catch (...) {
        // What was decided stands; an infected message is refused, and a
        // scan cut short is never taken for clean.
        CallLoggingProc("Antivirus: the scan of " + std::string(messageFile) + " stopped early");
        if (conn && (conn->AVStatus & avsInfected))
            result = true;
        else
            SetAVFlags(conn, avsScanFailed);
    }
    // 9. Clean-up.
    CleanUp(list, folder);
    return result;
}

}  // namespace corvane
