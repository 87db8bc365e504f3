#include "imap/IMAPClientThread.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/LogUnit.h"
#include "core/MailboxFolders.h"
#include "crypto/hash/StringDigests.h"
#include "imap/POP3ServiceValues.h"
#include "mail/imap/FolderNames.h"
#include "mail/imap/IMAPSyntax.h"
#include "mail/imap/MessageFlags.h"
#include "mail/imap/SharedMailboxes.h"
#include "mail/imap/SubscriptionFile.h"
#include "mail/remote/AccountMigration.h"
#include "net/socket/SocketsUnit.h"
#include "platform/codec/Base64.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/OSLayer.h"
#include "platform/text/NumberUtils.h"
#include "platform/text/SameText.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

const TDownloadClientKind kIMAPKind{stIMAP, ltIMAP, &IMAPStatistics, "IMAP Client"};

// Sequence numbers asked for in one metadata FETCH.
constexpr std::int32_t kMetadataChunk = 500;
// The longest UID set sent in one UID EXPUNGE.
constexpr std::size_t kMaxUIDSetText = 4000;
// The longest answer text written to the log.
constexpr std::size_t kMaxLoggedAnswer = 4096;

// The byte count of a literal that ends Text ("{123}" or "{123+}"), or -1.
std::int64_t TrailingLiteral(std::string_view text) {
    if (text.empty() || text.back() != '}') return -1;
    const std::size_t open = text.rfind('{');
    if (open == std::string_view::npos) return -1;
    std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 12) return -1;
    std::int64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The end (after its CR LF) of the logical line that starts at From: a
// line whose text ends with a literal goes on after the literal's bytes.
// npos while the line is not complete in Data.
std::size_t LogicalLineEnd(std::string_view data, std::size_t from) {
    std::size_t pos = from;
    for (;;) {
        const std::size_t eol = data.find("\r\n", pos);
        if (eol == std::string_view::npos) return std::string_view::npos;
        const std::int64_t literal = TrailingLiteral(data.substr(pos, eol - pos));
        if (literal < 0) return eol + 2;
        const std::size_t after = eol + 2 + static_cast<std::size_t>(literal);
        if (after > data.size()) return std::string_view::npos;
        pos = after;
    }
}

std::string SecondWord(std::string_view line) {
    return UpperCase(GetFieldCollapsed(std::string(line.substr(0, line.find("\r\n"))), 1, ' '));
}

// The UID set "1:3,7" of sorted UIDs, in texts of at most kMaxUIDSetText.
std::vector<std::string> UIDSets(std::vector<std::uint32_t> uids) {
    std::sort(uids.begin(), uids.end());
    std::vector<std::string> sets;
    std::string set;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        std::string item = std::to_string(uids[i]);
        if (j > i) item += ":" + std::to_string(uids[j]);
        if (!set.empty() && set.size() + item.size() + 1 > kMaxUIDSetText) {
            sets.push_back(set);
            set.clear();
        }
        if (!set.empty()) set += ',';
        set += item;
        i = j + 1;
    }
    if (!set.empty()) sets.push_back(set);
    return sets;
}

// The folder part of a download-memory key, escaped as every key is.
std::string MemoryKeyFolder(std::string_view folder) {
    return EscapeDownloadMemoryKey(folder);
}

