// The fan-out of one mailing-list message to 10,000 remote members: the
// list thread from StartListDelivery to the last outgoing queue file, in
// batches of 100 and, with SeparateTo, one rewritten message per member.
// Beside them, in the same run, their anchor: the plain file work of the
// same number of hand-overs (one copy of the message per hand-over).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/BenchMail.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/MailHooks.h"
#include "mail/lists/ListThread.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/os/WholeFile.h"
#include "store/AccountRecord.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr int kMembers = 10000;

std::string MessageText() {
    std::string text =
        "From: John <john@example.org>\r\nTo: list@example.com\r\nSubject: News\r\n\r\n";
    while (text.size() < 4000) text += "A line of the message body, as any mail has many.\r\n";
    return text;
}

// The benchmark installation with the mail layer's hooks, a host name and
// the member file of the list.
class Installation : public bench::BenchMailInstallation {
  public:
    Installation() {
        MailSettings("mail.example.com");
        MailServer().C_Mail_SMTP_Delivery_MDAInternal = 0;
        std::string members;
        for (int i = 0; i < kMembers; ++i)
            members += "member" + std::to_string(i) + "@d" + std::to_string(i % 10) + ".test\r\n";
        SaveStringToFile(members, Root() + "members.txt");
        Clear();
    }
    void Clear() const {
        std::error_code ec;
        fs::remove_all(OutgoingQueuePath(), ec);
        fs::create_directories(OutgoingQueuePath(), ec);
    }
    TUserSetting List(bool separateTo) const {
        TUserSetting list;
        list.Kind = aaMailingList;
        list.Aliases = "list";
        list.Variant.List.SendAllLists = alListFile;
        list.Variant.List.ListFile = Root() + "members.txt";
        list.Variant.List.SeparateTo = separateTo;
        return list;
    }
};

Installation& Inst() {
    static Installation inst;
    return inst;
}

void BM_ListFanOut(benchmark::State& state) {
    const bool separateTo = state.range(0) != 0;
    const TUserSetting list = Inst().List(separateTo);
    const std::string text = MessageText();
    for (auto _ : state) {
        state.PauseTiming();
        Inst().Clear();
        const std::string file = Inst().Root() + "in.eml";
        SaveStringToFile(text, file);
        TSMTPConnection conn;
        conn.FileName = file;
        conn.MailFrom = "<john@example.org>";
        conn.MessageSize = static_cast<std::int32_t>(text.size());
        state.ResumeTiming();
        StartListDelivery(conn, list, "example.com");
        WaitForListThreads();
    }
    state.counters["members"] = kMembers;
    state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_ListFanOut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: one plain copy of the message per hand-over (100 batches, or one
// per member with SeparateTo).
void BM_ListFanOutAnchor(benchmark::State& state) {
    const int copies = state.range(0) != 0 ? kMembers : kMembers / 100;
    const std::string source = Inst().Root() + "anchor.eml";
    SaveStringToFile(MessageText(), source);
    for (auto _ : state) {
        for (int i = 0; i < copies; ++i) {
            const std::string copy = Inst().Root() + "anchor" + std::to_string(i) + ".tmp";
            std::error_code ec;
            fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
            fs::remove(copy, ec);
        }
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_ListFanOutAnchor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
