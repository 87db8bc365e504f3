// Header and footer insertion on a 10 MB message (a short text part and a
// base64 attachment of 10 MB, as a list message with a document carries),
// and beside it, in the same run, its anchor: a plain copy of the same file
// (read and write in 64 KB blocks), which any rewrite of a message file
// must at least do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "core/SettingsUnit.h"
#include "mail/messages/MessageTransforms.h"
#include "mail/queue/SMTPConnection.h"
#include "platform/codec/Base64.h"
#include "platform/os/FileFolderUtils.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// Owns the temporary directory both benchmarks work in. The constructor writes the header text,
// the footer text and the message there, and the destructor deletes the whole tree.
class MessageFolder {
  public:
    MessageFolder() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string. If it fails, root_ stays empty and the destructor removes nothing.
        std::string tmpl = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) root_ = tmpl + "/";
        MailServer().C_Mail_SMTP_General_HostName = "mail.example.com";
        ApplySettingsDefaults(false);
        // The current paths are read first and written back with one field changed, so the other
        // folders keep their values.
        TServerPaths paths = GetServerPaths();
        paths.ConfigFolder = root_;
        SetServerPaths(paths);
        Write(root_ + "head.txt", "List notice for %%from_alias%%\r\n");
        Write(root_ + "foot.txt", "--\r\nTo leave the list, write to the owner.\r\n");
        // 7.5 MiB is 7,864,320 bytes. Base64 turns every 3 bytes into 4 characters, which gives
        // 10,485,760 characters, or 10 MiB before line breaks.
        std::string data(7 * 1024 * 1024 + 512 * 1024, '\0');
        // Each byte depends on its index alone, so every run encodes the same attachment. Index 1
        // gives 2654435761 >> 13 = 324027, whose low byte is 187.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 2654435761u) >> 13);
        std::string message =
            "From: John <john@example.org>\r\nTo: list@example.com\r\nSubject: Report\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
            "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
        for (int i = 0; i < 40; ++i) message += "A line of the message text, as any mail has.\r\n";
        message +=
            "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
            "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n";
        message += Base64EncodeLines(data);
        message += "--b1--\r\n";
        message_ = root_ + "message.tmp";
        Write(message_, message);
        size_ = static_cast<std::int64_t>(message.size());
    }
    ~MessageFolder() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    const std::string& Root() const { return root_; }
    const std::string& Message() const { return message_; }
    std::int64_t Size() const { return size_; }

  private:
    // write may take fewer bytes than asked, so the loop resumes at done until the text is out or
    // a call returns no progress.
    static void Write(const std::string& name, const std::string& text) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    // Ends in a slash once set, because file names are appended to it directly.
    std::string root_;
    std::string message_;
    std::int64_t size_ = 0;
};

// Built on the first call and shared afterwards. Both benchmarks call it ahead of their loops,
// which keeps the setup out of the measured time.
MessageFolder& Folder() {
    static MessageFolder folder;
    return folder;
}

void BM_AddMessageHeaderFooter10MB(benchmark::State& state) {
    MessageFolder& folder = Folder();
    TSMTPConnection conn;
    conn.FileName = folder.Message();
    conn.MailFrom = "<john@example.org>";
    for (auto _ : state) {
        std::string result;
        AddMessageHeaderFooter(folder.Message(), folder.Root() + "head.txt",
                               folder.Root() + "foot.txt", &conn, false, result);
        // Deleting the output is not part of the measured work. The path is compared first because
        // the result may be the input itself, which later iterations and the copy benchmark still
        // read.
        state.PauseTiming();
        if (result != folder.Message()) RemoveFile(result);
        state.ResumeTiming();
    }
    // The rate counts the input message's bytes, without the added header and footer, so it
    // compares directly with the plain copy.
    state.SetBytesProcessed(state.iterations() * folder.Size());
}
BENCHMARK(BM_AddMessageHeaderFooter10MB)->Unit(benchmark::kMillisecond);

// Anchor: the same bytes copied to a new file in 64 KB blocks.
void BM_PlainFileCopy10MB(benchmark::State& state) {
    MessageFolder& folder = Folder();
    const std::string target = folder.Root() + "copy.tmp";
    std::string buffer(65536, '\0');
    for (auto _ : state) {
        const int in = ::open(folder.Message().c_str(), O_RDONLY);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A full pass takes a little over 160 blocks; read returns 0 at the end of the file.
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n <= 0) break;
            benchmark::DoNotOptimize(::write(out, buffer.data(), static_cast<std::size_t>(n)));
        }
        ::close(in);
        ::close(out);
        // The copy is removed off the clock, so each iteration creates its target anew instead of
        // truncating an existing 10 MB file.
        state.PauseTiming();
        ::unlink(target.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * folder.Size());
}
BENCHMARK(BM_PlainFileCopy10MB)->Unit(benchmark::kMillisecond);

}  // namespace
