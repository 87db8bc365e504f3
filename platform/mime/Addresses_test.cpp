#include "platform/mime/Addresses.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/text/NumberUtils.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::RunPython;
using testing::TempDir;
using testing::WriteTestFile;

struct ExtractCase {
    std::string value;
    bool bare;
    bool stripComments;
    bool filterChars;
    char extraChar;
    std::string expected;
};

TEST(Addresses, ExtractAddress) {
    const ExtractCase cases[] = {
        {"\"Doe, John\" <jd@x>", true, false, false, 0, "jd@x"},
        {"\"Doe, John\" <jd@x>", false, false, false, 0, "<jd@x>"},
        {"< a@b >", true, false, false, 0, "a@b"},
        // The last '<' and the first '>': a list gives nothing.
        {"<a@b>, <c@d>", true, false, false, 0, ""},
        {"x <a@b", true, false, false, 0, ""},
        {"a@b (Comment)", true, true, false, 0, "a@b"},
        {"a@b (Comment)", true, false, false, 0, "a@b (Comment)"},
        {"a @ b", true, true, false, 0, "a@b"},
        {"user@host.", true, false, false, 0, "user@host"},
        {"a@b..", true, false, false, 0, "a@b."},
        {"Bob <bob@x.>", true, false, false, 0, "bob@x"},
        {" a@b ", true, false, false, 0, " a@b "},
        {"", false, false, false, 0, "<>"},
        {"", true, false, false, 0, ""},
        {"<a b@c>", true, false, true, 0, "ab@c"},
        {"a@b>", true, false, false, 0, "a@b>"},
        {"a@b>", false, false, true, 0, "<a@b>"},
        {"<x;y@z>", true, false, true, ';', "x;y@z"},
        {"<\xC3\xA9t\xC3\xA9@x>", true, false, true, 0, "t@x"},
    };
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ExtractAddress(c.value, c.bare, c.stripComments, c.filterChars, c.extraChar),
                  c.expected);
    }
    // Filtering looks at the first 255 characters only.
    EXPECT_EQ(ExtractAddress(std::string(300, 'a'), true, false, true, 0), std::string(255, 'a'));
}

TEST(Addresses, FilterAndComments) {
    EXPECT_EQ(FilterAddressChars("a,b;c", ';'), "ab;c");
    EXPECT_EQ(FilterAddressChars("!#$%&'*+-./=?@^_`{|}~az09AZ", 0), "!#$%&'*+-./=?@^_`{|}~az09AZ");
    EXPECT_EQ(FilterAddressChars(std::string("a\0b \"()<>[]\\:;,\x7F\x80z", 18), 0), "abz");

    const struct {
        const char* text;
        bool removeSpaces;
        const char* expected;
    } cases[] = {
        {"a(b)c", false, "ac"},
        // Comments do not nest.
        {"(a (b) c)x", false, " c)x"},
        // A missing ')' takes the '(' and the character after it.
        {"a(bc", false, "ac"},
        {"a)b(c)", false, "a)b(c)"},
        {" a b (x) ", true, "ab"},
        {" a ", false, " a "},
    };
    for (const auto& c : cases) EXPECT_EQ(StripParenComments(c.text, c.removeSpaces), c.expected);
}

TEST(Addresses, DomainAndMailbox) {
    EXPECT_EQ(GetAddressDomain("Joe <Joe@X.Example>"), "x.example");
    EXPECT_EQ(GetAddressMailbox("Joe <Joe@X>"), "Joe");
    EXPECT_EQ(GetAddressDomain("a@b@c"), "b@c");
    EXPECT_EQ(GetAddressDomain("local"), "");
    EXPECT_EQ(GetAddressMailbox("local"), "local");
    EXPECT_EQ(GetAddressMailbox(""), "");
}

TEST(Addresses, ParseAddressList) {
    TStringList addresses, names;
    ParseAddressList("\"Doe, J\" <j@x>; k@y,", &addresses, &names, false, false);
    ASSERT_EQ(addresses.Count(), 2);
    EXPECT_EQ(addresses[0], "<j@x>");
    EXPECT_EQ(addresses[1], "k@y");
    EXPECT_EQ(names[0], "\"Doe, J\"");
    EXPECT_EQ(names[1], "");

    addresses.Clear();
    names.Clear();
    ParseAddressList("\"Doe, J\" <j@x>; k@y,", &addresses, &names, true, true);
    EXPECT_EQ(names[0], "Doe, J");
    EXPECT_EQ(addresses[1], "<k@y>");

    // An escaped quote does not end the quoted name; empty items stay.
    addresses.Clear();
    names.Clear();
    ParseAddressList("\"a \\\" , b\" <c@d> trailing, e@f,,g@h", &addresses, &names, false, false);
    ASSERT_EQ(addresses.Count(), 4);
    EXPECT_EQ(addresses[0], "<c@d> trailing");
    EXPECT_EQ(names[0], "\"a \\\" , b\"");
    EXPECT_EQ(addresses[1], "e@f");
    EXPECT_EQ(addresses[2], "");
    EXPECT_EQ(addresses[3], "g@h");

    // Either list may be left out; they stay parallel when both are given.
    names.Clear();
    ParseAddressList("a <b@c>, d@e", nullptr, &names, true, false);
    EXPECT_EQ(names.Count(), 2);
    ParseAddressList("", &addresses, nullptr, false, false);
    EXPECT_EQ(addresses.Count(), 4);

    std::string address, name;
    SplitAddressAndName("\"Joe\" <j@x>", address, name, true);
    EXPECT_EQ(address, "j@x");
    EXPECT_EQ(name, "Joe");
    SplitAddressAndName("", address, name, true);
    EXPECT_EQ(address, "");
    EXPECT_EQ(name, "");
}

