// The BODY, BODYSTRUCTURE and ENVELOPE texts of message files, kept in
// memory for every IMAP session of the process.
//
// Describing a message means reading and walking its file; a client that
// fetches the structure of a whole folder again (on every new connection,
// say) would pay that for every message each time. The texts are kept by
// the identity of the file they were made from (its path, size,
// modification time, inode and device), so a file that changed, was
// replaced or renamed is never answered from an old text: a lookup with an
// identity that differs from the kept one drops the old entry. The store is
// bounded (kStructureTextBytes of texts); the least recently used entries
// go first. Safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Which text of a message.
enum TStructureText : std::uint8_t {
    stBody,           // the BODY item
    stBodyStructure,  // the BODYSTRUCTURE item
    stEnvelope,       // the ENVELOPE item
};

// The most bytes of texts (and paths) kept at once.
constexpr std::size_t kStructureTextBytes = 64u << 20;

// What tells one message file from another, or from itself after a change.
struct TMessageFileIdentity {
    std::string Path;
    std::int64_t Size = 0;
    std::int64_t ModTimeNs = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Device = 0;
};

// The identity of the file Path; false when it cannot be had (the file is
// missing or not a regular file).
bool GetMessageFileIdentity(std::string_view path, TMessageFileIdentity& identity);

// The kept text Kind of the file Identity into Text; false when none is
// kept for exactly that identity.
bool FindStructureText(const TMessageFileIdentity& identity, TStructureText kind,
                       std::string& text);

// Keeps Text as the text Kind of the file Identity (an entry of the same
// path with another identity is replaced). A text larger than a sixteenth
// of the store is not kept.
void KeepStructureText(const TMessageFileIdentity& identity, TStructureText kind,
                       std::string_view text);

// Forgets every kept text.
void ClearStructureTexts();

// The bytes of texts and paths kept now.
std::size_t StructureTextBytes();

}  // namespace corvane
