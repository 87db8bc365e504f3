// DKIM signing of outgoing mail by sender domain: the settings of a
// domain in "domainkey.dat" in its folder under the mail root, and the
// signer that the outgoing queue writer hands each message file to.
//
// "domainkey.dat" holds five lines, each ended by LF when written (CR, LF
// or CR LF are read): "1" or "0" for active, the selector, the signing
// domain (empty: the sending domain), the canonicalisation as the number of
// its TCanonMethod, and the RSA private key on one line (the base64 of its
// DER form without marker lines). The file holds a secret: it is written
// with mode 0600 and replaced atomically.
//
// A message is signed only when someone the server answers for stands
// behind it (TDKIMSigningFacts): mail that an authenticated local sender of
// the sending domain submitted, the server's own messages, or mail whose
// signature by that domain verified on arrival. A relayed or list copy of
// outside mail that merely claims a local From is never signed.
#pragma once

#include <string>
#include <string_view>

#include "mail/senderauth/DKIMSignature.h"

namespace corvane {

// The DKIM settings of one domain.
struct TDomainKey {
    bool Active = false;
    std::string Selector;  // at most 255 characters
    std::string Domain;    // at most 255 characters; '' means the sending domain
    TCanonMethod Canon = cmRelaxed;
    std::string PrivateKey;
};

// The name of a domain's settings file.
inline constexpr std::string_view kDomainKeyFileName = "domainkey.dat";

// Clears Key and reads the five lines of FileName into it; lines missing at
// the end leave their fields cleared, a first line that is no number (or
// "0") leaves the settings inactive, a fourth line that is no method number
// reads as cmRelaxed. False when the file cannot be read.
bool LoadDomainKey(std::string_view fileName, TDomainKey& key);

// Creates or replaces FileName with the five lines of Key (mode 0600,
// replaced atomically). False when it cannot be written.
bool SaveDomainKey(std::string_view fileName, const TDomainKey& key);

// What the caller knows of where an outgoing message comes from; the
// outgoing queue writer fills it from the transaction record of the
// message (and, for copies made from another message, of that message).
struct TDKIMSigningFacts {
    // The address of the local account that submitted the message in an
    // authenticated session (Conn.SenderAccountAddress when Conn.SenderIsLocal
    // and Conn.Authenticated, or the client is a trusted local one,
    // Conn.LocalClient); '' otherwise, and for relayed, forwarded and list
    // copies of mail that came from outside.
    std::string LocalSubmitter;
    // The server composed the message itself for the sending domain: a
    // notice, a delivery report, an autoresponder or list-server answer.
    // Copies and forwards of received mail do not count.
    bool ServerGenerated = false;
    // The d= domain of a DKIM signature of the message that verified
    // (VerifyMessageDKIM gave dkimPass) when it arrived; '' otherwise.
    std::string VerifiedDomain;
};

// Whether Facts allow signing mail from a sender in SendingDomain whose
// settings belong to the local domain LocalDomain (after the cluster
// master took its place): the server composed it, a local submitter's
// domain maps to LocalDomain, or VerifiedDomain is SendingDomain or a
// parent of it.
bool MaySignForDomain(const TDKIMSigningFacts& facts, std::string_view sendingDomain,
                      std::string_view localDomain);

// Signs the message file FileName (dot-stuffed, as queued) when the
// domain of its "Sender:" field, else of its "From:" field, is a local
// domain (its cluster's master standing in for a member) whose settings are
// active with a readable key, and Facts allow it (MaySignForDomain). A
// first DKIM-Signature field with the same selector is replaced; others
// stay below the new one. The signature is rsa-sha256 over the default
// header list and the whole body. True when signed: FileName then names the
// signed file and the old file is deleted. False, with FileName and its
// file unchanged, in every other case.
bool SignOutgoingMessage(std::string& fileName, const TDKIMSigningFacts& facts);

}  // namespace corvane
