/*
 * Decides whether a sender is listed as wanted or unwanted for an owner, and changes those lists.
 * Lookups find the owner of a recipient, read the matching row through FindRow and turn the first
 * character of its status into a verdict. Changes also begin with FindRow, since its answer
 * decides between updating a row, adding one and handing a pending challenge to the quarantine
 * functions. Before the table is touched, EnsureDatabaseLoaded must have succeeded. No state is
 * kept between calls, and the pipeline reaches the functions through the hooks set at the end.
 */
#include "mail/antispam/SenderLists.h"

#include <exception>
#include <memory>

#include "core/AccessGate.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/antispam/Quarantine.h"
#include "mail/antispam/SpamApplicability.h"
#include "mail/antispam/SpamPipeline.h"
#include "mail/antispam/SpamResultTexts.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/IncomingProcessing.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/senderauth/SRSAddress.h"
#include "net/pipe/PipeUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/DBRoutineTable.h"
#include "store/DomainUnit.h"

namespace corvane {
namespace {

void DebugLog(std::string_view text) {
    if (MailServer().C_System_Log_MailQueue) LogMailQueue(text);
}

// Connection and mode are copied together from one settings snapshot, so a table call never mixes
// the values of two configurations.
struct TListContext {
    std::string Connection;
    std::int32_t SeparateUsers = 1;
};

TListContext Context() {
    const std::shared_ptr<const TSpamSettings> s = SpamSettings();
    return {s->SpamChallengeConnection, s->SpamChallengeSeparateUsers};
}

// DBFindSender under the gate; an exception counts as nothing found.
bool FindRow(const TListContext& c, std::string_view sender, std::string_view owner,
             std::string& authorized, std::string& folder, std::string* foundOwner) {
    try {
        // Held only for this one table call. It is released before the caller goes on, so
        // StoreStatus and the quarantine functions aren't entered with the gate still held from
        // here.
        TDBAccessGuard gate;
        return DBRoutines().DBFindSender(c.Connection, sender, owner, c.SeparateUsers, authorized,
                                         folder, foundOwner) > 0;
    } catch (...) {
        // The output strings may hold anything at this point, so the callers here evaluate the
        // status only after a true answer.
        return false;
    }
}

// A found row gets Status, else a row of Status is added.
bool StoreStatus(const TListContext& c, bool found, std::string_view address,
                 std::string_view owner, std::string_view status, std::string_view folder,
                 std::string_view ip) {
    TDBAccessGuard gate;
    // An update passes neither folder nor ip; those two are written only with a new row.
    if (found)
        return DBRoutines().DBAuthorizeSender(c.Connection, address, owner, status,
                                              c.SeparateUsers);
    TSenderRow row;
    row.Email = std::string(address);
    row.Owner = std::string(owner);
    row.Authorized = std::string(status);
    row.Folder = std::string(folder);
    row.IP = std::string(ip);
    return DBRoutines().DBAddSender(c.Connection, row);
}

void LogListed(std::string_view status, std::string_view address, std::string_view owner) {
    const bool white = status == "1";
    LogSpamResult(nullptr, std::string(white ? "Whitelist" : "Blacklist") + ": recipient '" +
                               std::string(address) + "' owner '" + std::string(owner) + "' " +
                               (white ? "whitelisted" : "blacklisted"));
}

// Whether the groupware address books may be asked.
bool AddressBooksUsable(const TSpamSettings& s) {
    return s.SpamBypassGroupware && MailServer().C_GW_General_Disable != 1;
}

}  // namespace

TDBBWLResult LookupSenderLists(std::string_view senderKey, std::string& owner, std::string& folder,
                               bool& found, bool checkBlacklist, bool checkWhitelist) {
    // Set before the first return, so the caller can rely on it even when the database can't be
    // loaded.
    found = false;
    DebugLog("looking into BL-WL DB for " + std::string(senderKey) + "->" + owner);
    if (!EnsureDatabaseLoaded(false)) return bwlNone;
    std::string authorized;
    std::string foundOwner;
    found = FindRow(Context(), senderKey, owner, authorized, folder, &foundOwner);
    if (!found) return bwlNone;
    owner = foundOwner;
    // Only the first character counts, and an empty status matches no list. A row with "0" still
    // gives bwlNone when checkBlacklist is false, although found is then true.
    const char first = authorized.empty() ? '\0' : authorized[0];
    if (first == '1' && checkWhitelist) return bwlWHitelist;
    if ((first == '0' || first == '3' || first == '4') && checkBlacklist) return bwlBlacklist;
    return bwlNone;
}

TDBBWLResult LookupSenderListsForRecipient(TSMTPConnection& conn, std::int32_t index,
                                           bool checkBlacklist, bool checkWhitelist) {
    std::string owner;
    GetRecipientChallengeAddress(conn, index, owner);
    if (owner.empty()) return bwlNone;
    std::string folder;
    bool found = false;
    return LookupSenderLists(SpamSenderKey(conn), owner, folder, found, checkBlacklist,
                             checkWhitelist);
}

TDBBWLResult LookupSenderListsForMessage(TSMTPConnection& conn, bool checkBlacklist,
                                         bool checkWhitelist) {
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
        std::string owner;
        GetRecipientChallengeAddress(conn, i, owner);
        if (owner.empty()) continue;
        std::string folder;
        bool found = false;
        // The first recipient with an owner settles the answer, even if it is bwlNone. For
        // recipients without owner, alice and bob, only alice's lists are asked.
        return LookupSenderLists(SpamSenderKey(conn), owner, folder, found, checkBlacklist,
                                 checkWhitelist);
    }
    return bwlNone;
}

