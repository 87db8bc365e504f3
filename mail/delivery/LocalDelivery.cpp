#include "mail/delivery/LocalDelivery.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "core/LogUnit.h"
#include "core/MailServerRecord.h"
#include "core/MailboxFolders.h"
#include "core/ServerPaths.h"
#include "core/ServerRoutines.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/queue/DedupeObject.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/IncomingQueue.h"
#include "mail/queue/ReceivedHeader.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/ResultStatistics.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/HeaderFields.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountStateFiles.h"
#include "store/AccountStorage.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/LocalAddresses.h"
#include "store/UserStatistics.h"

namespace corvane {

namespace {

void LogDeliveryError(const std::string& text) {
    WriteLog(GetThreadNumber(), ltError, "SYSTEM", text, 1);
}

// The outgoing lists of one run, in the order they are written.
enum TOutgoingList : int { olPlain, olFooter, olSpam, olSpamFooter, olCount };

struct TOutgoing {
    std::string Entries;                // "address[ NOTIFY=...];" ...
    std::vector<std::int32_t> Indexes;  // the recipients in it
};

// Whether Address carries a source route whose first hop is one of the
// server's own addresses.
bool RoutedToOwnAddress(const std::string& address) {
    std::string_view a = address;
    if (!a.empty() && a[0] == '<') a.remove_prefix(1);
    if (a.empty() || a[0] != '@' || address.find(':') == std::string::npos) return false;
    std::string copy = address;
    std::string host;
    if (!ExtractSourceRoute(copy, host)) return false;
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
    const std::string own = ';' + LocalHostList() + ';';
    return !host.empty() && own.find(';' + host + ';') != std::string::npos;
}

// Keeps in Conn only the recipients whose Served flag is clear, with their
// attribute elements.
void KeepUnserved(TSMTPConnection& conn, const std::vector<char>& served) {
    std::string recipients;
    TSMTPAttributes attributes;
    std::uint16_t count = 0;
    for (std::size_t i = 0; i < served.size(); ++i) {
        if (served[i]) continue;
        recipients += GetRecipientAt(conn.Recipients, static_cast<std::int32_t>(i)) + ";";
        // Diverged members hold each recipient's value in its element;
        // uniform ones keep their message-wide value in the record.
        attributes.push_back(i < conn.Attributes.size() ? conn.Attributes[i] : TSMTPAttribute());
        ++count;
    }
    conn.Recipients = recipients;
    conn.RecipientCount = count;
    conn.Attributes = std::move(attributes);
}

}  // namespace

bool DeliverLocal(TSMTPConnection& conn, bool deleteFileAfter, bool resetAfter,
                  std::string_view sender, bool direct, bool applyTransforms) {
    TMailServer& s = MailServer();
    bool result = true;
    if (conn.State != TSMTPState::stDataDone) {
        if (resetAfter) ResetSMTPConnection(conn, false);
        return true;
    }
    if (s.C_Mail_SMTP_Delivery_MDAInternal && !direct) {
        // The hand-over's result is the delivery's: a record that could not
        // be queued again was not delivered.
        return RequeueIncomingMessage(conn, resetAfter, {}, deleteFileAfter, false, {});
    }

    const bool dedupe = s.C_Mail_SMTP_Other_Dedupe != 0;
    if (dedupe) {
        if (!conn.Dedupe)
            conn.Dedupe = new TDedupeObject();
        else
            conn.Dedupe->AddRef();
    }

    const std::string entryFile = conn.FileName.str();
    const std::string savedFile = deleteFileAfter ? std::string() : entryFile;
    const std::int32_t count = conn.RecipientCount;
    std::vector<char> served(static_cast<std::size_t>(count), 0);
    TOutgoing lists[olCount];
    std::string baseFile = entryFile;
    std::string spamFile, footerFile, spamFooterFile;
    bool spamFileTried = false, footerTried = false, spamFooterTried = false;
    const std::shared_ptr<const TSpamSettings> spam = SpamSettings();
    // A queue item's local recipients finished by an earlier run that did
    // not get to remove the item (a crash): each is served already.
    const std::string journal = conn.DeliveryJournal;
    std::vector<std::string> finished;
    if (!journal.empty()) finished = ReadDeliveryJournal(journal);
    const auto finishedBefore = [&finished](const std::string& address) {
        const auto it = std::find(finished.begin(), finished.end(), address);
        if (it == finished.end()) return false;
        finished.erase(it);
        return true;
    };

    try {
        // Sender statistics and the sender's copy.
        if (s.Config.C_Accounts_Global_Accounts_UserStat && conn.SenderIsLocal) {
            TUserStat stat{};
            stat.MessagesSent = 1;
            stat.BytesSent = static_cast<std::uint32_t>(std::max(conn.MessageSize, 0));
            const std::string who = ExtractAddress(
                sender.empty() ? conn.SenderAccountAddress.str() : std::string(sender), true);
            AddUserStatistics(who, conn.SenderAccount, stat);
            WriteUserAccess(conn.SenderAccount, atLastSent, who);
        }
        const TUserAccount& user = conn.SenderAccount.Variant.User;
        if (conn.SenderIsLocal && conn.SenderAccount.Kind == aaUser &&
            !conn.SenderAccount.Aliases.empty() && !user.CopyOutgoingTo.empty()) {
            const std::string copies = ExpandAccountVariablesHook().CallOr(
                user.CopyOutgoingTo.str(), conn, conn.SenderAccount, user.CopyOutgoingTo.str());
            SendMessageCopiesHook().CallIfSet(
                conn, conn.FileName.str(), copies, user.Protocols,
                (user.CopyFilterFlags & ucfFilterOutgoingCopies) != 0);
        }
    } catch (const std::exception& e) {
        LogDeliveryError("Local delivery of " + entryFile +
                         ": sender bookkeeping failed: " + e.what());
    } catch (...) {
        LogDeliveryError("Local delivery of " + entryFile + ": sender bookkeeping failed");
    }

    baseFile = conn.FileName.str();
    TTagsConfig tags;
    const bool headerFooter = s.Config.C_Mail_SMTP_HeaderFooter_Enable != 0;
    if (headerFooter) {
        try {
            LoadTagsFileHook().CallIfSet(conn, tags);
        } catch (...) {
            LogDeliveryError("Local delivery of " + entryFile + ": header texts not loaded");
        }
    }
    const bool first = applyTransforms && !conn.LocalDeliveryDone;
    conn.LocalDeliveryDone = true;

    for (std::int32_t i = 0; i < count; ++i) {
        conn.FileName = baseFile;
        try {
            if (IsRecipientTrash(conn, i)) {
                served[static_cast<std::size_t>(i)] = 1;
                continue;
            }
            const std::string address = GetRecipientAt(conn.Recipients, i);
            std::string mailbox, domain;
            SplitAddress(address, mailbox, domain, false);

            const bool noFooter = headerFooter && RoutedToOwnAddress(address);
            bool tagged = false;
            bool footer = false;
            const bool isSpam = IsRecipientSpam(conn, i);
            if (first && spam->AddSubject && isSpam) {
                if (!spamFileTried) {
                    spamFileTried = true;
                    spamFile = MakeSpamTaggedCopyHook().CallOr(std::string(), conn, baseFile);
                    if (spamFile == baseFile) spamFile.clear();
                }
                if (!spamFile.empty()) {
                    conn.FileName = spamFile;
                    tagged = true;
                }
            }
            if (first && !noFooter && headerFooter &&
                TagsApplyToRecipientHook().CallOr(false, conn, i, tags)) {
                // A copy is made once per source; a result equal to the
                // source is no copy (and must never be deleted as one).
                std::string* made = tagged ? &spamFooterFile : &footerFile;
                bool& tried = tagged ? spamFooterTried : footerTried;
                const std::string source = tagged ? spamFile : baseFile;
                if (!tried) {
                    tried = true;
                    *made = ApplyTagsHook().CallOr(std::string(), conn, tags, source);
                    if (*made == source) made->clear();
                }
                if (!made->empty()) {
                    conn.FileName = *made;
                    footer = true;
                }
            }

            const std::string before = conn.FileName.str();
            bool local = IsLocalDomain(domain, false);
            if (local && s.C_Mail_SMTP_Other_ExternalDelivery)
                local = !PassesListFileHook().CallOr(
                    true, conn, ConfigFolder() + "externalbypass.dat", address);
            if (local && finishedBefore(address)) {
                served[static_cast<std::size_t>(i)] = 1;
            } else if (local) {
                conn.RecipientIndex = static_cast<std::uint16_t>(i);
                TUserSetting account;
                const bool found = FindAccount(address, account);
                bool ok = true;
                if (found &&
                    !(account.Kind == aaUser && account.Variant.User.State == usDisabledReceive)) {
                    std::string key;
                    GetAccountClusterAddress(account, key);
                    if (dedupe && conn.Dedupe && conn.Dedupe->CheckKey(key)) {
                        // Delivered to this account already.
                    } else {
                        // The mailbox store notes its file for this recipient.
                        struct TServing {
                            TSMTPConnection& Conn;
                            ~TServing() { Conn.DeliveryJournalRecipient.clear(); }
                        } serving{conn};
                        if (!journal.empty()) conn.DeliveryJournalRecipient = address;
                        ok = DeliverToAccountHook().CallOr(false, conn, account, address, i);
                    }
                } else {
                    ok = DeliverToUnknownRecipientHook().CallOr(false, conn, mailbox, domain);
                }
                if (ok) {
                    served[static_cast<std::size_t>(i)] = 1;
                    // On disk before anything else happens to the message.
                    if (!journal.empty()) RecordFinishedRecipient(journal, address);
                } else {
                    result = false;
                }
                std::string notify;
                GetRecipientAttr(conn, i, saNotify, notify);
                if (!notify.empty() && LowerCase(notify).find("success") != std::string::npos)
                    SendDSNHook().CallIfSet(conn, dsntDelivered, address, std::string_view());
            } else if (isSpam && spam->OutgoingRules == osrReject) {
                served[static_cast<std::size_t>(i)] = 1;  // dropped by the setting
            } else if (dedupe && conn.Dedupe &&
                       conn.Dedupe->CheckKey(ExtractAddress(address, true))) {
                served[static_cast<std::size_t>(i)] = 1;  // queued for it already
            } else {
                std::string notify;
                GetRecipientAttr(conn, i, saNotify, notify);
                std::string entry = address;
                if (!notify.empty()) entry += " NOTIFY=" + UpperCase(notify);
                TOutgoing& list = lists[(tagged ? olSpam : olPlain) + (footer ? 1 : 0)];
                list.Entries += entry + ";";
                list.Indexes.push_back(i);
            }
            // A delivery that moved the file instead of copying it: the
            // file it came from takes the new name.
            if (conn.FileName.str() != before) {
                for (std::string* f : {&baseFile, &footerFile, &spamFile, &spamFooterFile})
                    if (*f == before) {
                        *f = conn.FileName.str();
                        break;
                    }
            }
        } catch (const std::exception& e) {
            result = false;
            LogDeliveryError("Local delivery of " + entryFile + " to recipient " +
                             std::to_string(i + 1) + " failed: " + e.what());
        } catch (...) {
            result = false;
            LogDeliveryError("Local delivery of " + entryFile + " to recipient " +
                             std::to_string(i + 1) + " failed");
        }
    }

    // The outgoing lists, each with its file.
    std::string* files[olCount] = {&baseFile, &footerFile, &spamFile, &spamFooterFile};
    for (int l = 0; l < olCount; ++l) {
        if (lists[l].Entries.empty()) continue;
        const std::string listFile = *files[l];
        conn.FileName = listFile;
        bool ok = false;
        try {
            ok = PutIntoOutgoingQueueHook().CallOr(false, conn, lists[l].Entries, sender, false);
        } catch (...) {
            ok = false;
        }
        if (conn.FileName.str() != listFile) {
            // The queue writer left the message under another name: every
            // file of this run that was that file follows it.
            for (std::string* f : files)
                if (*f == listFile) *f = conn.FileName.str();
        }
        if (ok) {
            for (const std::int32_t i : lists[l].Indexes) served[static_cast<std::size_t>(i)] = 1;
        } else {
            result = false;
            LogDeliveryError("Local delivery of " + entryFile +
                             ": the outgoing queue did not take " + lists[l].Entries);
        }
        conn.FileName = baseFile;
    }
    conn.FileName = baseFile;
    for (const std::string* f : {&spamFile, &spamFooterFile, &footerFile})
        if (!f->empty() && *f != baseFile && FileExists(*f)) RemoveFile(*f);

    // The sent-mail archive.
    if (s.Config.C_System_Tools_AutoArchive_Enable &&
        (s.Config.C_System_Tools_AutoArchive_Outgoing == ammBoth ||
         s.Config.C_System_Tools_AutoArchive_Outgoing == ammBothRoot) &&
        conn.SenderAccountLoaded &&
        (!IsMessageSpam(conn) || !s.Config.C_System_Tools_AutoArchive_DoNotSpam)) {
        std::string address;
        GetAccountAddress(conn.SenderAccount, address);
        try {
            ArchiveMessageHook().CallIfSet(conn.FileName.str(), true, address);
        } catch (...) {
            LogDeliveryError("Archive copy of " + conn.FileName.str() + " failed");
        }
    }

    if (result && deleteFileAfter) {
        DeleteMailFile(conn.FileName.str());
    } else {
        // Put back under the name it had at entry: a failed delivery keeps
        // the file for the caller's retry or refusal.
        const std::string back = result ? savedFile : entryFile;
        if (conn.FileName.str() != back) {
            if (MoveFile(conn.FileName.str(), back))
                conn.FileName = back;
            else
                LogDeliveryError("Message file " + conn.FileName.str() +
                                 " could not be moved back to " + back);
        }
    }
    if (dedupe && conn.Dedupe) TDedupeObject::Release(conn.Dedupe);
    if (!result) KeepUnserved(conn, served);
    if (resetAfter) ResetSMTPConnection(conn, false);
    return result;
}

// ---------------------------------------------------------------------------
// Small routines around delivery

bool CreateIncomingMessageFile(TSMTPConnection& conn, std::FILE*& f, bool keepName) {
    f = nullptr;
    if (!keepName || conn.FileName.empty()) {
        if (!conn.CheckpointID.empty())
            conn.FileName = GetServiceTempFolder() + EscapeTempFileName(conn.CheckpointID.str());
        else
            conn.FileName = GetUniqueTempFileName(".tmp", false);
    }
    const std::string name = conn.FileName.str();
    auto createNew = [&] {
        f = std::fopen(name.c_str(), "w+b");
        if (!f) {
            ForceDirectories(FolderOf(name));
            f = std::fopen(name.c_str(), "w+b");
        }
        return f != nullptr;
    };
    if ((!conn.CheckpointID.empty() && conn.CheckpointResume != 0) || keepName) {
        f = std::fopen(name.c_str(), "r+b");
        if (f) {
            std::fseek(f, 0, SEEK_END);
            return true;
        }
        if (!createNew()) return false;
    } else {
        // A new unique name is an empty file of ours already: it is opened
        // as it is rather than created and emptied a second time.
        if (conn.CheckpointID.empty()) f = std::fopen(name.c_str(), "r+b");
        if (!f && !createNew()) return false;
    }
    const std::string forPart =
        conn.RecipientCount == 1 ? GetRecipientAt(conn.Recipients, 0).substr(0, 127) : "";
    const std::string received = BuildReceivedHeader(conn.Socket, conn.Host.str(), forPart, &conn);
    if (std::fwrite(received.data(), 1, received.size(), f) != received.size()) {
        std::fclose(f);
        f = nullptr;
        return false;
    }
    return true;
}

std::int32_t GetFirstHeaderFieldLength(std::string_view fileName) {
    std::int32_t result = static_cast<std::int32_t>(GetFileSizeEx(fileName));
    std::FILE* f = std::fopen(std::string(fileName).c_str(), "rb");
    if (!f) return result;
    std::int64_t sum = 0;
    std::string line;
    bool firstLine = true;
    int c = 0;
    for (;;) {
        line.clear();
        bool any = false;
        while ((c = std::getc(f)) != EOF) {
            any = true;
            if (c == '\n') break;
            line += static_cast<char>(c);
        }
        if (!any) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        if (!firstLine && line[0] != '\t' && line[0] != ' ') break;
        sum += static_cast<std::int64_t>(line.size()) + 2;
        firstLine = false;
        if (c == EOF) break;
    }
    std::fclose(f);
    return static_cast<std::int32_t>(sum);
}

std::string GetEnvelopeOrHeaderValue(const TSMTPConnection& conn, std::string_view fieldName) {
    if (fieldName == "From: ") return conn.MailFrom.str();
    if (fieldName == "To: ") return GetRecipientAt(conn.Recipients, conn.RecipientIndex);
    return GetHeaderField(conn.FileName.str(), fieldName);
}

bool CheckAndAddListEntry(std::string_view name, std::string* list) {
    if (!list) return false;
    const std::string item = ';' + std::string(name) + ';';
    if (list->find(item) != std::string::npos) return true;
    *list += item;
    return false;
}

bool CheckMessageSizeLimit(const TUserSetting& account, std::uint32_t size,
                           std::string_view address, const TDomainConfig* domainConfig,
                           bool anyLimit) {
    std::int64_t limit = account.Variant.User.MaxMessageSize;
    if (limit == 0 && MailServer().Config.C_Accounts_Global_Domains_UseUserLimits) {
        if (domainConfig) {
            limit = domainConfig->D_UserMsg;
        } else {
            std::string domain(address);
            const std::size_t at = domain.find('@');
            if (at != std::string::npos) domain = GetAddressDomain(domain);
            TDomainConfig config{};
            if (GetDomainConfigByIndex(config, GetDomainIndex(domain, false)))
                limit = config.D_UserMsg;
        }
    }
    if (anyLimit) return limit == 0;
    return !(limit > 0 && limit * 1024 < static_cast<std::int64_t>(size));
}

}  // namespace corvane