// A LOGIN argument as a quoted string: a backslash before every '"' and
// '\'. Unlike a name in a response, 8-bit bytes stay in the quotes (a
// literal would need the server's continuation); CR, LF and NUL are
// refused before.
std::string QuoteLoginArgument(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::vector<std::string> SplitIMAPTokens(std::string_view line) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\r' || line[i] == '\n')) ++i;
        if (i >= n) break;
        const char c = line[i];
        if (c == '"') {
            std::string value;
            ++i;
            while (i < n && line[i] != '"') {
                if (line[i] == '\\' && i + 1 < n) ++i;
                value += line[i++];
            }
            ++i;
            tokens.push_back(std::move(value));
        } else if (c == '(') {
            const std::size_t start = i;
            int depth = 0;
            while (i < n) {
                const char d = line[i];
                if (d == '"') {
                    ++i;
                    while (i < n && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
                } else if (d == '{') {
                    // A literal inside the list: skip its bytes.
                    const std::size_t close = line.find('}', i);
                    const std::int64_t count = close == std::string_view::npos
                                                   ? -1
                                                   : TrailingLiteral(line.substr(i, close - i + 1));
                    if (count >= 0 && line.compare(close + 1, 2, "\r\n") == 0) {
                        i = std::min(n, close + 3 + static_cast<std::size_t>(count));
                        continue;
                    }
                } else if (d == '(') {
                    ++depth;
                } else if (d == ')') {
                    if (--depth == 0) {
                        ++i;
                        break;
                    }
                }
                ++i;
            }
            tokens.emplace_back(line.substr(start, std::min(i, n) - start));
        } else if (c == '{') {
            const std::size_t close = line.find('}', i);
            const std::int64_t count = close == std::string_view::npos
                                           ? -1
                                           : TrailingLiteral(line.substr(i, close - i + 1));
            if (count >= 0 && line.compare(close + 1, 2, "\r\n") == 0) {
                const std::size_t start = close + 3;
                const std::size_t len =
                    std::min(static_cast<std::size_t>(count), n > start ? n - start : 0);
                tokens.emplace_back(line.substr(std::min(start, n), len));
                i = start + len;
            } else {
                tokens.emplace_back(line.substr(i, 1));
                ++i;
            }
        } else {
            const std::size_t start = i;
            int bracket = 0;
            while (i < n) {
                const char d = line[i];
                if (d == '[') ++bracket;
                if (d == ']' && bracket > 0) --bracket;
                if (bracket == 0 && (d == ' ' || d == '(' || d == ')' || d == '\r')) {
                    // "BODY[]" and "BODY[HEADER.FIELDS (A B)]" stay one atom.
                    if (d != '(' || i == start) break;
                }
                ++i;
            }
            if (i == start) ++i;
            tokens.emplace_back(line.substr(start, i - start));
        }
    }
    return tokens;
}

std::string GetIMAPFetchItem(std::string_view items, std::string_view name) {
    if (!items.empty() && items.front() == '(') {
        items.remove_prefix(1);
        if (!items.empty() && items.back() == ')') items.remove_suffix(1);
    }
    const std::vector<std::string> tokens = SplitIMAPTokens(items);
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
        if (UpperCase(tokens[i]) == UpperCase(name)) return tokens[i + 1];
    return {};
}

std::int64_t ParseIMAPInternalDate(std::string_view text) {
    static constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::string t = Trim(text);
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = {}, zone[6] = {};
    if (std::sscanf(t.c_str(), "%2d-%3c-%4d %2d:%2d:%2d %5s", &day, month, &year, &hour, &minute,
                    &second, zone) != 7)
        return 0;
    int mon = -1;
    for (int i = 0; i < 12; ++i)
        if (UpperCase(month) == kMonths[i]) mon = i;
    const std::string z(zone);
    if (mon < 0 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60 ||
        z.size() != 5 || (z[0] != '+' && z[0] != '-'))
        return 0;
    for (std::size_t i = 1; i < 5; ++i)
        if (z[i] < '0' || z[i] > '9') return 0;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::int64_t local = static_cast<std::int64_t>(::timegm(&tm));
    const std::int64_t offset =
        ((z[1] - '0') * 10 + (z[2] - '0')) * 3600 + ((z[3] - '0') * 10 + (z[4] - '0')) * 60;
    const std::int64_t result = z[0] == '+' ? local - offset : local + offset;
    return result > 0 ? result : 0;
}

std::string LocalIMAPFolderName(std::string_view remoteName, char delimiter) {
    std::string name(remoteName);
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return {};
    MapIMAPFolderName(name, false, delimiter != '\0' ? delimiter : kIMAPSeparator, false);
    if (delimiter != '\0' && delimiter != kIMAPSeparator)
        std::replace(name.begin(), name.end(), delimiter, kIMAPSeparator);
    if (name.empty() || name.front() == '/' || name.front() == '~') return {};
    if (!IsValidIMAPFolderName(name) || HasReservedFolderLevel(name)) return {};
    return name;
}