bool IsAddressBookSender(std::string_view owner, std::string_view sender, bool perUser) {
    if (sender.empty()) return false;
    DebugLog("Checking user in groupware " + std::string(owner) + "->" + std::string(sender));
    std::string reply;
    const bool called =
        PipeCallCalendar(reply, "IsAddressBookEmail", owner, sender, perUser ? "1" : "0");
    DebugLog("Checking user in groupware end");
    // Just "1" counts as a hit, apart from surrounding white space; a different reply means the
    // same as a failed call.
    return called && Trim(reply) == "1";
}

bool CheckGlobalAddressBook(TSMTPConnection& conn) {
    DebugLog("Check Of Global Groupware Addressbook begin");
    const std::shared_ptr<const TSpamSettings> s = SpamSettings();
    // The settings are tested first, so that no pipe call is made while the bypass is off or the
    // lists are kept per user. The empty owner selects the global book.
    const bool listed = AddressBooksUsable(*s) && s->SpamChallengeSeparateUsers == 0 &&
                        IsAddressBookSender("", SpamSenderKey(conn), false);
    DebugLog("Check Of Global Groupware Addressbook begin");
    return listed;
}

bool CheckRecipientAddressBook(TSMTPConnection& conn, std::int32_t index) {
    std::string owner;
    GetRecipientChallengeAddress(conn, index, owner);
    if (owner.empty()) return false;
    DebugLog("Check Of Groupware Addressbook begin ->" + owner);
    const std::shared_ptr<const TSpamSettings> s = SpamSettings();
    const bool listed =
        AddressBooksUsable(*s) &&
        IsAddressBookSender(owner, SpamSenderKey(conn), s->SpamChallengeSeparateUsers > 0);
    DebugLog("Check Of Groupware Addressbook End");
    return listed;
}

bool RecordTrainedSender(TSMTPConnection& conn, std::string_view status, bool force) {
    const std::shared_ptr<const TSpamSettings> s = SpamSettings();
    const TMailServer& m = MailServer();
    const std::string envelope = ExtractAddress(conn.MailFrom.str(), true);
    if (IsNoReplyAddressHook().CallOr(false, envelope)) return false;
    if (!(s->SpamAddOutgoing || force) || !m.C_AS_General_Enable) return false;

    // Only bit 0 of the mode matters. While it is clear, every sender is covered; when it is set,
    // the sender has to be supported individually. The anti-spam mode below works the same way,
    // and being covered by one of the two is enough.
    const bool quarantined = (m.C_AS_Challenge_ProcessingMode & 1) == 0 ||
                             IsQuarantineSupported(envelope, nullptr, true);
    const bool filtered =
        (m.C_AS_General_ProcessingMode & 1) == 0 || IsAntiSpamSupported(envelope, nullptr, true);
    if (!quarantined && !filtered) return false;

    // Encoded words are decoded before the address is taken out, because the display name in front
    // of it may be encoded. Without a usable From field the envelope sender is the owner.
    std::string owner =
        ExtractAddress(DecodeMimeWords(GetFileHeaderField(conn.FileName.str(), "From: ")), true);
    if (owner.empty()) owner = envelope;
    // Anyone can write an SRS address: only one this server signed names
    // the sender it stands for.
    if (IsSRSAddress(owner))
        owner = ExtractAddress(DecodeTrustedSRSSender(m.C_Mail_SMTP_Other_SPFSRSKey.view(), owner),
                               true);
    owner = LowerCase(owner);
    // Tested after the SRS decoding, so that the domain of the decoded sender is judged and not
    // that of the forwarding host.
    const std::string ownerDomain = GetAddressDomain(owner);
    if (ownerDomain.empty() || !IsLocalDomain(ownerDomain, false)) return false;
    TUserSetting account;
    // Mail sent under different aliases of an account is recorded under its main alias, so they
    // share one list. The domain stays the one used in the address.
    if (FindAccount(owner, account)) owner = LowerCase(MainAlias(account)) + "@" + ownerDomain;

    // Taken from the snapshot read at the start, so the whole walk keeps one configuration even if
    // the settings are reloaded meanwhile.
    const TListContext c{s->SpamChallengeConnection, s->SpamChallengeSeparateUsers};
    bool result = false;
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
        const std::string address =
            LowerCase(ExtractAddress(GetRecipientAt(conn.Recipients, i), true));
        if (address.empty()) continue;
        if (s->SpamChallengeLocalDomains == 0 && IsLocalDomain(GetAddressDomain(address), false))
            continue;
        if (!EnsureDatabaseLoaded(false)) continue;
        std::string authorized;
        std::string folder;
        bool found = FindRow(c, address, owner, authorized, folder, nullptr);
        // Ends the whole walk, not just this recipient: if the first of two is already listed with
        // the status, the second is neither looked up nor added.
        if (found && authorized == status) return true;
        if (found && authorized == "2") {
            AuthorizeChallenge(folder, "", true, false, false);
            // Authorising the challenge has already whitelisted the sender, so for "1" there is
            // nothing left to store.
            if (status == "1") return true;
            found = false;
        }
        result = StoreStatus(c, found, address, owner, status, "", conn.ClientIP.str());
        LogListed(status, address, owner);
    }
    return result;
}

