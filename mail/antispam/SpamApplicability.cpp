/*
 * Decides whether anti-spam filtering or the quarantine covers an address, and stores those
 * answers for the recipients of a message. Both public questions fill a TSupportRule from the
 * server record and hand it to IsSupported, which gathers a domain switch and an account switch
 * and lets the mode choose between them. PrepareSpamRecipients asks the same questions through the
 * hooks rather than directly, so whatever is installed there supplies the stored answers, and an
 * empty hook gives false.
 */
#include "mail/antispam/SpamApplicability.h"

#include <string>

#include "core/MailServerRecord.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/EnvelopeAddresses.h"
#include "mail/queue/RecipientAttributes.h"
#include "platform/mime/Addresses.h"
#include "platform/text/StringUnit.h"
#include "store/AccountRecord.h"
#include "store/AccountUnit.h"
#include "store/DomainUnit.h"
#include "store/GroupLists.h"
#include "store/LocalAddresses.h"

namespace corvane {

namespace {

// What tells the anti-spam test from the quarantine test.
struct TSupportRule {
    std::uint8_t Mode;              // the access mode byte of the settings record
    // Only a view: the string belongs to the function that builds the rule and has to outlive the
    // IsSupported call.
    std::string_view Group;         // its member list
    bool QuarantineSwitches;        // D_ChallengeResponse and the quarantine bits
    bool FollowUnknownForward;      // an unknown address takes its forward target's account
    bool GroupTestsAccountAddress;  // the member list is asked for alias@domain of the account
};

// Whether the account's own switch lets the service through (its deny bit
// is clear).
bool AccountAllows(const TUserSetting& account, bool quarantine) {
    // A user account keeps its deny bits in the ServiceFlags of its variant, the other kinds in
    // AccessFlags, and each place has its own bit constants.
    if (account.Kind == aaUser)
        return (account.Variant.User.ServiceFlags &
                (quarantine ? usfNoQuarantine : usfNoAntiSpam)) == 0;
    return (account.AccessFlags & (quarantine ? uafNoQuarantine : uafNoAntiSpam)) == 0;
}

bool IsSupported(const TSupportRule& rule, std::string_view address, const TUserSetting* account,
                 bool loadAccount) {
    // An even mode answers before settings, domain or account are read, so an address of an
    // unknown domain is served too.
    if ((rule.Mode & 1) == 0) return true;
    try {
        const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
        std::string mailbox;
        std::string domain;
        SplitAddress(address, mailbox, domain, false);
        domain = LowerCase(domain);

        TUserSetting found;
        bool haveAccount = account != nullptr;
        if (haveAccount) {
            // A record given by the caller wins over loadAccount, and no lookup is made.
            found = *account;
        } else if (loadAccount) {
            haveAccount = FindAccount(address, found);
        }

        TDomainConfig config;
        bool domainSwitch;
        if (LoadDomainConfig(domain, config)) {
            domainSwitch =
                rule.QuarantineSwitches ? config.D_ChallengeResponse != 0 : config.D_AntiSpam != 0;
        } else {
            domainSwitch = settings->OutgoingRules == osrStandard;
            // Keeps the forwarding step below from running on a domain record that was not loaded.
            config.D_UnknownUsersType = uutReject;
        }

        if (!haveAccount && rule.FollowUnknownForward && config.D_UnknownUsersType == uutForward) {
            const std::string target = Trim(config.D_UnknownForwardTo.str());
            if (!target.empty()) haveAccount = FindAccount(GetField(target, 0, ';'), found);
        }

        const bool accountSwitch = haveAccount ? AccountAllows(found, rule.QuarantineSwitches)
                                               : !settings->SpamBypassNonUsers;

        std::string member = ExtractAddress(address, true);
        if (haveAccount && rule.GroupTestsAccountAddress) member = MainAlias(found) + '@' + domain;

        // Bit 0 is masked off: mode 5 becomes 4, mode 9 becomes 8. Mode 7 becomes 6, which has no
        // case, and serves nobody.
        switch (rule.Mode & ~1) {
            case 0:
                // A test for equality, not for both being on: a domain that is off and an account
                // with its deny bit set give false == false, so the address is served.
                return domainSwitch == accountSwitch;
            case 2:
                return IsInMemberText(LowerCase(member), rule.Group);
            case 4:
                return domainSwitch;
            case 8:
                return accountSwitch;
            default:
                return false;
        }
    } catch (...) {
        return false;
    }
}

}  // namespace

bool IsAntiSpamSupported(std::string_view address, const TUserSetting* account, bool loadAccount) {
    const TMailServer& m = MailServer();
    const std::string group = m.C_AS_General_ProcessingGroup.str();
    return IsSupported({m.C_AS_General_ProcessingMode, group, false, true, true}, address, account,
                       loadAccount);
}

bool IsQuarantineSupported(std::string_view address, const TUserSetting* account,
                           bool loadAccount) {
    const TMailServer& m = MailServer();
    const std::string group = m.C_AS_Challenge_ProcessingGroup.str();
    return IsSupported({m.C_AS_Challenge_ProcessingMode, group, true, false, false}, address,
                       account, loadAccount);
}

bool IsMessageASSupported(const TSMTPConnection& conn, const TUserSetting* account,
                          bool anyRecipient, bool useCurrentAddress) {
    if (anyRecipient) {
        // A given account is used for every entry of the list; pass null to have each recipient's
        // own account looked up.
        for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
            if (IsAntiSpamSupported(GetRecipientAt(conn.Recipients, i), account, true)) return true;
        }
        return false;
    }
    const std::string address = useCurrentAddress
                                    ? conn.CurrentRecipient.str()
                                    : GetRecipientAt(conn.Recipients, conn.RecipientIndex);
    return IsAntiSpamSupported(address, account, true);
}

void PrepareSpamRecipients(TSMTPConnection& conn) {
    for (std::int32_t i = 0; i < conn.RecipientCount; ++i) {
        const std::string address = GetRecipientAt(conn.Recipients, i);
        std::string mailbox;
        std::string domain;
        SplitAddress(address, mailbox, domain, false);

        TUserSetting account;
        bool haveAccount = false;
        TLocalityLevel locality = loNotLocal;
        // An address without a domain stays loNotLocal and is not looked up.
        if (!domain.empty() && IsLocalDomain(domain, false)) {
            haveAccount = FindAccount(address, account);
            locality = haveAccount ? loLocalUser : loLocalDomain;
        }
        SetRecipientAttr(conn, i, saLocality, locality);
        const TUserSetting* given = haveAccount ? &account : nullptr;
        // Yes is stored as 2 and no as 1, and the readers of the attribute depend on this pair.
        SetRecipientAttr(conn, i, saQASupport,
                         IsQuarantineSupportedHook().CallOr(false, address, given, true) ? 2 : 1);
        SetRecipientAttr(conn, i, saASSupport,
                         IsAntiSpamSupportedHook().CallOr(false, address, given, true) ? 2 : 1);
        SetRecipientAttr(conn, i, saChallengeRecipient,
                         GetChallengeRecipientHook().CallOr(std::string(), address, given, true));
        SetRecipientAttr(conn, i, saMailboxPath,
                         GetAddressMailboxPathHook().CallOr(std::string(), address, given, true));
        // Marks the path as stored even when the hook gave an empty string.
        SetRecipientAttr(conn, i, saMailboxPathSet, 1);
    }
}

}  // namespace corvane