TIMAPClientThread::TIMAPClientThread(std::string host, TRemoteAccount* account,
                                     TMigrateConnection phase, TRemoteSSL tlsMode,
                                     const TRemoteConfig& config, std::uint16_t port,
                                     std::string address, SSL_CTX* tlsContext)
    : TDownloadClientThread(kIMAPKind, std::move(host), account, phase, tlsMode, config, port,
                            std::move(address), tlsContext) {
    conn_.Config.UseIMAP = 1;
}

TIMAPClientThread::~TIMAPClientThread() {
    StopThread();
}

bool TIMAPClientThread::SendCommand(std::string_view text, std::string_view logText) {
    ++tagCounter_;
    const std::string tag = Tag();
    if (!SendLine(tag + " " + std::string(text), !logText.empty())) return false;
    if (!logText.empty()) Log(">>> " + tag + " " + std::string(logText));
    return true;
}

bool TIMAPClientThread::ReadLine(std::int32_t deadlineMs) {
    response_.clear();
    const auto deadline = DeadlineIn(deadlineMs);
    for (;;) {
        const std::size_t eol = pending_.find("\r\n");
        if (eol != std::string::npos) {
            response_ = pending_.substr(0, eol);
            pending_.erase(0, eol + 2);
            Log("<<< " + response_.substr(0, kMaxLoggedAnswer));
            return true;
        }
        if (pending_.size() > Limits.MaxLineBytes) {
            Log("Reply longer than " + std::to_string(Limits.MaxLineBytes) + " bytes from '" +
                peer_ + "'");
            Socket->Close();
            return false;
        }
        if (!ReadMore(deadline)) return false;
    }
}

bool TIMAPClientThread::ReadResponse(std::int32_t deadlineMs, std::size_t cap) {
    response_.clear();
    status_.clear();
    const auto deadline = DeadlineIn(deadlineMs);
    const std::string tagged = Tag() + " ";
    std::size_t line = 0;  // start of the first line not yet looked at
    for (;;) {
        for (;;) {
            const std::size_t end = LogicalLineEnd(pending_, line);
            if (end == std::string::npos) break;
            if (pending_.compare(line, tagged.size(), tagged) == 0) {
                status_ = SecondWord(std::string_view(pending_).substr(line, end - line));
                response_ = pending_.substr(0, end);
                pending_.erase(0, end);
                std::string shown = response_.substr(0, kMaxLoggedAnswer);
                while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
                    shown.pop_back();
                Log("<<< " + shown);
                return true;
            }
            line = end;
        }
        if (pending_.size() > cap) {
            Log("Reply longer than " + std::to_string(cap) + " bytes from '" + peer_ + "'");
            Socket->Close();
            return false;
        }
        if (!ReadMore(deadline)) return false;
    }
}

bool TIMAPClientThread::Command(std::string_view text, std::int32_t deadlineMs) {
    return SendCommand(text) && ReadResponse(deadlineMs > 0 ? deadlineMs : Limits.CommandDeadlineMs,
                                             Limits.MaxLineBytes * 16);
}

std::vector<std::string> TIMAPClientThread::ResponseLines() const {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < response_.size()) {
        std::size_t end = LogicalLineEnd(response_, pos);
        if (end == std::string::npos) end = response_.size();
        std::string line = response_.substr(pos, end - pos);
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
            line.resize(line.size() - 2);
        lines.push_back(std::move(line));
        pos = end;
    }
    return lines;
}

bool TIMAPClientThread::HasCapability(std::string_view name) const {
    for (const std::string& word : SplitIMAPTokens(capabilities_))
        if (UpperCase(word) == UpperCase(name)) return true;
    return false;
}

