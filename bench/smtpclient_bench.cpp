// Outbound messages per second of the SMTP delivery client: a delivery
// thread works through a folder of 20 queued messages of 4 KB each to a
// relay, postfix's smtp-sink on loopback, over one connection (RSET
// between messages), with the SMTP log off; items_per_second is messages
// per second. The anchor in the same run is swaks sending the same message
// to the same smtp-sink, one process per message (a lower anchor: the cost
// of a process start is part of it). Both are skipped when smtp-sink or
// swaks is missing.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/MailServerRecord.h"
#include "core/SettingsUnit.h"
#include "mail/delivery/StoredMessage.h"
#include "mail/queue/RetrySchedule.h"
#include "smtp/client/SMTPClientThread.h"
#include "smtp/testing/SMTPTestSite.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

constexpr int kMessagesPerRound = 20;

std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string Body() {
    std::string body = "Subject: bench\r\n\r\n";
    while (body.size() < 4096)
        body += "The quick brown fox jumps over the lazy dog.\r\n.dotted\r\n";
    return body;
}

// The relay: smtp-sink on loopback, and the installation the thread runs in.
struct Sink {
    Sink() {
        if (::access("/usr/sbin/smtp-sink", X_OK) != 0) return;
        port = FreePort();
        std::vector<std::string> argv{"/usr/sbin/smtp-sink"};
        // smtp-sink refuses to run as root without a user to become.
        if (::geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
        argv.insert(argv.end(), {"127.0.0.1:" + std::to_string(port), "256"});
        process = std::make_unique<testing::PeerProcess>(argv);
        ::usleep(300000);
        site = std::make_unique<testing::SMTPTestSite>();
        ApplySettingsDefaults(false);
        testing::SMTPTestSite::Settings();
        TMailServer& s = MailServer();
        s.Config.C_System_Log_Services_SMTP = ltNo;
        s.Config.C_Mail_SMTP_General_DeliveryMode = 0;
        s.Config.C_Mail_SMTP_Delivery_UseTLSSSL = 0;
        s.Config.C_Mail_SMTP_General_RelayMailServer = "127.0.0.1:" + std::to_string(port);
    }
    std::uint16_t port = 0;
    std::unique_ptr<testing::PeerProcess> process;
    std::unique_ptr<testing::SMTPTestSite> site;
};

Sink& TheSink() {
    static Sink sink;
    return sink;
}

void BM_DeliveryClientToSmtpSink(benchmark::State& state) {
    Sink& sink = TheSink();
    if (!sink.site) {
        state.SkipWithError("smtp-sink is missing");
        return;
    }
    testing::TempDir folder;
    const std::string message =
        "From: <bench@example.com>\r\nTo: <rcpt@remote.test>\r\n" + StuffMessageText(Body());
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string first;
        for (int i = 0; i < kMessagesPerRound; ++i) {
            const std::string name = folder.File((std::string(1, 'm') += std::to_string(n++)) +=
                                                 (i == 0 ? ".tm$" : ".tmp"));
            std::ofstream(name, std::ios::binary) << message;
            if (i == 0) first = name;
        }
        state.ResumeTiming();
        TSMTPClientStart start;
        start.QueueItem = first;
        TSMTPClientThread thread(start);
        thread.RunSession();
        state.PauseTiming();
        // A message that was not taken would have gone to the retry folder.
        const bool retried = HasQueueFiles(RetryQueuePath());
        state.ResumeTiming();
        if (retried) {
            state.SkipWithError("smtp-sink did not take the messages");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessagesPerRound);
}
BENCHMARK(BM_DeliveryClientToSmtpSink)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnchorSwaksToSmtpSink(benchmark::State& state) {
    Sink& sink = TheSink();
    if (!sink.site || std::system("command -v swaks >/dev/null 2>&1") != 0) {
        state.SkipWithError("smtp-sink or swaks is missing");
        return;
    }
    testing::TempDir folder;
    const std::string data = folder.File("message.eml");
    std::ofstream(data, std::ios::binary) << Body() << "\r\n";
    const std::string command = "swaks --silent 2 --server 127.0.0.1:" + std::to_string(sink.port) +
                                " --from bench@example.com --to rcpt@remote.test --data @" + data +
                                " >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("swaks failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnchorSwaksToSmtpSink)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane
