// Mirroring a 5,000-contact address book into a private slapd on loopback
// (the first change of a user: the owner entry and one add per contact),
// beside ldapadd -f of the same entries into the same directory, so the
// mirror's cost shows as a ratio to the directory's own client. The
// contacts are read from an SQLite groupware store through the contact
// calls, as the service reads them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchGroupwareStore.h"
#include "groupware/convert/LDIFContacts.h"
#include "groupware/database/GWConfig.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/directory/LDAPContacts.h"
#include "groupware/session/GWSessions.h"
#include "groupware/versit/VersitUnit.h"
#include "net/ldap/LDAPBinding.h"
#include "store/testing/AccountTestFixtures.h"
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

// The groupware store of the owner with the 5,000 contacts (each with one
// location holding its address and phone), and the owner's session entry
// in the session table.
struct ContactStore {
    testing::TestInstallation inst;
    TGWSessionRef session = std::make_shared<TGWSessionObject>();
    bool ok = false;

    ContactStore() {
        ok = bench::MakeGroupwareStore(inst.Root());
        ok = GWExecSQL("BEGIN") && ok;
        for (int i = 0; i < kContacts && ok; ++i) {
            const TvCard card = ContactCard(i);
            const std::string id = ItemID(i);
            const auto text = [](const std::string& v) { return "'" + EscapeGWText(v) + "'"; };
            ok = GWExecSQL(
                     "INSERT INTO ContactItem (ITM_ID, ITMGRP_ID, ITMOWN_ID, ItmClass, "
                     "ItmClassifyAs, ItmSurname, ItmFirstName, ItmCompany) VALUES (" +
                     text(id) + ", 'bench-group', 'bench-owner', 'C', " + text(card.FormattedName) +
                     ", " + text(card.Name.LastName) + ", " + text(card.Name.FirstName) + ", " +
                     text(card.Organization.Organization) + ")") &&
                 GWExecSQL(
                     "INSERT INTO ContactLocation (LCT_ID, LCTITM_ID, LctType, LctEmail1) "
                     "VALUES (" +
                     text("l" + id) + ", " + text(id) + ", 'H', " + text(card.Emails[0].Address) +
                     ")") &&
                 GWExecSQL(
                     "INSERT INTO ContactPhone (PHN_ID, PHNLCT_ID, PhnType, PhnNumber) "
                     "VALUES (" +
                     text("p" + id) + ", " + text("l" + id) + ", 'E', " +
                     text(card.Phones[0].Number) + ")");
        }
        ok = GWExecSQL("COMMIT") && ok;
        CreateGWSessionTable(0, 0);
        session->SessionID = "bench";
        session->OwnerID = "bench-owner";
        TGroupSession& entry = session->GroupSessions.emplace_back();
        entry.EntrySessionID = kEntryID;
        entry.GroupID = "bench-group";
        entry.VirtualFolderID = "Bench Owner";
        SetGroupRights(entry.Rights, 0x800001FFu, true);
        ok = AddGWSessionObject(session) && ok;
    }
};

ContactStore& Store() {
    static ContactStore* store = [] {
        auto* made = new ContactStore;
        static const std::string folder = made->inst.Root();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return made;
    }();
    return *store;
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
    ContactStore& store = Store();
    if (!store.ok) {
        state.SkipWithError("the contacts could not be stored");
        return;
    }
    TGWConfig config = GWConfig();
    config.CalendarLDAPActive = true;
    config.CalendarLDAPHost = server.URL();  // ldap://: the anchor is plain too
    config.CalendarLDAPBase = "ou=people,dc=example,dc=com";
    config.CalendarLDAPUser = testing::kSlapdAdmin;
    config.CalendarLDAPPass = testing::kSlapdPassword;
    SetGWConfig(config);
    for (auto _ : state) {
        state.PauseTiming();
        server.Delete(kOwnerDN);
        state.ResumeTiming();
        if (!SyncContactsToLDAP(store.session.get(), 0, ItemID(0), lstAdd)) {
            state.SkipWithError("the mirror failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
    config.CalendarLDAPActive = false;
    SetGWConfig(config);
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
