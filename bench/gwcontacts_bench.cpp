// Contacts as vCard, each beside its anchor in the same run:
// - getvcard of a contact with 3 locations (2 phones and 2 e-mail
//   addresses each, repeated as a save stores them) and addvcard of the
//   same text replacing that contact (its locations and phones rebuilt),
// - against the selects of the contact's rows alone (the contact, its
//   locations and their phones) as result text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchGroupwareStore.h"
#include "core/MailServerRecord.h"
#include "groupware/database/GWConstants.h"
#include "groupware/database/GWDatabase.h"
#include "groupware/database/GWTextFormats.h"
#include "groupware/session/GWSessions.h"
#include "groupware/store/GWCallRoutines.h"
#include "store/testing/AccountTestFixtures.h"

namespace {

using namespace corvane;

const char kCard[] =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "N:Müller;Jörg;M.;Dr.;\r\n"
    "FN:Jörg Müller\r\n"
    "ORG:ACME;Research\r\n"
    "TITLE:Engineer\r\n"
    "NOTE:A contact with three locations, two phones and two addresses.\r\n"
    "BDAY:1970-05-17\r\n"
    "ADR;TYPE=HOME:;;Hauptstr. 1;Bonn;NRW;53111;Germany\r\n"
    "ADR;TYPE=WORK:;;Ring 9;Köln;;50667;Germany\r\n"
    "ADR;TYPE=POSTAL:;;Postfach 12;Bonn;;53001;Germany\r\n"
    "TEL;TYPE=WORK,VOICE:+49 228 1\r\n"
    "TEL;TYPE=CELL:+49 170 2\r\n"
    "EMAIL;TYPE=INTERNET:joerg@example.net\r\n"
    "EMAIL;TYPE=INTERNET:j.mueller@example.org\r\n"
    "URL:https://example.net/joerg\r\n"
    "END:VCARD\r\n";

struct ContactSite {
    testing::TestInstallation inst;
    std::string session;
    std::string group = "grp-bench";
    std::string contact;
    bool ok = false;

    ContactSite() {
        MailServer().C_GW_General_Disable = 0;
        ok = bench::MakeGroupwareStore(inst.Root());
        CreateGWSessionTable(0, 0);
        auto s = std::make_shared<TGWSessionObject>();
        s->SessionID = NewSessionKey();
        s->Email = "user@bench.test";
        s->OwnerID = "owner-user";
        TGroupSession entry;
        entry.EntrySessionID = s->SessionID;
        entry.GroupID = group;
        entry.GroupType = gtAll;
        SetGroupRights(entry.Rights, 0x800001FFu, true);
        s->GroupSessions.push_back(entry);
        session = s->SessionID;
        ok = AddGWSessionObject(s) && ok;
        contact = GWAddvCard(session, kCard, "", "");
        ok = ok && contact.size() == 12;
    }
};

ContactSite& Site() {
    static ContactSite* site = [] {
        auto* made = new ContactSite;
        static const std::string folder = made->inst.Root();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return made;
    }();
    return *site;
}

void BM_GetvCardThreeLocations(benchmark::State& state) {
    ContactSite& site = Site();
    if (!site.ok) {
        state.SkipWithError("the contact could not be stored");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = GWGetvCard(site.session, site.contact, "");
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    if (bytes == 0) state.SkipWithError("no vCard");
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel("getvcard: 3 locations x (2 phones, 2 e-mails)");
}
BENCHMARK(BM_GetvCardThreeLocations)->Unit(benchmark::kMicrosecond);

void BM_AddvCardThreeLocations(benchmark::State& state) {
    ContactSite& site = Site();
    if (!site.ok) {
        state.SkipWithError("the contact could not be stored");
        return;
    }
    for (auto _ : state) {
        const std::string id = GWAddvCard(site.session, kCard, site.contact, "");
        if (id != site.contact) {
            state.SkipWithError("the contact was not replaced");
            break;
        }
    }
    state.SetLabel("addvcard of the same text over the contact");
}
BENCHMARK(BM_AddvCardThreeLocations)->Unit(benchmark::kMicrosecond);

// The anchor: the rows of the same contact read by their selects alone.
void BM_ContactRowsSelectAnchor(benchmark::State& state) {
    ContactSite& site = Site();
    if (!site.ok) {
        state.SkipWithError("the contact could not be stored");
        return;
    }
    const std::string item = EscapeGWText(site.contact);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = GWSelectToText(FormatGWStatement("CONTACTINFO", {item, site.group}));
        std::string locations = GWSelectToText(FormatGWStatement("CONTACTLOCATIONS", {item, ""}));
        THeaderIndexList header;
        std::string rows = locations;
        ReadResultHeader(rows, header);
        std::size_t pos = 0;
        while (pos < rows.size()) {
            const std::size_t end = rows.find("\r\n", pos);
            const std::string row = rows.substr(pos, end - pos);
            text += GWSelectToText(FormatGWStatement(
                "CONTACTPHONES", {EscapeGWText(GetResultField(row, "lct_id", header))}));
            pos = end == std::string::npos ? rows.size() : end + 2;
        }
        bytes = text.size() + locations.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel("anchor: CONTACTINFO, CONTACTLOCATIONS and 3 x CONTACTPHONES selects");
}
BENCHMARK(BM_ContactRowsSelectAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
