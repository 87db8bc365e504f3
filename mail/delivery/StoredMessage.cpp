/*
 * Converts message text between its dot-stuffed and plain forms one byte at a time, remembering
 * little more than whether the next byte begins a line. The two whole-text functions that remove
 * dots run a TDotUnstuffer over a single block. TStoredFormWriter holds back a CR, a line end or a
 * leading dot until the next byte settles how it is written, so the output can lag behind the
 * input across Feed calls. Each message needs Start, then its Feed calls, then Finish.
 */
#include "mail/delivery/StoredMessage.h"

namespace corvane {

std::string StuffMessageText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 1);
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

std::string UnstuffMessageText(std::string_view text) {
    TDotUnstuffer unstuffer;
    return unstuffer.Feed(text);
}

std::string PlainFormOfStoredText(std::string_view text) {
    TDotUnstuffer unstuffer;
    std::string plain = unstuffer.Feed(text);
    plain += unstuffer.Finish();
    return plain;
}

std::string StoredFormOfPlainText(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(text.ends_with("\r\n") ? 2 : 1);
    return StuffMessageText(text);
}

std::string TDotUnstuffer::Feed(std::string_view block) {
    // Empty blocks do not count, so an empty message gets no line end from Finish.
    if (!block.empty()) fed_ = true;
    std::string out;
    out.reserve(block.size());
    for (const char c : block) {
        const bool drop = atLineStart_ && c == '.';
        // Updated even when the dot is dropped: in "..x" the first dot goes, and the second stays
        // because it no longer begins the line.
        atLineStart_ = c == '\n';
        if (!drop) out += c;
    }
    return out;
}

void TStoredFormWriter::Start(bool stuffed) {
    stuffed_ = stuffed;
    pendingDot_ = false;
    pendingCR_ = false;
    pendingEOL_ = false;
    lineStart_ = lsReal;
    plainSize_ = 0;
    countAtLineStart_ = true;
}

void TStoredFormWriter::Count(const std::string& out, std::size_t from) {
    for (std::size_t i = from; i < out.size(); ++i) {
        // Counts written bytes, not input, so it needs its own line-start flag: lineStart_ may
        // already be ahead of Out.
        if (!(countAtLineStart_ && out[i] == '.')) ++plainSize_;
        countAtLineStart_ = out[i] == '\n';
    }
}

void TStoredFormWriter::LineEnd(TLineStart kind, std::string& out) {
    // A line of a single '.' ended by a converted line end: stored as
    // "..", so that no stored line can read as the end of the data.
    if (pendingDot_) out += "..";
    pendingDot_ = false;
    // A second line end proves the held one is not the last. "a\r\n\r\n" writes "a\r\n" and keeps
    // one line end back.
    if (pendingEOL_) out += "\r\n";
    pendingEOL_ = true;
    lineStart_ = kind;
}

void TStoredFormWriter::Feed(std::string_view block, std::string& out) {
    const std::size_t from = out.size();
    out.reserve(out.size() + block.size() + 8);
    for (const char c : block) {
        if (pendingCR_) {
            pendingCR_ = false;
            if (c == '\n') {
                LineEnd(lsReal, out);
                continue;
            }
            // No continue here: c itself still has to be handled below.
            LineEnd(lsConverted, out);  // a bare CR
        }
        if (c == '\r') {
            pendingCR_ = true;
            continue;
        }
        if (c == '\n') {  // a bare LF
            LineEnd(lsConverted, out);
            continue;
        }
        if (pendingEOL_) {
            out += "\r\n";
            pendingEOL_ = false;
        }
        if (pendingDot_) {
            pendingDot_ = false;
            out += '.';
            // Of "..x" both dots are written here and x follows normally; ".x" writes its held dot
            // and falls through to write x.
            if (c == '.') {  // the client's stuffed pair
                out += '.';
                continue;
            }
        } else if (c == '.' && stuffed_ && lineStart_ == lsReal) {
            // A dot the client stuffed, or a line "." of its own: the
            // next byte tells.
            pendingDot_ = true;
            lineStart_ = lsNone;
            continue;
        } else if (c == '.' && (lineStart_ == lsConverted || lineStart_ == lsReal)) {
            // This is the added dot; the client's own follows below, so ".x" from BDAT becomes
            // "..x".
            out += '.';
        }
        lineStart_ = lsNone;
        out += c;
    }
    Count(out, from);
}

void TStoredFormWriter::Flush(std::string& out) {
    const std::size_t from = out.size();
    if (pendingDot_) out += '.';
    pendingDot_ = false;
    if (pendingCR_) {
        pendingCR_ = false;
        LineEnd(lsConverted, out);
    }
    if (pendingEOL_) out += "\r\n";
    pendingEOL_ = false;
    Count(out, from);
}

void TStoredFormWriter::Finish() {
    // The last line end is part of the message, though it is not stored.
    if (pendingEOL_ || pendingCR_) plainSize_ += 2;
    pendingDot_ = false;
    pendingCR_ = false;
    pendingEOL_ = false;
    lineStart_ = lsReal;
}

}  // namespace corvane