bool TIMAPClientThread::LogIn() {
    const TRemoteConfig& config = conn_.Config;
    const std::string user = config.UserName.str();
    const std::string password = config.Password.str();
    conn_.State = TPOP3ClientState::csPassword;
    if (HasCapability("AUTH=CRAM-MD5")) {
        if (!SendCommand("AUTHENTICATE CRAM-MD5")) return false;
        std::string challenge;
        for (;;) {
            if (!ReadLine(Limits.CommandDeadlineMs)) return false;
            if (response_.starts_with("+")) {
                challenge = Base64Decode(Trim(response_.substr(1)));
                break;
            }
            if (response_.starts_with(Tag() + " ")) {
                status_ = SecondWord(response_);
                return true;  // refused before the challenge
            }
        }
        if (!SendLine(Base64Encode(user + " " + CalcHMACMD5(password, challenge)), true))
            return false;
        Log(">>> ****");
        return ReadResponse(Limits.CommandDeadlineMs, Limits.MaxLineBytes);
    }
    if (!tlsActive_ && tlsMode_ != rsDisable) {
        Log("Plain-text log-in to '" + peer_ + "' refused: the server offers no TLS", true);
        status_.clear();
        return true;
    }
    if (HasCapability("LOGINDISABLED")) {
        Log("Log-in to '" + peer_ + "' not possible: the server disables LOGIN", true);
        status_.clear();
        return true;
    }
    for (const std::string* text : {&user, &password}) {
        if (text->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            Log("Log-in to '" + peer_ + "' not possible: the credentials hold a line break", true);
            status_.clear();
            return true;
        }
    }
    if (!SendCommand("LOGIN " + QuoteLoginArgument(user) + " " + QuoteLoginArgument(password),
                     "LOGIN " + user + " " + std::string(kLogSecretMask)))
        return false;
    return ReadResponse(Limits.CommandDeadlineMs, Limits.MaxLineBytes);
}

bool TIMAPClientThread::FetchMetadata(std::int32_t count, std::vector<TRemoteMessage>& messages) {
    std::vector<std::pair<std::int32_t, TRemoteMessage>> found;
    for (std::int32_t first = 1; first <= count; first += kMetadataChunk) {
        const std::int32_t last = std::min(count, first + kMetadataChunk - 1);
        if (!SendCommand("FETCH " + std::to_string(first) + ":" + std::to_string(last) +
                         " (UID INTERNALDATE FLAGS)") ||
            !ReadResponse(Limits.ListingDeadlineMs, Limits.MaxListingBytes))
            return false;
        if (!Ok()) continue;
        for (const std::string& line : ResponseLines()) {
            if (!line.starts_with("* ")) continue;
            const std::vector<std::string> tokens = SplitIMAPTokens(line);
            if (tokens.size() < 4 || UpperCase(tokens[2]) != "FETCH") continue;
            TRemoteMessage m;
            const std::int64_t uid = StrToNum64(GetIMAPFetchItem(tokens[3], "UID"));
            if (uid <= 0 || uid > UINT32_MAX) continue;
            m.UID = static_cast<std::uint32_t>(uid);
            m.InternalDate = GetIMAPFetchItem(tokens[3], "INTERNALDATE");
            m.Flags = GetIMAPFetchItem(tokens[3], "FLAGS");
            found.emplace_back(StrToNum(tokens[1]), std::move(m));
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& f : found) {
        // A message reported twice (a flag change) counts once.
        if (!messages.empty() && messages.back().UID == f.second.UID) continue;
        messages.push_back(std::move(f.second));
    }
    return true;
}

int TIMAPClientThread::ReceiveMessage(std::uint32_t uid, const std::string& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        LogError("File I/O error");
        return 0;
    }
    auto fail = [&](int result) {
        std::fclose(out);
        RemoveFile(file);
        if (result == 0) Log("Processing error");
        return result;
    };
    if (!SendCommand("UID FETCH " + std::to_string(uid) + " BODY.PEEK[]")) return fail(-1);
    const auto deadline = DeadlineIn(Limits.MessageDeadlineMs);
    const std::string tagged = Tag() + " ";
    const std::string uidItem = "UID " + std::to_string(uid) + " ";
    for (;;) {
        const std::size_t eol = pending_.find("\r\n");
        if (eol == std::string::npos) {
            if (pending_.size() > Limits.MaxLineBytes) {
                Log("Reply longer than " + std::to_string(Limits.MaxLineBytes) + " bytes from '" +
                    peer_ + "'");
                Socket->Close();
                return fail(-1);
            }
            if (!ReadMore(deadline)) return fail(-1);
            continue;
        }
        const std::string line = pending_.substr(0, eol);
        if (line.starts_with(tagged)) {
            // The completion without the message: it is gone, or refused.
            pending_.erase(0, eol + 2);
            Log("<<< " + line);
            std::fclose(out);
            RemoveFile(file);
            return 0;
        }
        const std::int64_t size = TrailingLiteral(line);
        const std::string upper = UpperCase(line);
        const bool body = size >= 0 && line.starts_with("* ") &&
                          upper.find(" FETCH ") != std::string::npos &&
                          upper.find("BODY[] {") != std::string::npos &&
                          (upper.find(" UID ") == std::string::npos ||
                           (upper + " ").find(uidItem) != std::string::npos);
        pending_.erase(0, eol + 2);
        if (size < 0) continue;  // another untagged line
        if (body) Log("<<< " + line);
        if (body && size > Limits.MaxMessageBytes) {
            Log("Message larger than " + std::to_string(Limits.MaxMessageBytes) + " bytes");
            Socket->Close();
            return fail(-1);
        }
        // The literal's bytes: the message, or those of another item that
        // are passed over.
        std::int64_t left = size;
        bool written = true;
        while (left > 0) {
            if (pending_.empty() && !ReadMore(deadline)) return fail(-1);
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::int64_t>(left, static_cast<std::int64_t>(pending_.size())));
            if (body && std::fwrite(pending_.data(), 1, take, out) != take) written = false;
            pending_.erase(0, take);
            left -= static_cast<std::int64_t>(take);
        }
        if (!body) continue;
        // The rest of the FETCH answer and the completion.
        const bool read = ReadResponse(Limits.CommandDeadlineMs, Limits.MaxLineBytes * 16);
        if (std::fclose(out) != 0) written = false;
        if (!written) {
            LogError("File I/O error");
            RemoveFile(file);
            return read ? 0 : -1;
        }
        if (!read) {
            RemoveFile(file);
            return -1;
        }
        if (!Ok()) {
            Log("Processing error");
            RemoveFile(file);
            return 0;
        }
        ++downloadedCount_;
        downloadedBytes_ += size;
        return 1;
    }
}

