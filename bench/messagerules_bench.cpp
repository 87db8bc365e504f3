// The message rules of one incoming message: the global filter.dat, the
// domain's filter.dat and the account's rule file, 100 rules each (pattern
// rules, header conditions, a few body conditions and a compound one),
// none matching, so that every rule of the three files is evaluated; the
// files stay in the OS cache between runs. Beside it, in the same run, the
// anchor: the plain read of the same three files line by line.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchMail.h"
#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/MailHooks.h"
#include "mail/queue/SMTPConnection.h"
#include "mail/rules/MessageRules.h"
#include "store/AccountRecord.h"
#include "store/AccountSave.h"
#include "store/CacheUnit.h"
#include "store/DomainUnit.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr int kRulesPerLevel = 100;

// A rule file of 100 rules that the bench message matches none of.
std::string RuleFile(const std::string& level) {
    std::string text = "1\r\n";
    for (int i = 0; i < kRulesPerLevel; ++i) {
        const std::string word = level + std::to_string(i);
        switch (i % 10) {
            case 0:
                text += "0(T=body " + word + "):B~" + word + "\r\n";
                break;
            case 1:
                text += "0(T=compound):S~" + word + "{(0)=&}H~Subject: " + word + "\r\n";
                break;
            case 2:
                text += "0:" + word + "@spam.test\r\n";
                break;
            case 3:
                text += "3:*." + word + ".test\r\n";
                break;
            default:
                text += "0(T=" + word + "):H~Subject: " + word + "\r\n";
                break;
        }
    }
    return text;
}

void WriteFile(const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(name).parent_path());
    std::ofstream(name, std::ios::binary) << bytes;
}

// The benchmark's installation with one account and the three rule files,
// removed afterwards.
class Installation : public bench::BenchDomainInstallation {
  public:
    Installation() {
        MailServer().Config.C_Mail_Filter_BW_Enable = 1;
        TUserSetting user;
        user.Kind = aaUser;
        user.Aliases = "u0";
        user.AntiSpamIndex = 1;
        std::int32_t no = -1;
        if (!SaveAccount("bench.test", user, no, "bench")) std::abort();
        files_[0] = Root() + "config/filter.dat";
        files_[1] = Root() + "config/bench.test/filter.dat";
        files_[2] = Root() + "config/antispam/00001.dat";
        WriteFile(files_[0], RuleFile("global"));
        WriteFile(files_[1], RuleFile("domain"));
        WriteFile(files_[2], RuleFile("account"));
        std::string message =
            "From: John <john@example.org>\r\nTo: u0@bench.test\r\nSubject: Report\r\n\r\n";
        while (message.size() < 10000)
            message += "A line of the message body, as any mail has many.\r\n";
        message_ = Root() + "message.tmp";
        WriteFile(message_, message);
    }
    const std::string& Message() const { return message_; }
    const std::string& File(int i) const { return files_[i]; }

  private:
    std::string message_;
    std::string files_[3];
};

Installation& Bench() {
    static Installation installation;
    return installation;
}

void BM_MessageRules(benchmark::State& state) {
    Installation& inst = Bench();
    for (auto _ : state) {
        TSMTPConnection conn;
        conn.FileName = inst.Message();
        conn.MailFrom = "<john@example.org>";
        conn.ClientIP = "192.0.2.7";
        LoadRecipientList(conn, "<u0@bench.test>");
        std::string title;
        if (ApplyMessageRules(conn, title) != 0) state.SkipWithError("a rule matched");
        benchmark::DoNotOptimize(title);
    }
    state.SetLabel("300 rules, 3 files, per message");
}
BENCHMARK(BM_MessageRules)->Unit(benchmark::kMicrosecond);

// The anchor: the three rule files read line by line, nothing evaluated.
void BM_ReadRuleFilesAnchor(benchmark::State& state) {
    Installation& inst = Bench();
    for (auto _ : state) {
        std::size_t lines = 0;
        for (int i = 0; i < 3; ++i) {
            std::ifstream in(inst.File(i), std::ios::binary);
            std::string line;
            while (std::getline(in, line)) ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetLabel("anchor: plain read of the same files");
}
BENCHMARK(BM_ReadRuleFilesAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
