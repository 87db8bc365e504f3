/*
 * Collects the searchable text of a message in one forward pass over its lines. Entity reads a
 * header and then recurses into a multipart or an attached message, or gathers the body and hands
 * it to AddText for decoding. NextLine stops at the boundary lines of the open multiparts, so an
 * inner part ends where its container continues. The output grows in one string, which Take moves
 * out at the end.
 */
#include "mail/imap/SearchText.h"

#include <vector>

#include "platform/codec/Charset.h"
#include "platform/mime/EncodedWords.h"
#include "platform/mime/HeaderFields.h"
#include "platform/mime/HtmlText.h"
#include "platform/mime/MimeBodies.h"
#include "platform/text/StringUnit.h"

namespace corvane {

namespace {

// Multiparts and attached messages count alike. An entity of either kind at depth 16 is not
// opened: its lines are read and dropped.
constexpr int kMaxDepth = 16;

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The lines of a message in memory, each without its line end.
class TLineReader {
  public:
    explicit TLineReader(std::string_view text) : text_(text) {}
    bool Next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        std::size_t lf = text_.find('\n', pos_);
        // A last line without a line end is still returned; pos_ then lies past the end, so the
        // next call gives false.
        if (lf == std::string_view::npos) lf = text_.size();
        line = text_.substr(pos_, lf - pos_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = lf + 1;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

class TTextWalk {
  public:
    explicit TTextWalk(std::string_view message) : lines_(message) {}

    // Walks one entity (header and body) whose first line comes next;
    // Message tells whether it is an attached message, whose header is
    // searchable text.
    void Entity(int depth, bool message) {
        std::string contentType, charset, boundary, name, encoding;
        const std::string header = ReadMimePartHeader(
            [this](std::string& line) {
                std::string_view l;
                if (!NextLine(l)) return false;
                line.assign(l);
                return true;
            },
            contentType, charset, boundary, name, encoding, nullptr, {}, false);
        // The header can be added only now, once it has been read to its end, and it precedes the
        // texts of the message's parts.
        if (message) out_ += DecodeMimeWords(header);
        if (StartsWith(contentType, "multipart/") && !boundary.empty() && depth < kMaxDepth) {
            Multipart(depth, boundary);
            return;
        }
        if (contentType == "message/rfc822" && depth < kMaxDepth) {
            Entity(depth + 1, true);
            return;
        }
        // A part that names no type counts as text.
        const bool text = contentType.empty() || StartsWith(contentType, "text/");
        std::string body;
        std::string_view line;
        while (NextLine(line)) {
            // Lines of other types must still be read, or the walk would not reach the next
            // boundary line.
            if (!text) continue;
            body.append(line);
            body += "\r\n";
        }
        if (text) AddText(body, contentType, charset, encoding);
    }

    std::string Take() { return std::move(out_); }

  private:
    // The next line of the current part; false at the end of the message
    // and at a boundary line of a multipart around it, which stays for
    // that multipart.
    bool NextLine(std::string_view& line) {
        // A line refused here stays held, so repeated calls keep returning false until Multipart
        // releases it.
        if (!held_) {
            if (!lines_.Next(line_)) return false;
            held_ = true;
        }
        // Comparing just the start lets boundary "out" match both "--out" and the closing
        // "--out--".
        if (StartsWith(line_, "--"))
            for (const std::string& b : boundaries_)
                if (StartsWith(line_.substr(2), b)) return false;
        line = line_;
        held_ = false;
        return true;
    }

    void Multipart(int depth, const std::string& boundary) {
        boundaries_.push_back(boundary);
        std::string_view line;
        // The preamble.
        while (NextLine(line)) {
        }
        for (;;) {
            if (!held_ || !StartsWith(line_, "--" + boundary))
                break;  // an outer boundary, or the end
            // For "--out--" and boundary "out" this leaves "--", the mark of the closing line.
            const std::string_view rest = line_.substr(2 + boundary.size());
            held_ = false;
            if (StartsWith(rest, "--")) {
                // The closing line: the epilogue follows, up to an outer
                // boundary.
                boundaries_.pop_back();
                while (NextLine(line)) {
                }
                return;
            }
            Entity(depth + 1, false);
        }
        boundaries_.pop_back();
    }

    void AddText(const std::string& body, const std::string& contentType,
                 const std::string& charset, const std::string& encoding) {
        std::string decoded;
        if (encoding == "base64")
            decoded = DecodeMimeContent(meBase64, body);
        else if (encoding == "quoted-printable")
            decoded = DecodeMimeContent(meQuoted, body);
        else
            decoded = body;
        const std::string lower = LowerCase(charset);
        // HtmlToText is given the charset itself, left empty for UTF-8 or none, so HTML skips the
        // conversion below.
        if (contentType == "text/html") {
            out_ += HtmlToText(decoded, lower == "utf-8" || lower.empty() ? "" : charset);
        } else if (!lower.empty() && lower != "utf-8" && lower != "us-ascii") {
            out_ += ConvertCharset(charset, "UTF-8", decoded);
        } else {
            out_ += decoded;
        }
        // Keeps the last word of one part from running into the first of the next.
        out_ += "\r\n";
    }

    TLineReader lines_;
    std::string_view line_;
    bool held_ = false;
    std::vector<std::string> boundaries_;
    std::string out_;
};

}  // namespace

std::string MessageSearchText(std::string_view message) {
    TTextWalk walk(message);
    walk.Entity(0, false);
    return walk.Take();
}

}  // namespace corvane