bool TIMAPClientThread::DownloadFolder(const std::string& remoteName,
                                       const std::string& localName) {
    const TRemoteConfig& config = conn_.Config;
    conn_.IMAPFolder = localName;
    if (!Command("SELECT " + QuoteIMAPString(remoteName))) return false;
    if (!Ok()) return true;
    std::int32_t count = -1;
    std::string validity;
    for (const std::string& line : ResponseLines()) {
        const std::vector<std::string> tokens = SplitIMAPTokens(line);
        if (tokens.size() >= 3 && tokens[0] == "*" && UpperCase(tokens[2]) == "EXISTS" && count < 0)
            count = StrToNum(tokens[1]);
        const std::string upper = UpperCase(line);
        const std::size_t at = upper.find("[UIDVALIDITY ");
        if (at != std::string::npos) {
            const std::size_t from = at + 13;
            validity = line.substr(from, line.find(']', from) - from);
        }
    }
    if (count < 0) return true;
    if (count == 0) {
        // Empty folders are migrated too.
        if (phase_ != mcNone && phase_ != mcAuth && !Trim(config.TargetFolder.view()).empty()) {
            const std::string folder = GetDownloadFolder(conn_);
            if (!folder.empty()) EnsureFolder(folder);
        }
        return true;
    }
    std::vector<TRemoteMessage> messages;
    if (!FetchMetadata(count, messages)) return false;

    const std::string memory = RemoteDataFilePath(config, "");
    const bool leave = config.LeaveOnServer;
    const bool useMemory = leave || (!memory.empty() && GetFileSizeEx(memory, false) >= 0);
    TUIDLList known;
    if (useMemory) known = ParseUIDLList(memory, true);
    const std::uint32_t nowUnix = static_cast<std::uint32_t>(std::time(nullptr));
    std::vector<std::uint32_t> deleted;
    for (const TRemoteMessage& m : messages) {
        if (Terminated() || !Socket->Connected) {
            abort_ = true;
            break;
        }
        bool download = true;
        bool remove = true;
        const std::string key =
            MemoryKeyFolder(localName) + "/" + validity + ":" + std::to_string(m.UID);
        conn_.UID = key;
        if (useMemory) {
            if (leave) remove = false;
            std::uint32_t time = 0, size = 0;
            download = IsNewUIDL(key, known, time, size);
            if (!download && config.DeleteOlderDays > 0 &&
                nowUnix > time + static_cast<std::uint32_t>(config.DeleteOlderDays) * 86400u)
                remove = true;
        }
        if (download) {
            std::string flags = m.Flags;
            if (!flags.empty() && flags.front() == '(') {
                flags.erase(0, 1);
                if (!flags.empty() && flags.back() == ')') flags.pop_back();
            }
            // \Recent belongs to the remote session, not to the message.
            const std::uint32_t mask = TextToFlags(flags) & ~kFlagRecent;
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, "-%08X.imap", mask);
            const std::string file = GetUniqueTempFileName(mask != 0 ? suffix : ".imap", false);
            const int got = ReceiveMessage(m.UID, file);
            if (got <= 0) CountDownloadFailed(Stats());
            if (got < 0) {
                abort_ = true;
                break;
            }
            if (got == 0) continue;  // left on the server
            CountMessageRetrieved(Stats());
            const std::int64_t date = ParseIMAPInternalDate(m.InternalDate);
            if (date > 0) SetFileModTime(file, static_cast<std::int32_t>(date));
            struct stat st {};
            ::stat(file.c_str(), &st);
            conn_.MessageFile = file;
            conn_.MessageFileForm = kIMAPFileForm;
            const TDownloadResult result =
                ProcessDownloadedMessage(conn_, config.DomainPOP, Socket.get(), phase_);
            if (result == TDownloadResult::Duplicate) RemoveFile(file);
            if (!RemoteCopyMayGo(result)) continue;  // kept on the server, fetched again
            if (leave)
                AppendUIDLRecord(config.DataFile.view(), key,
                                 static_cast<std::uint32_t>(st.st_mtime),
                                 static_cast<std::uint32_t>(st.st_size));
        }
        if (remove) {
            if (!Command("UID STORE " + std::to_string(m.UID) + " +FLAGS.SILENT (\\Deleted)")) {
                abort_ = true;
                break;
            }
            if (Ok()) deleted.push_back(m.UID);
        }
    }
    if (!deleted.empty() && Socket->Connected && !Terminated()) {
        if (HasCapability("UIDPLUS")) {
            for (const std::string& set : UIDSets(deleted))
                if (!Command("UID EXPUNGE " + set, Limits.ListingDeadlineMs)) return false;
        } else if (!Command("EXPUNGE", Limits.ListingDeadlineMs)) {
            return false;
        }
    }
    return !abort_;
}

