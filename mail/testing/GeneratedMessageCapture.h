// A capture of the generated messages handed to DeliverMessageFileHook in
// tests: each delivery's recipients, envelope sender, nesting level and the
// message file's text as it was when it was handed over. A parser of the
// standard library (python3 email) reads a captured message back.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mail/queue/DeliverySeams.h"
#include "mail/queue/SMTPConnection.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

struct CapturedMessage {
    std::string Recipients;
    std::string MailFrom;
    std::uint16_t NestingLevel = 0;
    std::string Text;
};

// Installs DeliverMessageFileHook while it lives (and removes it after).
class GeneratedMessageCapture {
  public:
    GeneratedMessageCapture() {
        DeliverMessageFileHook().Set(
            [this](TSMTPConnection& conn, std::string_view recipients, bool, bool, bool) {
                std::lock_guard<std::mutex> guard(mutex_);
                messages_.push_back({std::string(recipients), conn.MailFrom.str(),
                                     conn.NestingLevel, ReadRaw(conn.FileName.str())});
                return true;
            });
    }
    ~GeneratedMessageCapture() { DeliverMessageFileHook().Reset(); }
    GeneratedMessageCapture(const GeneratedMessageCapture&) = delete;
    GeneratedMessageCapture& operator=(const GeneratedMessageCapture&) = delete;

    std::vector<CapturedMessage> Messages() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        messages_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<CapturedMessage> messages_;
};

// The message Text as python3's email parser reads it: one line
// "Name: value" per header field it names in Fields (decoded), then "BODY"
// and the decoded payload.
inline std::string ParseWithPythonEmail(const std::string& text,
                                        const std::vector<std::string>& fields) {
    TempDir dir;
    const std::string file = WriteTestFile(dir, "message.eml", text);
    static const char* script = R"PY(
import sys, email, email.policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
for name in sys.argv[2:]:
    for v in msg.get_all(name) or []:
        print(name + ': ' + str(v))
print('BODY')
sys.stdout.write(msg.get_content() if not msg.is_multipart() else '')
)PY";
    std::vector<std::string> args{file};
    args.insert(args.end(), fields.begin(), fields.end());
    return RunPython(dir, script, args);
}

}  // namespace corvane::testing
