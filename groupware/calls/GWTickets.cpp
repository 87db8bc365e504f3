#include "groupware/calls/GWTickets.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>

#include "core/AtomicFile.h"
#include "core/MailServerRecord.h"
#include "crypto/hash/SecretCompare.h"
#include "crypto/hash/StringDigests.h"
#include "groupware/database/GWConfig.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "net/pipe/PipeUnit.h"
#include "platform/codec/Base64.h"
#include "platform/codec/Zlibex.h"
#include "platform/mime/HtmlText.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/SecureRandom.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/Exception.h"
#include "platform/text/NumberUtils.h"
#include "store/AccountServices.h"

namespace corvane {

namespace {

constexpr std::size_t kTicketKeyBytes = 32;
constexpr std::string_view kKeyItem = "&key=";

std::int64_t UnixNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The URL-decoded value of Name in the "&"-joined Items.
std::string ItemValue(std::string_view name, std::string_view items) {
    return GetOrSetUrlParam(name, items, '&', false, {}, false);
}

}  // namespace

std::string TicketKeyFile() {
    if (GWCalendarPath().empty()) UpdateCalendarPath();
    return GWCalendarPath() + "ticket.key";
}

std::string TicketKey() {
    const std::string file = TicketKeyFile();
    if (!IsAbsolutePath(file)) throw Exception("The groupware folder is not known");
    std::string key = LoadFileToString(file);
    if (key.size() == kTicketKeyBytes) return key;
    // Made once: a second process waits for the lock and reads the key the
    // first one wrote.
    std::error_code ec;
    std::filesystem::create_directories(GWCalendarPath(), ec);
    std::optional<TInterProcessLock> lock;
    if (!LockFileForWriting(file, lock)) throw Exception("The ticket key cannot be made");
    key = LoadFileToString(file);
    if (key.size() == kTicketKeyBytes) return key;
    key = SecureRandomBytes(kTicketKeyBytes);
    if (!ReplaceSecretFileAtomic(file, key)) throw Exception("The ticket key cannot be written");
    return key;
}

std::string TicketSignature(std::string_view body) {
    const std::string key = TicketKey();
    const std::string name = MailServer().C_GW_SuperUser.str();
    const std::string text(body);
    const std::string h1 = GetSHA1Digest(text + key + name, true);
    const std::string h2 = GetSHA1Digest(key + h1, true);
    return GetSHA256Digest(h2 + text + name + GetSHA1Digest(key, true), true);
}

std::string GWCreateTicket(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        const std::int32_t index = call.FindEntry(arg1);
        if (index < 0) return {};
        const TGroupSession& entry = call->GroupSessions[index];
        // Never more than the creating entry holds, and never the owner bit.
        const std::uint32_t asked = FriendRightsToMask(
            static_cast<std::uint32_t>(StrToNum(ItemValue("rights", arg2), true)));
        const std::uint32_t rights = (asked & entry.Rights.Mask & ~1u) | 0x80000000u;
        std::int64_t expire = StrToNum64(ItemValue("expire", arg2));
        if (expire <= 0) expire = UnixNow() + kTicketDefaultLifetime;
        const std::string folder = entry.GroupType == gtFolder ? entry.FolderID : std::string();
        const std::string body =
            "group=" + URLEncode(entry.GroupID) + "&folder=" + URLEncode(folder) +
            "&rights=" + std::to_string(rights) + "&expire=" + std::to_string(expire) +
            "&id=" + URLEncode(ItemValue("id", arg2));
        const std::string text = body + std::string(kKeyItem) + URLEncode(TicketSignature(body));
        return Base64Encode(ZCompressStr(text));
    } catch (const std::exception&) {
        return {};
    }
}

std::string GWOpenTicket(const std::string& arg1, const std::string& arg2) {
    try {
        TGWSessionCall call(arg1);
        if (!call) return {};
        TGWSessionObject& s = *call;
        s.LastError = 2;
        // A damaged stream fails whole, its checksum included.
        const std::string text = ZDecompressStr(Base64Decode(arg2), true);
        const std::size_t at = text.rfind(kKeyItem);
        if (at == std::string::npos) return {};
        const std::string body = text.substr(0, at);
        const std::string key =
            URLDecode(std::string_view(text).substr(at + kKeyItem.size()), true);
        if (key.empty() || !SameSecret(key, TicketSignature(body))) return {};
        const std::int64_t expire = StrToNum64(ItemValue("expire", body));
        if (expire > 0 && expire < UnixNow()) return {};

        TGroupSession entry;
        entry.EntrySessionID = s.SessionID + "-" + NewSessionKey();
        entry.GroupType = gtFolder;
        entry.GroupID = ItemValue("group", body);
        entry.FolderID = ItemValue("folder", body);
        entry.GroupOwnerID = "anyone";
        entry.PublicGroup = false;
        entry.ParentIndex = -1;
        SetGroupRights(entry.Rights,
                       static_cast<std::uint32_t>(StrToNum(ItemValue("rights", body), true)),
                       false);
        s.GroupSessions.push_back(entry);
        s.LastError = 0;
        GWGetFolderInfo(entry.EntrySessionID, true);
        return entry.EntrySessionID;
    } catch (const std::exception&) {
        return {};
    }
}

bool GWDialSIPNumber(const std::string& arg1, const std::string& arg2, const std::string& arg3) {
    try {
        std::string email;
        {
            TGWSessionCall call(arg1);
            if (!call) return false;
            call->LastError = 2;
            if (call->Anonymous) return false;
            call->LastError = 3;
            email = call->Email;
        }
        // The session is not held while the SIP service sets the call up.
        std::string reply;
        if (!PipeCallIM(reply, "SIPReferCall", email, arg2, arg3, "")) return false;
        return StrToNum(reply) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace corvane