bool SetSenderStatus(std::string_view owner, std::string_view sender, std::string_view status) {
    if (!EnsureDatabaseLoaded(false)) return false;
    const TListContext c = Context();
    const bool release = status == "5";
    std::string authorized;
    std::string folder;
    bool found = FindRow(c, sender, owner, authorized, folder, nullptr);
    if (found && !authorized.empty() && authorized[0] == '2') {
        // The quarantine function updates the rows itself, so nothing is stored here afterwards.
        if (status == "1" || release) return AuthorizeChallengeFolder(folder, release);
        if (status == "0") {
            // Calls itself once to remove the pending row and its folder; "4" enters neither
            // branch of this block, so it goes no deeper. Found must then be cleared, or
            // StoreStatus would try to update the row just deleted.
            SetSenderStatus(owner, sender, "4");
            found = false;
        }
    }
    // Only a pending challenge can be released. Without this return, "5" would be stored as a
    // status.
    if (release) return false;
    if (status != "4") {
        const bool result = StoreStatus(c, found, sender, owner, status, "", "");
        LogListed(status, sender, owner);
        return result;
    }
    if (!found) return false;
    bool result = false;
    {
        // The block ends the hold on the gate before the folder is deleted. The folder name comes
        // from the earlier FindRow, as it can't be looked up once the row is gone.
        TDBAccessGuard gate;
        result = DBRoutines().DBDeleteSender(c.Connection, owner, sender);
    }
    if (!folder.empty()) DeleteChallengeFolder(folder, owner);
    return result;
}

std::string ListSenders(std::string_view owner, std::string_view filter, std::int32_t count,
                        std::int32_t start) {
    if (!EnsureDatabaseLoaded(false)) return std::string();
    const TListContext c = Context();
    std::string buffer;
    std::string text;
    TDBAccessGuard gate;
    // The text is copied before the buffer is freed, and the gate is held until both are done. The
    // buffer is freed after a failed listing too.
    if (DBRoutines().DBListSenders(c.Connection, owner, filter, buffer, count, start))
        text = buffer;
    DBRoutines().DBFreeResultBuffer(buffer);
    return text;
}

bool IsSenderListed(std::string_view sender, std::string_view owner) {
    if (!EnsureDatabaseLoaded(false)) return false;
    std::string authorized;
    std::string folder;
    // Any status counts, also a pending challenge.
    return FindRow(Context(), sender, owner, authorized, folder, nullptr);
}

void InstallSenderListHooks() {
    LookupSenderListsForRecipientHook().Set(&LookupSenderListsForRecipient);
    LookupSenderListsForMessageHook().Set(&LookupSenderListsForMessage);
    CheckGlobalAddressBookHook().Set(&CheckGlobalAddressBook);
    CheckRecipientAddressBookHook().Set(&CheckRecipientAddressBook);
    // The lambda drops the bool result, so code that records through this hook doesn't learn
    // whether a row was written.
    RecordTrainedSenderHook().Set([](TSMTPConnection& conn, std::string_view status, bool force) {
        RecordTrainedSender(conn, status, force);
    });
}

}  // namespace corvane
