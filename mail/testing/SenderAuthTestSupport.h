// What the DKIM and SPF tests share: the DNS zone server with the
// server's DNS settings pointed at it, test keys made once by openssl and
// opendkim-genkey and published there, and the independent peers that
// judge our signatures and sign messages for us (python3-dkim and Perl's
// Mail::DKIM), all asking the same zone server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/dns/DNSQueryCache.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/ZoneServer.h"

namespace corvane::testing {

// A TXT record's data in zone syntax: the text cut into quoted
// character-strings of at most 255 characters.
inline std::string ZoneTXT(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size() || i == 0; i += 255) {
        if (!out.empty()) out += ' ';
        std::string part = text.substr(i, 255);
        std::string quoted;
        for (char c : part) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        out += "\"" + quoted + "\"";
    }
    return out;
}

// The body of a PEM public key as one line, as openssl prints it.
inline std::string OpenSSLPublicKeyBody(const std::string& keyFile) {
    const std::string pem =
        ToolOutput("openssl pkey -in " + ShellQuote(keyFile) + " -pubout 2>/dev/null");
    std::string body;
    for (const std::string& line : OutputLines(pem))
        if (line.rfind("-----", 0) != 0) body += line;
    return body;
}

// Turns a message with CR LF line ends into its stored, dot-stuffed form.
inline std::string DotStuffed(const std::string& message) {
    std::string out;
    bool lineStart = true;
    for (char c : message) {
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

class SenderAuthPeers {
  public:
    static SenderAuthPeers& Shared() {
        static SenderAuthPeers peers;
        return peers;
    }

    ZoneServer& Zone() { return ZoneServer::Shared(); }

    // Points the server's DNS settings at the zone server again (a test of
    // another suite may have changed them). The zone server is a python
    // program that a loaded machine may leave unscheduled for seconds, so
    // the time-out is generous: an answer normally comes in milliseconds,
    // and no test here waits for a time-out from this server.
    void UseZone() {
        TDNSQueryProperties& props = CreateDnsQueryProperties();
        FillDnsQueryProperties(props, Zone().Address(), 10, 1, props.Cache, false);
    }

    // Publishes Text as the TXT record of Name.
    void PublishTXT(const std::string& name, const std::string& text) {
        Zone().Add(name + ". 60 IN TXT " + ZoneTXT(text) + "\n");
    }
    // Publishes the public half of the key file under Selector of Domain,
    // with Extra tags before p=.
    void PublishKey(const std::string& selector, const std::string& domain,
                    const std::string& keyFile, const std::string& extra = "") {
        PublishTXT(selector + "._domainkey." + domain,
                   "v=DKIM1; k=rsa; " + extra + "p=" + OpenSSLPublicKeyBody(keyFile));
    }

    // A 1024-bit PKCS#1 key made by openssl, and a 2048-bit PKCS#8 key made
    // by opendkim-genkey (its record is longer than one character-string).
    const std::string& Key1024File() const {
        MakeKeys();
        return key1024_;
    }
    const std::string& Key2048File() const {
        MakeKeys();
        return key2048_;
    }
    // The 2048-bit key in the PKCS#1 form, for Mail::DKIM's signer.
    const std::string& Key2048TraditionalFile() const {
        MakeKeys();
        return key2048Traditional_;
    }
    std::string Key1024() const { return ReadRaw(Key1024File()); }
    std::string Key2048() const { return ReadRaw(Key2048File()); }
    // The record opendkim-genkey wrote beside its key (the .txt file).
    const std::string& GenkeyRecordFile() const {
        MakeKeys();
        return genkeyRecord_;
    }

    const TempDir& Dir() const { return dir_; }

    // What python3-dkim says of each message file: "pass" or "fail".
    std::vector<std::string> PythonVerify(const std::vector<std::string>& files) {
        std::string script = Zone().PythonResolverSetup() + R"PY(
import sys, dkim
def txt(name, timeout=5):
    try:
        answer = dns.resolver.resolve(name.decode().rstrip('.'), 'TXT')
    except Exception:
        return None
    for record in answer:
        return b''.join(record.strings)
    return None
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        message = f.read()
    try:
        ok = dkim.verify(message, dnsfunc=txt, minkey=1024)
    except Exception:
        ok = False
    print('pass' if ok else 'fail')
)PY";
        return OutputLines(RunPython(dir_, script, files));
    }

    // What Mail::DKIM::Verifier says of each message file ("pass", "fail",
    // "invalid", "none").
    std::vector<std::string> PerlVerify(const std::vector<std::string>& files) {
        const std::string script = WriteTestFile(dir_, "verify.pl", R"PL(
use strict; use warnings;
use Mail::DKIM::Verifier;
for my $file (@ARGV) {
    open(my $fh, '<', $file) or die;
    binmode $fh;
    my $v = Mail::DKIM::Verifier->new();
    while (my $line = <$fh>) { $line =~ s/\015?\012/\015\012/; $v->PRINT($line); }
    $v->CLOSE;
    print $v->result, "\n";
}
)PL");
        std::string command = Zone().PerlResolverEnvironment() + " perl " + ShellQuote(script);
        for (const std::string& f : files) command += " " + ShellQuote(f);
        return OutputLines(RunClient(command, 60).output);
    }

    // Signs the message file with python3-dkim and writes the signed
    // message (unstuffed) to Target.
    bool PythonSign(const std::string& file, const std::string& target, const std::string& selector,
                    const std::string& domain, const std::string& keyFile, const std::string& canon,
                    const std::string& algorithm, bool withLength) {
        const std::string script = R"PY(
import sys, dkim
path, target, selector, domain, key, canon, algorithm, length = sys.argv[1:9]
with open(path, 'rb') as f:
    message = f.read()
with open(key, 'rb') as f:
    pem = f.read()
c = canon.encode()
signature = dkim.sign(message, selector.encode(), domain.encode(), pem,
                      canonicalize=(c, c), signature_algorithm=algorithm.encode(),
                      include_headers=[b'from', b'to', b'subject', b'date'],
                      length=(length == '1'))
with open(target, 'wb') as f:
    f.write(signature + message)
print('signed')
)PY";
        const std::string out = RunPython(
            dir_, script,
            {file, target, selector, domain, keyFile, canon, algorithm, withLength ? "1" : "0"});
        return out.find("signed") != std::string::npos;
    }

    // Signs the message file with Mail::DKIM::Signer and writes the signed
    // message to Target.
    bool PerlSign(const std::string& file, const std::string& target, const std::string& selector,
                  const std::string& domain, const std::string& keyFile, const std::string& canon) {
        const std::string script = WriteTestFile(dir_, "sign.pl", R"PL(
use strict; use warnings;
use Mail::DKIM::Signer;
my ($file, $target, $selector, $domain, $key, $canon) = @ARGV;
open(my $fh, '<', $file) or die; binmode $fh;
my $message = do { local $/; <$fh> }; close $fh;
my $s = Mail::DKIM::Signer->new(Algorithm => 'rsa-sha256', Method => "$canon/$canon",
    Domain => $domain, Selector => $selector, KeyFile => $key,
    Headers => 'from:to:subject:date');
(my $copy = $message) =~ s/\015?\012/\015\012/g;
$s->PRINT($copy); $s->CLOSE;
my $field = $s->signature->as_string;
$field =~ s/\015?\012/\015\012/g;
open(my $out, '>', $target) or die; binmode $out;
print $out $field, "\015\012", $message; close $out;
print "signed\n";
)PL");
        const ToolResult r =
            RunTool("perl " + ShellQuote(script) + " " + ShellQuote(file) + " " +
                    ShellQuote(target) + " " + ShellQuote(selector) + " " + ShellQuote(domain) +
                    " " + ShellQuote(keyFile) + " " + ShellQuote(canon));
        return r.output.find("signed") != std::string::npos;
    }

  private:
    SenderAuthPeers() { UseZone(); }

    // The keys are made on first use: the SPF tests need none.
    void MakeKeys() const {
        if (!key1024_.empty()) return;
        const std::string key1024 = dir_.File("k1024.pem");
        const ToolResult a =
            RunTool("openssl genrsa -traditional -out " + ShellQuote(key1024) + " 1024");
        if (a.exitCode != 0) throw std::runtime_error("openssl genrsa: " + a.output);
        const ToolResult b =
            RunTool("opendkim-genkey -b 2048 -s big -d example.test -D " + ShellQuote(dir_.Path()));
        if (b.exitCode != 0) throw std::runtime_error("opendkim-genkey: " + b.output);
        // Mail::DKIM reads only the PKCS#1 form.
        const std::string traditional = dir_.File("big.rsa.pem");
        const ToolResult c =
            RunTool("openssl rsa -traditional -in " + ShellQuote(dir_.File("big.private")) +
                    " -out " + ShellQuote(traditional));
        if (c.exitCode != 0) throw std::runtime_error("openssl rsa: " + c.output);
        key2048_ = dir_.File("big.private");
        genkeyRecord_ = dir_.File("big.txt");
        key2048Traditional_ = traditional;
        key1024_ = key1024;
    }

    TempDir dir_;
    mutable std::string key1024_;
    mutable std::string key2048_;
    mutable std::string genkeyRecord_;
    mutable std::string key2048Traditional_;
};

}  // namespace corvane::testing
