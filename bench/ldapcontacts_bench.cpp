// Mirroring a 5,000-contact address book into a private slapd on loopback
// (the first change of a user: the owner entry and one add per contact),
// beside ldapadd -f of the same entries into the same directory, so the
// mirror's cost shows as a ratio to the directory's own client.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "groupware/convert/LDIFContacts.h"
#include "groupware/directory/LDAPContacts.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "groupware/store/GWConfig.h"
#include "groupware/versit/VersitUnit.h"
#include "net/ldap/LDAPBinding.h"
#include "testsupport/SlapdInstance.h"

namespace {

using namespace corvane;

constexpr int kContacts = 5000;
constexpr const char* kEntryID = "bench-entry";
constexpr const char* kOwnerDN = "cn=Bench Owner,ou=people,dc=example,dc=com";

std::string ItemID(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "%012x", i + 1);
    return id;
}

TvCard ContactCard(int i) {
    TvCard card;
    card.FormattedName = "Contact " + std::to_string(i) + ", Example";
    card.Name.LastName = "Example";
    card.Name.FirstName = "Contact " + std::to_string(i);
    card.Organization.Organization = "Example Ltd";
    card.Emails.push_back({veINTERNET, "contact" + std::to_string(i) + "@example.org", ""});
    TvCardPhone& phone = card.Phones.emplace_back();
    phone.Number = "+1 555 " + std::to_string(100000 + i);
    phone.Types[vpVOICE] = true;
    phone.Types[vpWORK] = true;
    return card;
}

const std::map<std::string, std::string>& Cards() {
    static const std::map<std::string, std::string> cards = [] {
        std::map<std::string, std::string> out;
        for (int i = 0; i < kContacts; ++i) out[ItemID(i)] = ContactCard(i).BuildText(true);
        return out;
    }();
    return cards;
}

std::string StoreStandIn(std::string_view routine, const std::vector<std::string>& args) {
    if (routine == "GWGetContactList") {
        std::string list = "ITM_ID\r\n";
        for (const auto& [id, card] : Cards()) list += id + "\r\n";
        return list;
    }
    if (routine == "GWGetvCard" && args.size() > 1) {
        const auto hit = Cards().find(args[1]);
        return hit == Cards().end() ? std::string() : hit->second;
    }
    return {};
}

// The same entries as one LDIF file for ldapadd: the owner entry, then each
// contact with the DN and attributes the mirror writes.
std::string AddressBookLDIF() {
    std::string ldif = "dn: " + std::string(kOwnerDN) +
                       "\nobjectClass: inetOrgPerson\ncn: Bench Owner\nsn: Bench Owner\n\n";
    for (int i = 0; i < kContacts; ++i) {
        const TvCard card = ContactCard(i);
        ldif += "dn: cn=" + EscapeLDAPDNValue(card.FormattedName) +
                "+mail=" + EscapeLDAPDNValue(card.Emails[0].Address) + "," + kOwnerDN +
                "\nobjectClass: inetOrgPerson\nuid: " + ItemID(i) + "\n" + VCardToLDIF(card) + "\n";
    }
    return ldif;
}

testing::SlapdInstance& Directory() {
    static testing::SlapdInstance server;
    return server;
}

void BM_MirrorAddressBook(benchmark::State& state) {
    testing::SlapdInstance& server = Directory();
    if (!server.Running() || !LoadLDAPLibrary()) {
        state.SkipWithError("slapd or the LDAP library is missing");
        return;
    }
    SetGWPendingStandIn(&StoreStandIn);
    TGWConfig config;
    config.CalendarLDAPActive = true;
    config.CalendarLDAPHost = server.URL();  // ldap://: the anchor is plain too
    config.CalendarLDAPBase = "ou=people,dc=example,dc=com";
    config.CalendarLDAPUser = testing::kSlapdAdmin;
    config.CalendarLDAPPass = testing::kSlapdPassword;
    SetGWConfig(config);
    TGWSessionObject session;
    TGroupSession& entry = session.GroupSessions.emplace_back();
    entry.EntrySessionID = kEntryID;
    entry.VirtualFolderID = "Bench Owner";
    Cards();
    for (auto _ : state) {
        state.PauseTiming();
        server.Delete(kOwnerDN);
        state.ResumeTiming();
        if (!SyncContactsToLDAP(&session, 0, ItemID(0), lstAdd)) {
            state.SkipWithError("the mirror failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
    SetGWPendingStandIn(nullptr);
    ResetGWConfig();
}
BENCHMARK(BM_MirrorAddressBook)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The anchor: ldapadd -f of the same 5,001 entries.
void BM_LdapaddAnchor(benchmark::State& state) {
    testing::SlapdInstance& server = Directory();
    if (!server.Running()) {
        state.SkipWithError("slapd is missing");
        return;
    }
    const std::string ldif = AddressBookLDIF();
    for (auto _ : state) {
        state.PauseTiming();
        server.Delete(kOwnerDN);
        state.ResumeTiming();
        if (server.Add(ldif).exitCode != 0) {
            state.SkipWithError("ldapadd failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_LdapaddAnchor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
