/*
 * Scores a message with fixed heuristics in three groups: body and HTML tests, sender tests, and a
 * count of copies sharing one text. The groups run separately but share the connection record:
 * points go to SpamScore in hundredths, and a group that runs to its end adds its own share to
 * OtherScore. Texts pass through one reader and one normalizer, so the substring searches work on
 * lower-cased, capped input. Copy counts live in small files keyed by a digest, updated under a
 * lock and later removed by age. The last function installs the groups as pipeline hooks.
 */
#include "mail/antispam/HeuristicSpamTests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/AtomicFile.h"
#include "core/ConfigLines.h"
#include "core/LogUnit.h"
#include "crypto/hash/StringDigests.h"
#include "mail/antispam/SpamPipeline.h"
#include "mail/antispam/SpamSettings.h"
#include "mail/antispam/SpamStageHooks.h"
#include "mail/rules/DNSChecks.h"
#include "net/socket/SocketUtils.h"
#include "net/socket/SocketsUnit.h"
#include "platform/mime/Addresses.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/MimeBodies.h"
#include "platform/os/InterProcessLock.h"
#include "platform/os/OSLayer.h"
#include "platform/text/EditDistance.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/StringUnit.h"

namespace corvane {
namespace {

constexpr std::int32_t kMaxPartText = 65536;
constexpr std::int32_t kDefaultConnectTimeoutMs = 3000;

// The text of the first part of the message file of type Mask ('' the
// text parts), at most 65,536 characters; '' when none can be read.
std::string PartText(const std::string& file, std::string_view mask) {
    std::string text;
    std::int32_t lines = 0;
    ExtractMessageText(file, text, kMaxPartText, lines, mask);
    // Cuts by bytes, so the last character of a long UTF-8 text may be split; the size bound holds
    // for whatever length was delivered.
    if (text.size() > static_cast<std::size_t>(kMaxPartText)) text.resize(kMaxPartText);
    return text;
}

// Plain substring search, not whole words: an item "win" also matches "window". Case counts, so
// callers pass lower-cased text, and an empty item would match every text.
bool ContainsAny(const std::string& text, const std::vector<std::string>& items) {
    for (const std::string& item : items)
        if (text.find(item) != std::string::npos) return true;
    return false;
}

// Whether the plain and the HTML alternative say the same: equal, or of
// lengths within 15 percent whose first 256 characters are equal or
// nearly so.
bool AlternativesAgree(const std::string& t, const std::string& h) {
    if (t == h) return true;
    const std::size_t longer = std::max(t.size(), h.size());
    const std::size_t d = t.size() > h.size() ? t.size() - h.size() : h.size() - t.size();
    // Lengths of 200 and 180 differ by 20/200 = 0.10 and go on to the comparison below; 11 and 5
    // give 0.55 and fail here. One empty side gives 1.0 and fails as well.
    if (longer == 0 || static_cast<double>(d) / static_cast<double>(longer) > 0.15) return false;
    const std::string t256 = t.substr(0, 256);
    const std::string h256 = h.substr(0, 256);
    if (t256 == h256) return true;
    // One edit is allowed per ten characters of the plain text, rounded down: 25 for a full
    // 256-character prefix, 3 for 31 characters, and none below 10. Cutting to 256 first bounds
    // the cost of the edit distance.
    return LevenshteinDistance(t256, h256) <= static_cast<std::int32_t>(t256.size() / 10);
}

// The dotted text of an IPv4 address in network byte order.
std::string IPv4Text(std::uint32_t addr) {
    in_addr a{};
    a.s_addr = addr;
    char buf[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &a, buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

std::string NormalizeSpamText(std::string_view input, bool lettersOnly) {
    std::string s = Trim(LowerCase(input));
    if (lettersOnly) {
        std::string kept;
        kept.reserve(s.size() + 2);
        // The blanks added at both ends let the first and last word be recognised like inner ones,
        // as a letter between two blanks.
        kept += ' ';
        for (const char c : s) {
            const unsigned char u = static_cast<unsigned char>(c);
            if ((c >= 'a' && c <= 'z') || u > 127)
                kept += c;
            else if (c == '\t' || c == '\n' || c == ' ')
                kept += ' ';
        }
        kept += ' ';
        // One-letter words go, from the end towards the start.
        for (std::size_t i = kept.size() >= 3 ? kept.size() - 3 : 0; kept.size() >= 3; --i) {
            // Removes the letter and the blank after it, while the blank at i stays to close the
            // word before. For " ab c de " the match is at i = 3 and leaves " ab de ". Each erase
            // shortens the string, hence the fresh bounds check.
            if (i + 2 < kept.size() && kept[i] == ' ' && kept[i + 1] != ' ' && kept[i + 2] == ' ')
                kept.erase(i + 1, 2);
            // The index is unsigned, so the loop has to stop here before the decrement wraps
            // round.
            if (i == 0) break;
        }
        s = Trim(kept);
    }
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Dropping the carriage return makes CR LF count as one line feed, which then becomes a
        // single blank.
        if (c == '\r') continue;
        if (c == '\n' || c == '\t') c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

bool RunBodyTests(TSMTPConnection& conn, std::int32_t htmlParts, std::int32_t textParts,
                  bool hasBodyText) {
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    const TSpamSettings& s = *settings;
    // Leaves before any file is read when nothing is switched on. The further HTML words have no
    // switch of their own: a non-blank list turns that test on.
    if (!s.SpamHTMLExternalURL && !s.SpamHTMLNoText && !s.SpamHTMLScript && !s.SpamHTMLEqual &&
        !s.SpamHTMLEmbeddedImage && !s.SpamBlankMail && !s.SpamReceivedHeader && !s.SpamBList &&
        Trim(s.SpamHTMLOtherFilters).empty())
        return false;

    const std::int32_t s0 = conn.SpamScore;
    bool matched = false;
    // Keeps score, test bit and result in step, so each test that matches must go through here. A
    // setting of 1.5 adds 150.
    auto add = [&](double points, std::int32_t bit) {
        conn.SpamScore += SpamScoreHundredths(points);
        conn.SpamTests |= bit;
        matched = true;
    };
    try {
        const std::string file = conn.FileName.str();
        bool skipEqual = false;
        // HTML with no plain part at all is penalised without reading a text.
        if (s.SpamHTMLEqual && htmlParts > 0 && textParts == 0) {
            add(s.SpamHTMLEqualScore, stfHTMLEqual);
            skipEqual = true;
        }

        std::string html;
        std::string text;
        bool haveText = false;
        if (htmlParts > 0) {
            // Letters-only is off because the tags must survive. Lower case and single blanks are
            // what the literal searches below rely on: a tab or line break before "SRC=" has
            // become the blank that " src=" needs.
            html = NormalizeSpamText(PartText(file, "text/html"), false);
            if (s.SpamHTMLExternalURL) {
                static const char* const sources[] = {" src=http://", " src=https://",
                                                      " src=\"http://", " src=\"https://"};
                for (const char* src : sources)
                    if (html.find(src) != std::string::npos) {
                        add(s.SpamHTMLExternalURLScore, stfHTMLExternalURL);
                        // One external source is enough; further forms of the same match must not
                        // add the points again.
                        break;
                    }
            }
            if (s.SpamHTMLNoText && Trim(HtmlToText(html, {})).empty())
                add(s.SpamHTMLNoTextScore, stfHTMLNoText);
            if (s.SpamHTMLScript && (html.find("<javascript") != std::string::npos ||
                                     html.find("<script") != std::string::npos))
                add(s.SpamHTMLScriptScore, stfHTMLScript);
            // Compared only when the counts of HTML and plain parts are the same, as in an
            // ordinary multipart/alternative message.
            if (s.SpamHTMLEqual && !skipEqual && htmlParts == textParts) {
                text = NormalizeSpamText(PartText(file, {}), true);
                haveText = true;
                const std::size_t body = html.find("<body");
                // Cuts what stands before the body, such as a title, which the plain part would
                // not repeat. The shortened html is also what the word searches further down see.
                if (body != std::string::npos) html.erase(0, body);
                const std::string h = NormalizeSpamText(HtmlToText(html, {}), true);
                if (!AlternativesAgree(text, h)) add(s.SpamHTMLEqualScore, stfHTMLEqual);
            }
            const std::vector<std::string> others = SplitListItems(s.SpamHTMLOtherFilters);
            if (!others.empty() && ContainsAny(html, others))
                add(s.SpamHTMLOtherFiltersScore, stfHTMLOtherFilters);
        }

        if (s.SpamBlankMail && !hasBodyText && Trim(GetFileHeaderField(file, "Subject: ")).empty())
            add(s.SpamBlankMailScore, stfBlankMail);
        // The field count comes back as text. None or one matches; a message needs at least two to
        // pass.
        if (s.SpamReceivedHeader && StrToNum64(GetHeaderField(file, "Received:", fhsCount)) <= 1)
            add(s.SpamReceivedHeaderScore, stfReceivedHeader);
        if (s.SpamHTMLEmbeddedImage) {
            std::string image;
            std::int32_t lines = 0;
            // Sixteen is enough here, since only whether an image part yields anything matters,
            // not its content.
            ExtractMessageText(file, image, 16, lines, "image/*");
            if (!image.empty()) add(s.SpamHTMLEmbeddedImageScore, stfHTMLEmbeddedImage);
        }
        if (s.SpamBList) {
            const std::vector<std::string> words = SplitListItems(s.BlockKeywords);
            if (!words.empty()) {
                // The text already read for the comparison is reused, which saves a second pass
                // over the message file.
                if (!haveText) text = PartText(file, {});
                if (ContainsAny(LowerCase(html), words) || ContainsAny(LowerCase(text), words) ||
                    ContainsAny(LowerCase(DecodeMimeWords(GetFileHeaderField(file, "Subject: "))),
                                words))
                    add(s.BlockKeywordScore, stfBlockKeyword);
            }
        }
        // Taken as a difference, so points the message had before this group do not enter
        // OtherScore.
        conn.OtherScore += conn.SpamScore - s0;
    } catch (const std::exception&) {
        // The points added so far stay; the group's share is not counted.
    }
    return matched;
}

bool IsTCPPortOpen(std::string_view address, std::uint16_t port, std::int32_t timeoutMs) {
    if (address.empty()) return true;
    if (timeoutMs < 1 || timeoutMs > 60000) timeoutMs = kDefaultConnectTimeoutMs;
    try {
        TClientWinSocket socket;
        // Non-blocking, so that the wait below, and not the system's own connect time-out, limits
        // how long this takes.
        socket.Blocking = false;
        const std::int32_t failed = socket.Open({}, address, port);
        // A refusal says that nothing listens there; any other failure at
        // once is this side's (no route, not an address) and proves nothing.
        if (failed != 0) return failed != ECONNREFUSED;
        const std::int32_t handle = socket.Handle.load();
        if (handle < 0 || WaitForWritable(handle, timeoutMs) <= 0) return false;
        // A socket also turns writable when its connection attempt fails, so the pending error
        // decides whether the peer really accepted.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
        return error == 0;
    } catch (const std::exception&) {
        // A failure on this side must not cost the sender points, so the port counts as open.
        return true;
    }
}

bool IsSMTPPortOpen(std::string_view address) {
    return IsTCPPortOpen(address, 25, SpamSettings()->SpamRemoteSMTPConnectTimeout);
}

void RunSenderTests(TSMTPConnection& conn, std::uint16_t& reasons) {
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    const TSpamSettings& s = *settings;
    const std::int32_t s0 = conn.SpamScore;
    auto add = [&](double points) {
        conn.SpamScore += SpamScoreHundredths(points);
        reasons |= srSender;
    };
    try {
        if (s.SpamNoSenderDomain && !CheckDomainMX(ExtractAddress(conn.MailFrom.str(), true)))
            add(s.SpamNoSenderDomainScore);
        if (s.SpamHELOIP && !conn.Host.empty()) {
            // An address literal ("[192.0.2.1]") names its address itself.
            std::string helo = Trim(conn.Host.str());
            if (helo.size() > 2 && helo.front() == '[' && helo.back() == ']')
                helo = helo.substr(1, helo.size() - 2);
            std::uint32_t addr = 0;
            in_addr literal{};
            // A numeric name is parsed directly and needs no lookup; only other names are
            // resolved.
            if (::inet_pton(AF_INET, helo.c_str(), &literal) == 1)
                addr = literal.s_addr;
            else
                ResolveIPv4Host(helo, false, addr);
            // A name without an address gives an empty text, which differs from the client's
            // address and therefore scores. Formatting the binary address again gives the usual
            // dotted form for the comparison.
            const std::string heloIP = addr != 0 ? IPv4Text(addr) : std::string();
            if (heloIP != conn.ClientIP.str()) add(s.SpamHELOIPScore);
        }
        if (s.SpamRemoteSMTP &&
            !IsTCPPortOpen(conn.ClientIP.str(), 25, s.SpamRemoteSMTPConnectTimeout))
            add(s.SpamRemoteSMTPScore);
        conn.OtherScore += conn.SpamScore - s0;
    } catch (const std::exception&) {
        // The points added so far stay; the group's share is not counted.
    }
}

std::string ContentHashText(const TSMTPConnection& conn, std::int32_t mode) {
    const std::string file = conn.FileName.str();
    switch (mode) {
        case 0:
            // The values are joined without a separator. Changing this order or form changes the
            // digest, and running counts would start anew.
            return GetFileHeaderField(file, "Subject: ") + GetFileHeaderField(file, "From: ");
        case 1:
            return GetFileHeaderField(file, "Subject: ") + GetFileHeaderField(file, "From: ") +
                   PartText(file, {});
        case 2:
            return PartText(file, {});
        default:
            return std::string();
    }
}

std::string ContentHashFileName(std::string_view text) {
    return SpamFolderPath() + "hash/" + GetMD5Digest(text, true);
}

bool CheckContentHash(TSMTPConnection& conn) {
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    const TSpamSettings& s = *settings;
    try {
        const std::string text = ContentHashText(conn, s.SpamHashMode);
        // Must come before the lock and the file, so that an unknown mode or an empty message
        // leaves nothing on disk.
        if (text.empty()) return false;
        const std::string file = ContentHashFileName(text);
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

        // The read and the write of one count under one lock, so that no
        // copy counted at the same time in another thread or process is
        // lost.
        TInterProcessLock lock(SpamFolderPath() + "hash/" + std::string(kContentHashLockName));
        if (!lock.Locked())
            WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                     std::string("Content hash: the lock of ") + SpamFolderPath() +
                         "hash/ could not be taken; counting without it",
                     2);
        std::string content;
        {
            std::ifstream in(file, std::ios::binary);
            char buf[255];
            // A missing file reads zero bytes and so counts as empty. The buffer has ample room
            // for the two numbers.
            in.read(buf, sizeof buf);
            content.assign(buf,
                           static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        }
        const std::size_t lineEnd = content.find('\n');
        const std::string first = Trim(content.substr(0, lineEnd));
        const std::string second =
            lineEnd == std::string::npos ? std::string() : Trim(content.substr(lineEnd + 1));
        // Text that is no number gives 0, so a damaged file starts a new count.
        std::int64_t count = StrToNum64(first);
        const std::int64_t last = StrToNum64(second.substr(0, second.find('\n')));
        // Without a valid time the count is kept: "8" alone plus two recipients gives 10. With a
        // window of 10 minutes, a last copy 11 minutes old resets the count.
        if (last > 0 && last + 60LL * s.SpamHashThresholdExpire < now) count = 0;

        count += conn.RecipientCount;
        const bool reached = count >= s.SpamHashThreshold;
        // A threshold of 0 or less counts as reached but adds no points, which also keeps the
        // division below away from zero.
        if (reached && s.SpamHashThreshold > 0) {
            const double threshold = s.SpamHashThreshold;
            // With threshold 10 and score 3.00, a count of 10 adds just 300; 12 gives 0.2 x 12 + 3
            // = 5.40, so 540; 15 gives 0.5 x 15 + 3 = 10.50, so 1050.
            const double quotient = (static_cast<double>(count) - threshold) / threshold;
            const double sum = quotient * static_cast<double>(count) + s.SpamHashScore;
            const double points = std::trunc(sum * 100.0);
            // Clamped before the cast, because converting a double outside the range of the
            // integer is undefined.
            const std::int32_t added =
                static_cast<std::int32_t>(std::clamp(points, -2147483648.0, 2147483647.0));
            conn.SpamScore += added;
            conn.OtherScore += added;
        }
        // A failed write is logged by the writer and otherwise ignored.
        ReplaceFileAtomic(file, std::to_string(count) + "\r\n" + std::to_string(now) + "\r\n",
                          true);
        return reached;
    } catch (const std::exception&) {
        return false;
    }
}

std::int32_t ExpireContentHashes() {
    const std::shared_ptr<const TSpamSettings> settings = SpamSettings();
    if (!settings->SpamHashActive) return 0;
    namespace fs = std::filesystem;
    const fs::path folder = SpamFolderPath() + "hash/";
    // Each counted copy rewrites its file, so the file time is that of the latest copy. A negative
    // setting is taken as 0 minutes.
    const auto limit = fs::file_time_type::clock::now() -
                       std::chrono::minutes(std::max<std::int32_t>(settings->SpamHashExpire, 0));
    std::int32_t removed = 0;
    std::error_code ec;
    // A folder that does not exist sets ec, the loop never starts, and the result is 0.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code timeError;
        const fs::file_time_type changed = it->last_write_time(timeError);
        if (timeError || changed >= limit) continue;
        std::error_code removeError;
        // A file that has vanished meanwhile returns false without an error, so it is neither
        // counted nor logged.
        if (fs::remove(it->path(), removeError))
            ++removed;
        else if (removeError)
            WriteLog(GetThreadNumber(), ltError, "SYSTEM",
                     std::string("Content hash: ") + it->path().string() +
                         " could not be deleted: " + removeError.message(),
                     2);
    }
    return removed;
}

void InstallHeuristicSpamTestHooks() {
    RunSpamBodyTestsHook().Set(&RunBodyTests);
    RunSpamSenderTestsHook().Set(&RunSenderTests);
    CheckContentHashHook().Set(&CheckContentHash);
}

}  // namespace corvane