std::vector<std::pair<std::string, std::string>> TIMAPClientThread::ListedFolders(
    std::string_view kind, std::string_view refusedHead, std::string_view refusedTail) {
    std::vector<std::pair<std::string, std::string>> folders;
    for (const std::string& line : ResponseLines()) {
        const std::vector<std::string> tokens = SplitIMAPTokens(line);
        if (tokens.size() < 5 || tokens[0] != "*" || UpperCase(tokens[1]) != kind) continue;
        // A parent listed only for the folders below it, or a name without a folder.
        const std::string attributes = UpperCase(tokens[2]);
        if (attributes.find("\\NOSELECT") != std::string::npos ||
            attributes.find("\\NONEXISTENT") != std::string::npos)
            continue;
        const std::string& name = tokens[4];
        if (name.empty()) continue;
        const char delimiter =
            UpperCase(tokens[3]) == "NIL" || tokens[3].empty() ? '\0' : tokens[3][0];
        const std::string local = LocalIMAPFolderName(name, delimiter);
        if (local.empty() ||
            name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            Log(std::string(refusedHead) + name.substr(0, 200) + std::string(refusedTail) +
                ": it cannot be a local folder");
            continue;
        }
        folders.emplace_back(name, local);
    }
    return folders;
}

bool TIMAPClientThread::TakeOverSubscriptions() {
    if (!SendCommand("LSUB \"\" \"*\"") ||
        !ReadResponse(Limits.ListingDeadlineMs, Limits.MaxListingBytes))
        return false;
    if (!Ok()) return true;
    std::vector<std::string> names;
    for (const auto& folder : ListedFolders("LSUB", "Remote subscription '", "' not taken over")) {
        // As the IMAP service lists it; INBOX counts as subscribed anyway.
        const std::string shown = ToClientFolderName(folder.second);
        if (!SameText(shown, "INBOX")) names.push_back(shown);
    }
    // The root of the download: the migration's work folder, or the local
    // mailbox itself in the later phases.
    TPOP3ClientConnection root = conn_;
    root.Config.UseIMAP = 0;
    const std::string folder = GetDownloadFolder(root);
    if (folder.empty() || names.empty()) return true;
    EnsureFolder(folder);
    // There the root is the account's mailbox: a missing list first gets
    // what the IMAP service counts as subscribed, or the merge would leave
    // only the remote names subscribed.
    if (phase_ == mcFinish || phase_ == mcMigrateMessages)
        EnsureMigratedAccountSubscriptions(conn_.Config);
    if (!MergeSubscriptions(folder + std::string(kSubscriptionFileName), names))
        Log("Subscriptions could not be written to '" + folder + "'", true);
    return true;
}

