// Helpers of the account store's tests: account records of each kind and
// domains with their records in a throw-away installation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/MailServerRecord.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/testing/StoreTestSupport.h"

namespace corvane::testing {

// A user account with the aliases, mailbox name and password given.
inline TUserSetting MakeUser(const std::string& aliases, const std::string& mailbox = "",
                             const std::string& password = "") {
    TUserSetting s;
    s.Kind = aaUser;
    s.Aliases = aliases;
    s.Variant.User.Mailbox = mailbox;
    s.Variant.User.Password = password;
    return s;
}

// An account of Kind with the aliases given and nothing else set.
inline TUserSetting MakeAccount(TAliasAttribute kind, const std::string& aliases) {
    TUserSetting s;
    s.Kind = kind;
    s.Aliases = aliases;
    return s;
}

// One record of every kind, in this order: a user, a mailing list, a list
// server, a group, an executable, a notification, a static route and a
// catalog, each with a distinctive value in every field of its kind (the
// record layout tests check these values at their byte offsets).
inline std::vector<TUserSetting> EveryKindRecords() {
    std::vector<TUserSetting> records;

    TUserSetting user = MakeUser("john;j.smith", "jsmith", "Secret1");
    user.NameComment = "John Smith;Sales";
    user.AntiSpamIndex = 7;
    user.AccessFlags = uafAVScan | uafNoSMS;
    TUserAccount& u = user.Variant.User;
    u.State = usTarpit;
    u.ExpiryOn = 1;
    u.ExpiryDate = 46000.25;
    u.AddEnvelopeTo = 1;
    u.ExpiryNotice = 1;
    u.NoticeAndInactivity = (30u << 16) | 5u;
    u.AuthMode = amAD;
    u.Protocols = atIMAP;
    u.IMAPMailbox = "imap-settings";
    u.ClientFlags = ucfNoDesktop;
    u.MaxMessageSize = 20480;
    u.SpamAdmin = 1;
    u.NoMailingLists = 1;
    u.SpamFolder = sfmFolder;
    u.QuarantineReports = rmAll;
    u.ETRN = 1;
    u.DeleteWhenExpired = 1;
    u.NullAccount = 1;
    u.AuthModeValue = "ldap.example;cn=john";
    user.SetSendLimit(0x12345);
    u.DomainAdmin = 1;
    u.CopyFilterFlags = ucfFilterIncomingCopies | ucfFilterOutgoingCopies;
    u.SendVolumeLimit = 300;
    u.MailboxPath = "example.com/john/";
    u.AlternateEmail = "john@elsewhere.example";
    u.Admin = 1;
    u.MailboxLimitOn = 1;
    u.MailboxLimit = 102400;
    u.RespondOnlyIfToMe = 1;
    u.Responder = static_cast<std::uint8_t>(rOnce | (7 << 2));
    u.ServiceFlags = usfLocalDomainOnly | usfNoIM;
    u.UseRemoteAddress = 1;
    u.ForwardTo = "boss@example.com";
    u.ResponderFile = "away.txt;09:00-17:00";
    u.ReplyFrom = "noreply@example.com";
    u.CopyIncomingTo = "in@example.com";
    u.CopyOutgoingTo = "out@example.com";
    u.NotificationFile = "notify.txt";
    u.DeleteOlder = 1;
    u.DeleteOlderDays = 90;
    u.ForwardOlder = 1;
    u.ForwardOlderDays = 30;
    u.ForwardOlderTo = "archive@example.com";
    u.RemoteAddress = "john@remote.example";
    records.push_back(user);

    for (TAliasAttribute kind : {aaMailingList, aaListServer, aaGroup}) {
        TUserSetting list = MakeAccount(kind, kind == aaGroup ? "team" : "news");
        list.NameComment = "News;list of news";
        TMailingListAccount& l = list.Variant.List;
        l.OwnerAddress = "owner@example.com";
        l.CopyToOwner = 1;
        l.Digest = 2;
        l.ListFile = "example.com/news.txt;allow.txt";
        l.ListServer = 1;
        l.SendToSender = 1;
        l.JoinLeaveFiles = "join.txt;leave.txt";
        l.SendAllLists = alODBC;
        l.HeaderFile = "header.txt";
        l.FooterFile = "footer.txt";
        l.ClientModerated = 1;
        l.ModeratedPassword = "modpass";
        l.DenyEXPN = 1;
        l.MaxListOn = 1;
        l.MaxListSize = 4096;
        l.SetValue = mhsBoth;
        l.HeaderValue = "from@example.com|reply@example.com";
        l.HelpFile = "help.txt";
        l.MembersOnly = 1;
        l.SetSender = mhsOn;
        l.ValueMode = mhvReplyTo;
        l.SubjectAndHeaders = "[news]";
        l.JoinRight = l.LeaveRight = l.ListsRight = l.WhichRight = l.ReviewRight = l.ListSubject =
            1;
        l.ListSender = lsOwner;
        l.SeparateTo = 1;
        l.ServerModerated = 1;
        l.NotifyFlags = mnfNotifyJoin | mnfNotifyLeave;
        l.RemoveDead = 1;
        l.DefaultRights = mdrReceive | mdrPost;
        l.ListBatch = 120;
        l.ListFlags = mlfPersonalized | mlfLDAPSync;
        l.GroupFlags = mgfGroupwareShared | mgfGroupwareMembers;
        l.GroupwareDefaultRights = 'W';
        l.MaxMembers = 5000;
        records.push_back(list);
    }

    TUserSetting exec = MakeAccount(aaExecutable, "run");
    exec.Variant.Executable.Application = "/usr/bin/handler";
    exec.Variant.Executable.Parameters = "-x %s";
    exec.Variant.Executable.ExecForwardCopy = "copy@example.com";
    exec.Variant.Executable.ExecType = etURL;
    exec.Variant.Executable.ExecPass = "urlpass";
    records.push_back(exec);

    TUserSetting note = MakeAccount(aaNotification, "alert");
    TNotificationAccount& n = note.Variant.Notification;
    n.NotifyTo = "ops@example.com";
    n.IntoSubject = 1;
    n.Size = 128;
    n.SendTo = n.SendFrom = n.SendSubject = n.SendBody = n.SendDateTime = 1;
    n.FilterType = 2;
    n.Send = 1;
    n.Kept787 = 0x11;
    n.Kept788 = 0x22;
    n.KeptText789 = "kept";
    n.ForwardCopy = "fwd@example.com";
    n.Kept1301 = 1;
    n.Sender = lsSender;
    n.Count = 3;
    n.FilterFile = "filter.dat";
    n.Subject = "Alert";
    n.Body = "Body text";
    n.File = "file.txt";
    n.From = "monitor@example.com";
    n.IMNotification = 1;
    records.push_back(note);

    TUserSetting route = MakeAccount(aaStaticRoute, "route");
    TStaticRouteAccount& r = route.Variant.Route;
    r.Activity = sraForwardHost;
    r.ActivityValue = "relay.example.net";
    r.FilterFile = "route-filter.dat";
    r.ExternalFilter = rfExternal;
    r.ExternalFilterFile = "ext.dat";
    r.ExternalDomain = 1;
    r.SaveTo = "save@example.com";
    r.ExternalFilterType = eftURL;
    records.push_back(route);

    TUserSetting catalog = MakeAccount(aaCatalog, "catalog");
    TCatalogAccount& c = catalog.Variant.Catalog;
    c.CatalogFile = "catalog.txt";
    c.CatalogSender = lsOwner;
    c.CatalogGet = c.CatalogDir = c.CatalogSubject = c.CatalogSendTo = 1;
    c.CatalogPass = "catpass";
    records.push_back(catalog);
    return records;
}

// A domain record of Type with everything else zero.
inline TDomainConfig MakeDomainConfig(TDomainType type = dtStandard) {
    TDomainConfig c;
    std::memset(static_cast<void*>(&c), 0, sizeof c);
    c.D_Type = type;
    return c;
}

// Adds Name to the domain list and saves Config as its record.
inline void AddDomainWithConfig(const TestInstallation& inst, const std::string& name,
                                const TDomainConfig& config) {
    inst.AddDomains({name.c_str()});
    SaveDomainConfig(config, FindDomainIndex(name, true), true, "");
}

// Writes Records as the domain's users.cfg.
inline void WriteAccounts(const std::string& domain, const std::vector<TUserSetting>& records) {
    WriteAccountFile(domain, records);
}

// The bytes of a record.
inline std::string RecordBytes(const TUserSetting& s) {
    return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

// What is wrong with After, users.cfg once the records Numbers of Before
// are removed in any order of the rest: every other record of Before must
// be there exactly once as stored, and one below the new end that was
// not removed at its old place. '' when nothing is.
inline std::string CheckKeptRecords(const std::string& before,
                                    const std::vector<std::int32_t>& numbers,
                                    const std::string& after) {
    constexpr std::size_t kSize = sizeof(TUserSetting);
    const auto count = static_cast<std::int32_t>(before.size() / kSize);
    const auto end = count - static_cast<std::int32_t>(numbers.size());
    if (after.size() != static_cast<std::size_t>(end) * kSize)
        return "the file has " + std::to_string(after.size()) + " bytes, not " +
               std::to_string(static_cast<std::size_t>(end) * kSize);
    const auto record = [&](const std::string& bytes, std::int32_t n) {
        return bytes.substr(static_cast<std::size_t>(n) * kSize, kSize);
    };
    std::vector<std::string> kept;
    for (std::int32_t r = 0; r < count; ++r) {
        if (std::find(numbers.begin(), numbers.end(), r) != numbers.end()) continue;
        kept.push_back(record(before, r));
        if (r < end && record(after, r) != kept.back())
            return "record " + std::to_string(r) + " was not removed but moved";
    }
    std::vector<std::string> left;
    for (std::int32_t r = 0; r < end; ++r) left.push_back(record(after, r));
    std::sort(kept.begin(), kept.end());
    std::sort(left.begin(), left.end());
    if (kept != left) return "the records left are not the records kept, each once";
    return {};
}

}  // namespace corvane::testing