TEST(Addresses, FormatAddress) {
    EXPECT_EQ(FormatAddress("Name", "a@b", true), "\"Name\" <a@b>");
    EXPECT_EQ(FormatAddress("", "a@b", true), "a@b");
    EXPECT_EQ(FormatAddress("", "a@b", false), "<a@b>");
    EXPECT_EQ(FormatAddress("Name", "Other <a@b>", true), "\"Name\" <a@b>");
    // A display name cannot end the quotes or the header line.
    EXPECT_EQ(FormatAddress("Evil\"\r\nBcc: x@y", "a@b", true), "\"Evil\\\"  Bcc: x@y\" <a@b>");
    EXPECT_EQ(FormatAddress("back\\slash", "a@b", true), "\"back\\\\slash\" <a@b>");
}

TEST(Addresses, EncodeAddressList) {
    EXPECT_EQ(EncodeAddressList("J\xC3\xB6rg <j@x>, Bob <b@y>", meQuoted, "utf-8"),
              "=?utf-8?Q?J=C3=B6rg?= <j@x>; Bob <b@y>");
    EXPECT_EQ(EncodeAddressList("a <b@c>, d@e", meQuoted, "utf-8"), "a <b@c>, d@e");
    EXPECT_EQ(EncodeAddressList("\"J\xC3\xB6rg\" <j@x>; k@y", meBase64, ""),
              "=?utf-8?B?IkrDtnJnIg==?= <j@x>; <k@y>");
}

TEST(AddressesPeer, FormattedAddressesParseBackInPython) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Plain Name", "Plain Name"},
        {"Doe, John", "Doe, John"},
        {"Quote \"Me\" Now", "Quote \"Me\" Now"},
        {"back\\slash", "back\\slash"},
        {"Evil\"\r\nBcc: victim@example.com", "Evil\"  Bcc: victim@example.com"},
        {"Line\nBreak", "Line Break"},
    };
    std::string input;
    for (const auto& [name, expected] : names)
        input += "x" + BytesToHex(FormatAddress(name, "user@example.com", true)) + "\n";
    WriteTestFile(dir, "in.txt", input);
    // Python parses each text as the value of a To field of a message and
    // answers with the number of fields, the name and the address.
    const std::string out = RunPython(dir, R"(
import sys, binascii, email, email.utils
for line in open(sys.argv[1]).read().splitlines():
    value = binascii.unhexlify(line[1:]).decode('utf-8')
    msg = email.message_from_string('To: ' + value + '\r\n\r\nbody\r\n')
    name, addr = email.utils.parseaddr(msg['To'])
    print(len(msg.keys()), 'x' + binascii.hexlify(name.encode()).decode(), addr)
)",
                                      {dir.File("in.txt")});
    std::istringstream lines(out);
    for (const auto& [name, expected] : names) {
        SCOPED_TRACE(name);
        int fields = 0;
        std::string hexName, address;
        ASSERT_TRUE(lines >> fields >> hexName >> address) << out;
        EXPECT_EQ(fields, 1);
        EXPECT_EQ(HexToBytes(hexName.substr(1), 2), expected);
        EXPECT_EQ(address, "user@example.com");
    }
}

TEST(AddressesPeer, EncodedListReadsBackInPython) {
    TempDir dir;
    const std::string list =
        "J\xC3\xB6rg M\xC3\xBCller <j@x.example>, Bob <b@y.example>; "
        "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD <ivan@z.example>";
    std::string input;
    for (const TMIMEEncoding e : {meQuoted, meBase64})
        input += EncodeAddressList(list, e, "utf-8") + "\n";
    WriteTestFile(dir, "in.txt", input);
    const std::string out = RunPython(dir, R"(
import sys, binascii, email.utils
from email.header import decode_header, make_header
for line in open(sys.argv[1]).read().splitlines():
    for item in line.split('; '):
        name, addr = email.utils.parseaddr(item)
        print('x' + binascii.hexlify(str(make_header(decode_header(name))).encode()).decode(), addr)
)",
                                      {dir.File("in.txt")});
    std::istringstream lines(out);
    const std::pair<std::string, std::string> expected[] = {
        {"J\xC3\xB6rg M\xC3\xBCller", "j@x.example"},
        {"Bob", "b@y.example"},
        {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "ivan@z.example"},
    };
    for (int form = 0; form < 2; ++form) {
        for (const auto& [name, address] : expected) {
            std::string hexName, addr;
            ASSERT_TRUE(lines >> hexName >> addr) << out;
            EXPECT_EQ(HexToBytes(hexName.substr(1), 2), name);
            EXPECT_EQ(addr, address);
        }
    }
}

}  // namespace
}  // namespace corvane
