// The one form in which a message lies on disk, and the conversions
// between it and the plain text of a message.
//
// A message file of the incoming queue (_incoming/*.tmp), of the outgoing
// queue and its retry folder, and of a POP3 mailbox (*.tmp) holds the
// message exactly as the DATA command carries it: lines end with CR LF and
// every line that begins with '.' has one more '.' in front of it
// ("dot-stuffed"); the lone "." that ends DATA is not stored. The SMTP
// session writes what it receives unchanged, the outgoing queue copies the
// message file byte for byte behind its header block, and the SMTP client
// sends the bytes from DataOffset on as they are; the line end before the
// final "." is not stored, so the message is the file's bytes and one more
// CR LF. Only IMAP mailbox files (*.imap) differ: they hold the plain
// message, unstuffed (one leading '.' removed per line) and with its last
// line end, exactly as IMAP clients read it and as APPEND gives it, so a
// message delivered by SMTP and one APPENDed lie there alike. Delivery
// into an IMAP folder puts back the last line end (PlainFormOfStoredText,
// TDotUnstuffer::Finish); the way back takes it off again
// (StoredFormOfPlainText). An IMAP file written before that without its
// last line end is read as a message that ends with one.
//
// Every writer of a queue file therefore writes the stored form: code that
// composes a message (notices, reports, replies, copies with new text)
// puts its text through StuffMessageText, and code that hands a stored
// message to a reader of plain text (the IMAP store, a signature check,
// an outside tool) puts it through UnstuffMessageText or TDotUnstuffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The two forms of a message file.
enum class TMessageFileForm : std::uint8_t {
    DataStuffed,  // as DATA carries it: queue files and POP3 mailbox files
    Unstuffed,    // plain text: IMAP mailbox files
};

inline constexpr TMessageFileForm kQueueFileForm = TMessageFileForm::DataStuffed;
inline constexpr TMessageFileForm kPOP3FileForm = TMessageFileForm::DataStuffed;
inline constexpr TMessageFileForm kIMAPFileForm = TMessageFileForm::Unstuffed;

// Text in the stored form: a '.' is put before every line that begins with
// '.' (a line begins at the start of Text and after every LF). Nothing
// else changes; line ends stay as they are.
std::string StuffMessageText(std::string_view text);

// Stored text back in plain form: one '.' is removed from every line that
// begins with '.'. UnstuffMessageText(StuffMessageText(x)) == x.
std::string UnstuffMessageText(std::string_view text);

// A whole stored message as an IMAP file holds it: UnstuffMessageText and
// the last line end that the stored form leaves out (CR LF, none when
// Text is empty).
std::string PlainFormOfStoredText(std::string_view text);

// A whole plain message (an IMAP file) in the stored form: its last line
// end (CR LF or LF) taken off and the rest put through StuffMessageText.
std::string StoredFormOfPlainText(std::string_view text);

// UnstuffMessageText over a message read in blocks: the state of "at the
// start of a line" carries from one block to the next, so a line that
// begins in one block and a dot at the first byte of the next are handled
// as in one piece.
class TDotUnstuffer {
  public:
    // The plain form of Block, the continuation of the blocks before it.
    std::string Feed(std::string_view block);
    // After the last block of a whole stored message: the last line end
    // the stored form leaves out (CR LF), or '' when nothing was fed.
    std::string Finish() const { return fed_ ? "\r\n" : ""; }

  private:
    bool atLineStart_ = true;
    bool fed_ = false;
};

// Message bytes as an SMTP client sends them, turned into the stored form
// block by block (DATA after its terminator is cut off, or the BDAT chunks
// one after another); the state carries over from one block to the next,
// so a line that starts at a block edge is handled as in one piece.
//
// Line ends: CR LF stays; a bare CR or a bare LF becomes CR LF, and a '.'
// that begins the line after such a converted line end gets one more '.'
// (the client did not stuff it, because for SMTP it began no line). So a
// stored message never holds a bare CR or LF, and a stored line "." can
// only come from a stuffed "..". Dots: with Stuffed (DATA) the client's
// stuffing is kept as it is, except that a line of a single '.' (which
// only a dot between bare line ends can make) is stored as ".."; without
// it (BDAT) every line that begins with '.' gets one more. The last line end of the message is not
// stored (for DATA that is the CR LF before the final "."), so both commands store the same bytes
// for the same message.
class TStoredFormWriter {
  public:
    // Begins a message; Stuffed: its bytes come dot-stuffed (DATA).
    void Start(bool stuffed);
    // Appends the stored form of Block to Out.
    void Feed(std::string_view block, std::string& out);
    // The end of a transfer that breaks off (the message goes on later):
    // appends what is held back, a pending line end, to Out.
    void Flush(std::string& out);
    // The end of the message: a held-back last line end is dropped.
    void Finish();
    // The size of the message fed since Start as its author wrote it: the
    // bytes of its stored form without the one '.' that every stored line
    // beginning with '.' carries for transparency, and with the last line
    // end that is not stored (counted once Finish has dropped it). For a
    // client that sends CR LF line ends and stuffs its dots, that is the
    // size RFC 1870 declares with SIZE=: DATA's bytes up to and including
    // the CR LF before the final ".", less the dots added for
    // transparency; BDAT's chunk bytes.
    std::int64_t PlainSize() const { return plainSize_; }

  private:
    enum TLineStart : std::uint8_t { lsNone, lsReal, lsConverted };
    void LineEnd(TLineStart kind, std::string& out);
    // Adds the plain bytes of Out from position From on to PlainSize.
    void Count(const std::string& out, std::size_t from);
    std::int64_t plainSize_ = 0;
    bool countAtLineStart_ = true;
    bool stuffed_ = true;
    bool pendingCR_ = false;
    bool pendingEOL_ = false;
    bool pendingDot_ = false;
    TLineStart lineStart_ = lsReal;
};

}  // namespace corvane