void TIMAPClientThread::Session() {
    if (!Connect()) return;
    conn_.State = TPOP3ClientState::csCapa;
    // The greeting: anything but OK (PREAUTH, BYE) ends the session.
    if (!ReadLine(Limits.CommandDeadlineMs)) return;
    if (!response_.starts_with("* ") || SecondWord(response_) != "OK") return;
    if (!Command("CAPABILITY")) return;
    capabilities_ = response_;
    if (tlsMode_ != rsDisable && !tlsActive_ && HasCapability("STARTTLS")) {
        if (!Command("STARTTLS")) return;
        if (!Ok() || !StartTLS()) {
            Log("TLS connection could not be established with '" + peer_ + "': session ended",
                true);
            return;
        }
        // What the server offered before TLS no longer counts.
        if (!Command("CAPABILITY")) return;
        capabilities_ = response_;
    }
    conn_.State = TPOP3ClientState::csNone;
    if (!LogIn()) return;
    if (!Ok()) {
        outcome_ = status_.empty() ? kRemoteOutcomeFailed : kRemoteOutcomeLoginRefused;
        conn_.State = TPOP3ClientState::csEnd;
        Command("LOGOUT");
        return;
    }
    outcome_ = kRemoteOutcomeLoggedIn;
    if (phase_ == mcAuth) {
        authResult_ = 1;
        conn_.State = TPOP3ClientState::csQuit;
        Command("LOGOUT");
        return;
    }
    // The capabilities after the log-in (UIDPLUS) come with the completion
    // or are asked for.
    if (UpperCase(response_).find("[CAPABILITY ") != std::string::npos) {
        capabilities_ = response_.substr(UpperCase(response_).find("[CAPABILITY ") + 1);
        capabilities_ = capabilities_.substr(0, capabilities_.find(']'));
    } else {
        if (!Command("CAPABILITY")) return;
        capabilities_ = response_;
    }
    conn_.State = TPOP3ClientState::csRetr;
    if (!SendCommand("LIST \"\" \"*\"") ||
        !ReadResponse(Limits.ListingDeadlineMs, Limits.MaxListingBytes))
        return;
    if (!Ok()) {
        outcome_ = kRemoteOutcomeFailed;
        conn_.State = TPOP3ClientState::csQuit;
        Command("LOGOUT");
        return;
    }
    const std::vector<std::pair<std::string, std::string>> folders =
        ListedFolders("LIST", "Remote folder '", "' not downloaded");
    bool complete = true;
    for (const auto& [remote, local] : folders) {
        if (!DownloadFolder(remote, local)) {
            complete = false;
            break;
        }
    }
    if (!complete) outcome_ = kRemoteOutcomeFailed;
    if (!Socket->Connected || Terminated()) return;
    if (complete && phase_ != mcNone && phase_ != mcAuth && !TakeOverSubscriptions()) return;
    conn_.State = TPOP3ClientState::csQuit;
    Command("LOGOUT");
}

}  // namespace corvane
