// Local delivery into mailboxes: deliveries per second of a 10 KB and a
// 1 MB message to 1 and to 100 local accounts of one domain, in the POP3
// layout (the stored form copied as it is) and the IMAP layout (copied in
// 64 KiB blocks with the dot-stuffing removed, flagsext.dat touched). The
// whole road runs: the recipient loop of local delivery, the account
// lookup, the dispatch by kind, the mailbox delivery and the store. Beside
// them, in the same run, the anchor: the same bytes copied as cp copies
// them (open, read, write, close) into as many new files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchMail.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/MailHooks.h"
#include "mail/delivery/LocalDelivery.h"
#include "mail/queue/SMTPConnection.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/CacheUnit.h"
#include "store/DomainUnit.h"
#include "testsupport/TestFiles.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr int kAccounts = 100;

// A message of about Size bytes in the stored form, with a few stuffed
// dot lines.
std::string MessageText(std::size_t size) {
    std::string text =
        "Received: from helo.example.org ([192.0.2.7])\r\n"
        "        by mail.bench.test (Corvane) with ESMTP id MIK89007\r\n"
        "From: John <john@example.org>\r\nTo: many@bench.test\r\nSubject: Report\r\n\r\n";
    for (int line = 0; text.size() < size; ++line)
        text += line % 50 == 0 ? "..a line that began with a dot\r\n"
                               : "A line of the message body, as any mail has many.\r\n";
    return text;
}

// The benchmark's installation with one domain of 100 accounts in the
// layout asked for, removed afterwards.
class Installation : public bench::BenchDomainInstallation {
  public:
    explicit Installation(TAccountType layout) {
        TMailServer& s = MailServer();
        s.C_Mail_SMTP_General_HostName = "mail.bench.test";
        s.C_Mail_SMTP_Delivery_MDAInternal = 0;
        s.Config.C_Accounts_Global_Accounts_UserStat = 0;
        s.Config.C_System_Tools_AutoArchive_Enable = 0;
        for (int i = 0; i < kAccounts; ++i) {
            TUserSetting user;
            user.Kind = aaUser;
            user.Aliases = 'u' + std::to_string(i);
            user.Variant.User.Protocols = layout;
            std::int32_t no = -1;
            if (!SaveAccount("bench.test", user, no, "bench")) std::abort();
            recipients_ += std::string("<u") += std::to_string(i) += "@bench.test>;";
        }
    }

    // The first Count recipients, each in angle brackets and followed by ';'.
    std::string Recipients(int count) const {
        std::size_t end = 0;
        for (int i = 0; i < count; ++i) end = recipients_.find(';', end) + 1;
        return recipients_.substr(0, end);
    }
    // Removes the delivered messages (the folders stay).
    void ClearMailboxes() const {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(Root() + "mail/bench.test/", ec)) {
            const std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".tmp" || ext == ".imap")) fs::remove(e.path(), ec);
        }
    }

  private:
    std::string recipients_;
};

// Arguments: recipients, message size in bytes, layout (0 POP3, 2 IMAP).
void BM_LocalDelivery(benchmark::State& state) {
    const int recipients = static_cast<int>(state.range(0));
    const std::string text = MessageText(static_cast<std::size_t>(state.range(1)));
    Installation inst(static_cast<TAccountType>(state.range(2)));
    const std::string file = inst.Root() + "message.tmp";
    const std::string list = inst.Recipients(recipients);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++round % 20 == 0) inst.ClearMailboxes();
        testing::WriteRaw(file, text);
        TSMTPConnection conn;
        conn.FileName = file;
        conn.MailFrom = "<john@example.org>";
        conn.MessageID = "MIK89007";
        conn.MessageSize = static_cast<std::int32_t>(text.size());
        conn.State = TSMTPState::stDataDone;
        LoadRecipientList(conn, list);
        state.ResumeTiming();
        if (!DeliverLocal(conn, true, true, "", true, false)) state.SkipWithError("not delivered");
    }
    state.SetItemsProcessed(state.iterations() * recipients);
    state.SetBytesProcessed(state.iterations() * recipients *
                            static_cast<std::int64_t>(text.size()));
}

// Anchor: the same bytes copied as cp copies them, into as many new files
// (64 KiB reads and writes), and the source deleted as delivery does.
void BM_LocalDelivery_Anchor_cp(benchmark::State& state) {
    const int copies = static_cast<int>(state.range(0));
    const std::string text = MessageText(static_cast<std::size_t>(state.range(1)));
    std::string tmpl = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    const std::string root = tmpl + "/";
    const std::string file = root + "message.tmp";
    std::vector<char> buffer(65536);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++round % 20 == 0) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(root, ec)) fs::remove(e.path(), ec);
        }
        testing::WriteRaw(file, text);
        state.ResumeTiming();
        for (int i = 0; i < copies; ++i) {
            FILE* in = std::fopen(file.c_str(), "rb");
            const std::string target =
                root + std::to_string(round) + "-" + std::to_string(i) + ".eml";
            FILE* out = std::fopen(target.c_str(), "wb");
            if (in && out)
                for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
                    std::fwrite(buffer.data(), 1, n, out);
            if (in) std::fclose(in);
            if (out) std::fclose(out);
        }
        std::remove(file.c_str());
    }
    state.SetItemsProcessed(state.iterations() * copies);
    state.SetBytesProcessed(state.iterations() * copies * static_cast<std::int64_t>(text.size()));
    std::error_code ec;
    fs::remove_all(root, ec);
}

void DeliveryArgs(benchmark::internal::Benchmark* b) {
    for (const int layout : {0, 2})
        for (const int size : {10 * 1024, 1024 * 1024})
            for (const int recipients : {1, 100}) b->Args({recipients, size, layout});
    b->ArgNames({"recipients", "bytes", "layout"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
void AnchorArgs(benchmark::internal::Benchmark* b) {
    for (const int size : {10 * 1024, 1024 * 1024})
        for (const int recipients : {1, 100}) b->Args({recipients, size});
    b->ArgNames({"copies", "bytes"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_LocalDelivery)->Apply(DeliveryArgs);
BENCHMARK(BM_LocalDelivery_Anchor_cp)->Apply(AnchorArgs);

}  // namespace
