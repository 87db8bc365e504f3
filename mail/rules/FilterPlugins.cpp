#include "mail/rules/FilterPlugins.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/LogUnit.h"
#include "mail/messages/MessageTemplates.h"
#include "mail/queue/DeliverySeams.h"
#include "mail/queue/RecipientAttributes.h"
#include "mail/queue/SMTPConnection.h"
#include "net/http/DownloadURL.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

void PutText(char (&field)[256], std::string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

std::uint16_t ReadLE16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) |
                                      (static_cast<std::uint8_t>(p[1]) << 8));
}

void AppendLE16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

std::string FlagText(bool value) {
    return value ? "1" : "0";
}

}  // namespace

TExternalFilter MakeExternalFilter(const TSMTPConnection& conn) {
    TExternalFilter rec;
    std::memset(&rec, 0, sizeof rec);
    PutText(rec.Sender, conn.MailFrom.view());
    PutText(rec.Recipients, conn.Recipients);
    PutText(rec.MessageFile, conn.FileName.view());
    return rec;
}

void AppendFilterParam(std::string& block, std::uint16_t id, std::string_view value) {
    if (value.size() > kFilterMaxValueBytes) value = value.substr(0, kFilterMaxValueBytes);
    AppendLE16(block, id);
    AppendLE16(block, static_cast<std::uint16_t>(value.size() + 1));
    block.append(value);
    block += '\0';
}

std::string BuildFilterInputBlock(const TSMTPConnection& conn, const TExternalFilter& rec) {
    std::string block;
    AppendFilterParam(block, fpMessageFile, rec.MessageFile);
    AppendFilterParam(block, fpClientIP, GetConnectionRemoteIP(conn));
    AppendFilterParam(block, fpSender, conn.MailFrom.view());
    AppendFilterParam(block, fpHostName, conn.Host.view());
    AppendFilterParam(block, fpHostName2, conn.Host.view());
    AppendFilterParam(block, fpAuthenticated, FlagText(conn.Authenticated));
    AppendFilterParam(block, fpLocalClient, FlagText(conn.LocalClient));
    AppendFilterParam(block, fpSSL, FlagText(conn.SSL));
    AppendFilterParam(block, fpRecipients, conn.Recipients);
    AppendFilterParam(block, fpEnd, {});
    return block;
}

bool FindFilterOutputValue(const char* output, std::size_t size, std::int32_t outputSize,
                           std::uint16_t id, std::string& data) {
    data.clear();
    if (outputSize == 0 || output == nullptr) return false;
    const std::size_t limit = std::min<std::size_t>(size, kFilterOutputSize);
    std::size_t pos = 0;
    while (pos + 4 <= limit) {
        const std::uint16_t recId = ReadLE16(output + pos);
        const std::uint16_t length = ReadLE16(output + pos + 2);
        if (recId == fpEnd) return false;
        if (pos + 4 + length > limit) return false;
        if (recId == id) {
            data.assign(output + pos + 4, length);
            return true;
        }
        pos += 4 + static_cast<std::size_t>(length);
    }
    return false;
}

std::string FilterOutputText(const char* output, std::size_t size, std::int32_t outputSize,
                             std::uint16_t id) {
    std::string data;
    if (!FindFilterOutputValue(output, size, outputSize, id, data)) return std::string();
    std::string text = Trim(data);
    if (text.size() > 255) text.resize(255);
    return text;
}

std::int32_t CallFilterProc2(TDolvenFilterProc2 entry, const TExternalFilter& rec,
                             TSMTPConnection& conn, std::string& reply) {
    reply.clear();
    const std::string input = BuildFilterInputBlock(conn, rec);
    std::vector<char> output(kFilterOutputSize, '\0');
    std::int32_t outputSize = kFilterOutputSize;
    const std::int32_t answer = entry(input.data(), output.data(), &outputSize);

    const char* out = output.data();
    const std::size_t size = output.size();
    if (answer != 0) {
        const std::string code = FilterOutputText(out, size, outputSize, fpReplyCode);
        const std::string status = FilterOutputText(out, size, outputSize, fpEnhancedCode);
        const std::string text = FilterOutputText(out, size, outputSize, fpReplyText);
        if (!code.empty()) {
            reply = code + ' ';
            if (!status.empty()) reply += status + ' ';
            reply += text;
        } else if (!text.empty()) {
            reply = std::string(kFilterRejectPrefix) + text;
        }
        if (reply.size() > 255) reply.resize(255);
    }

    // A score record shorter than its four bytes carries no number.
    std::string score;
    if (FindFilterOutputValue(out, size, outputSize, fpSpamScore, score) && score.size() >= 4) {
        const std::uint32_t raw =
            static_cast<std::uint8_t>(score[0]) |
            (static_cast<std::uint32_t>(static_cast<std::uint8_t>(score[1])) << 8) |
            (static_cast<std::uint32_t>(static_cast<std::uint8_t>(score[2])) << 16) |
            (static_cast<std::uint32_t>(static_cast<std::uint8_t>(score[3])) << 24);
        const std::int32_t delta = static_cast<std::int32_t>(raw);
        // Wrapping sums: a hostile plug-in's number must not overflow.
        conn.SpamScore = static_cast<std::int32_t>(static_cast<std::uint32_t>(conn.SpamScore) +
                                                   static_cast<std::uint32_t>(delta));
        conn.OtherScore = static_cast<std::int32_t>(static_cast<std::uint32_t>(conn.OtherScore) +
                                                    static_cast<std::uint32_t>(delta));
        AddMessageReason(conn, srStaticFilter);
        ApplySpamScoreHook().CallIfSet(conn, true, delta < 0);
    }
    return answer;
}

bool CallFilterPlugin(TSMTPConnection& conn, std::string_view library, bool cCall, bool& answer) {
    answer = false;
    if (library.empty()) return false;
    const std::string path(library);
    TLibHandle handle = LoadLibrary(path);
    if (handle == nullptr) {
        LogFunctionError("LoadLibrary", path, false, 0);
        return false;
    }
    void* proc = GetProcAddress(handle, kFilterProcName);
    void* proc2 = GetProcAddress(handle, kFilterProc2Name);
    if (proc == nullptr && proc2 == nullptr) {
        FreeLibrary(handle);
        return false;
    }
    TExternalFilter rec = MakeExternalFilter(conn);
    if (proc2 != nullptr) {
        std::string reply;
        answer =
            CallFilterProc2(reinterpret_cast<TDolvenFilterProc2>(proc2), rec, conn, reply) != 0;
    } else if (cCall) {
        answer = reinterpret_cast<TDolvenFilterProc>(proc)(&rec) != 0;
    } else {
        answer = reinterpret_cast<TDolvenFilterProcA>(proc)(&rec) != 0;
    }
    FreeLibrary(handle);
    return true;
}

bool CallURLFilter(TSMTPConnection& conn, std::string_view url, bool noExternal) {
    const std::string expanded = ExpandMessageVariables(conn, url, noExternal, true);
    const std::string file =
        DownloadURL(expanded, false, {}, {}, 0, {}, nullptr, false, nullptr, nullptr);
    if (file.empty()) return false;
    RemoveFile(file);
    return true;
}

}  // namespace corvane
