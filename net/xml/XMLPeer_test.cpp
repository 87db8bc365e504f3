// python3's xml.etree and xml.dom.minidom as independent judges: they read
// the XML we write, and write the XML we read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "net/xml/XMLUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

using testing::OutputLines;
using testing::ReadTestFile;
using testing::RunPython;
using testing::TempDir;
using testing::WriteTestFile;

// Two lower-case digits per byte, as python's hexlify prints them, so that blanks and line breaks
// in a value cannot disturb the line format. The cast matters where char is signed: a byte such as
// 0xC3 would otherwise give a negative index.
std::string Hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : s) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 128) {
            out += ch;
        } else {
            // Bytes from 128 up become two. For 0xE9 the top two bits give 0xC0 | 3 = 0xC3 and the
            // low six give 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One line per element in document order: depth, name, the attributes
// sorted by name (value as hex of its UTF-8 text, namespace declarations
// left out) and, for an element without element children, its text in hex
// ('-' otherwise). The python scripts below print the same lines.
using Attrs = std::map<std::string, std::string>;
// A childless element b at depth 1 with x="1" and the text "t" gives "1 b x=31 74". Without
// attributes their place stays empty, so an outermost a with children gives "0 a  -" with two
// blanks.
std::string CanonLine(int depth, const std::string& name, const Attrs& attrs, bool leaf,
                      const std::string& text) {
    std::string a;
    for (const auto& [k, v] : attrs) {
        // Matches only at the start of the name. minidom lists namespace declarations among the
        // attributes and ElementTree does not, so they are left out to make the two agree.
        if (k.rfind("xmlns", 0) == 0) continue;
        a += (a.empty() ? "" : ",") + k + "=" + Hex(v);
    }
    return std::to_string(depth) + " " + name + " " + a + " " + (leaf ? Hex(text) : "-");
}

// Our reading of a parsed element, as canonical lines.
void Canon(const TXMLObject& e, int depth, std::vector<std::string>& lines) {
    Attrs attrs;
    for (const TXMLAttribute& a : e.Attributes) attrs[a.Name] = XMLDecode(a.Value, xetXML);
    lines.push_back(CanonLine(depth, e.Name, attrs, e.Children.empty(), e.GetValue(xetXML)));
    for (const auto& c : e.Children) Canon(*c, depth + 1, lines);
}

// Reads the canonical lines python printed for one file: "F name", the
// lines, "E".
std::map<std::string, std::vector<std::string>> ReadBlocks(const std::string& out) {
    std::map<std::string, std::vector<std::string>> blocks;
    std::string current;
    for (const std::string& line : OutputLines(out)) {
        if (line.rfind("F ", 0) == 0) {
            current = line.substr(2);
            // Indexing alone creates the entry, so a file without any lines still counts as a
            // block.
            blocks[current];
        } else if (line == "E") {
            current.clear();
        } else if (!current.empty()) {
            // Canonical lines begin with a digit and so cannot be taken for "F " or "E". An ERROR
            // line printed inside a block lands here as well and makes the later comparison fail.
            blocks[current].push_back(line);
        }
    }
    return blocks;
}

// Put in front of the script of each test below. ElementTree replaces a prefix by its namespace,
// so qname turns {urn:p}n back into p:n, the form minidom and our tree use. Both walkers pass over
// comments and processing instructions and print text for elements without element children only.
constexpr const char* kCanonScript = R"(
import sys, os, binascii
import xml.etree.ElementTree as ET
from xml.dom import minidom

def hexs(s): return binascii.hexlify(s.encode('utf-8')).decode()

def line(d, name, attrs, leaf, text):
    a = ','.join('%s=%s' % (k, hexs(v)) for k, v in sorted(attrs.items())
                 if not k.startswith('xmlns'))
    return '%d %s %s %s' % (d, name, a, hexs(text) if leaf else '-')

def qname(n):
    return 'p:' + n[len('{urn:p}'):] if n.startswith('{urn:p}') else n

def canon_et(e, d, out):
    kids = [c for c in e if isinstance(c.tag, str)]
    attrs = {qname(k): v for k, v in e.attrib.items()}
    out.append(line(d, qname(e.tag), attrs, not kids, e.text or ''))
    for c in kids: canon_et(c, d + 1, out)

def canon_dom(e, d, out):
    kids = [c for c in e.childNodes if c.nodeType == c.ELEMENT_NODE]
    text = ''.join(c.data for c in e.childNodes if c.nodeType == c.TEXT_NODE)
    out.append(line(d, e.tagName, dict(e.attributes.items()), not kids, text))
    for c in kids: canon_dom(c, d + 1, out)
)";

// Random trees built through the tree's own interface, written by GetXML
// and read by both python parsers.
TEST(XMLPeer, PythonReadsWhatWeWrite) {
    TempDir dir;
    // A fixed seed, so every run builds the same 40 documents.
    std::mt19937 rng(4711);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // The piece "&amp;" is meant literally: the writer has to escape its ampersand again, or the
    // reader would see a bare &.
    const std::vector<std::string> utf8Pieces = {"a",
                                                 "Z",
                                                 "0",
                                                 " ",
                                                 "&",
                                                 "<",
                                                 ">",
                                                 "\"",
                                                 "'",
                                                 ";",
                                                 "#",
                                                 "=",
                                                 "\t",
                                                 "\n",
                                                 "\r",
                                                 "/",
                                                 "?",
                                                 "&amp;",
                                                 "\xC3\xA9",
                                                 "\xE2\x82\xAC",
                                                 "\xF0\x9F\x98\x80"};
    const std::string latin1Bytes = "aZ &<>\"'\t\n\xE9\xFF\xA0\xDF";
    // A random text and the UTF-8 text a reader must see for it.
    auto randomText = [&](int maxLen, TXMLEncodeType& type, std::string& expected) {
        std::string s;
        const int len = pick(maxLen + 1);
        // About one text in three is made of Latin-1 bytes and passed as xetBoth, so the reader
        // must see its UTF-8 conversion. The others are UTF-8 already, passed as xetXML and
        // expected back unchanged.
        if (pick(3) == 0) {
            type = xetBoth;
            for (int i = 0; i < len; ++i)
                s += latin1Bytes[pick(static_cast<int>(latin1Bytes.size()))];
            expected = Latin1ToUtf8(s);
        } else {
            type = xetXML;
            for (int i = 0; i < len; ++i)
                s += utf8Pieces[pick(static_cast<int>(utf8Pieces.size()))];
            expected = s;
        }
        return s;
    };
    auto randomName = [&]() {
        const std::string first = "abcxyzABCXYZ_";
        const std::string rest = "abcz019._-";
        std::string n(1, first[pick(static_cast<int>(first.size()))]);
        for (int i = pick(6); i > 0; --i) n += rest[pick(static_cast<int>(rest.size()))];
        // One name in six gets the prefix p, which the outermost element of each document
        // declares.
        return pick(6) == 0 ? "p:" + n : n;
    };

    std::vector<std::string> files;
    std::map<std::string, std::vector<std::string>> expected;
    for (int doc = 0; doc < 40; ++doc) {
        TXMLObject root;
        std::vector<std::string> lines;
        // Depth-first, so that the expected lines come in document order.
        std::function<void(TXMLObject*, int)> build = [&](TXMLObject* parent, int depth) {
            TXMLObject* e = parent->AddChild(randomName());
            Attrs attrs;
            // Without this declaration python's parsers would reject every prefixed name.
            // CanonLine leaves it out, so it is not entered in attrs.
            if (depth == 0) e->AddAttribute("xmlns:p", "urn:p", xetXML);
            std::set<std::string> used;
            for (int i = pick(4); i > 0; --i) {
                const std::string name = randomName();
                // A repeated attribute would make the document ill-formed, so a name drawn twice
                // is used once.
                if (!used.insert(name).second) continue;
                TXMLEncodeType type;
                std::string want;
                const std::string value = randomText(8, type, want);
                // Empty values are not added to the element and therefore not expected back
                // either.
                if (value.empty()) continue;
                e->AddAttribute(name, value, type, false);
                attrs[name] = want;
            }
            // Depth 4 is the last level, which ends the recursion; above it two elements in five
            // are leaves.
            const bool leaf = depth >= 4 || pick(5) < 2;
            std::string wantText;
            if (leaf) {
                TXMLEncodeType type;
                const std::string text = randomText(12, type, wantText);
                e->SetValue(text, type);
            }
            // Added before the children are built, which puts a parent's line ahead of theirs.
            lines.push_back(CanonLine(depth, e->Name, attrs, leaf, wantText));
            // At least one child is needed: python would print an element without children as a
            // leaf, with its text in place of the "-" expected here.
            if (!leaf)
                for (int i = 1 + pick(4); i > 0; --i) build(e, depth + 1);
        };
        build(&root, 0);
        const std::string name = "doc" + std::to_string(doc) + ".xml";
        // Over the documents the two flags go through all four of their combinations.
        WriteTestFile(dir, name, root.GetXML(doc % 2 == 0, doc % 3 == 0, 0));
        files.push_back(dir.File(name));
        expected[dir.File(name)] = lines;
    }

    // The block carries minidom's lines. When ElementTree read the file differently, its lines
    // follow after a marker, so the one comparison below covers both parsers.
    const std::string out = RunPython(dir, std::string(kCanonScript) + R"(
for path in sys.argv[1:]:
    print('F ' + path)
    try:
        et = []; canon_et(ET.parse(path).getroot(), 0, et)
        dom = []; canon_dom(minidom.parse(path).documentElement, 0, dom)
    except Exception as e:
        print('ERROR %s' % e); print('E'); continue
    for l in dom: print(l)
    if et != dom: print('ET DIFFERS'); [print(l) for l in et]
    print('E')
)",
                                      files);
    const auto blocks = ReadBlocks(out);
    ASSERT_EQ(blocks.size(), files.size()) << out;
    for (const std::string& f : files) {
        SCOPED_TRACE(ReadTestFile(f));
        EXPECT_EQ(blocks.at(f), expected.at(f));
    }
}

// Documents python writes (ElementTree plain, with declaration, indented;
// minidom; with a DOCTYPE, comments and processing instructions) read by
// our parser; what we write back from them python reads as it read its own.
TEST(XMLPeer, WeReadWhatPythonWrites) {
    TempDir dir;
    // Each of the 30 random trees is written in five ways. Four are judged by the tree they were
    // made from, the fifth by minidom's own reading. Indenting puts white space only into elements
    // with children, whose text is printed as "-", so the same lines hold for that variant too.
    const std::string out = RunPython(dir, std::string(kCanonScript) + R"(
import random, copy
folder = sys.argv[1]
rnd = random.Random(2024)
ALPHA = list('abcXYZ019 &<>"\';=/?!#') + ['\t', '\n', '\r', '\u00e9', '\u20ac',
                                           '\U0001F600', '\u00df', '&amp;', ']]>']
def text(n): return ''.join(rnd.choice(ALPHA) for _ in range(rnd.randint(0, n)))
def name():
    n = rnd.choice('abcxyzABCXYZ_') + ''.join(
        rnd.choice('abcz019._-') for _ in range(rnd.randint(0, 6)))
    return 'p:' + n if rnd.random() < 0.15 else n
def build(depth):
    e = ET.Element(name())
    for _ in range(rnd.randint(0, 3)):
        v = text(8)
        if v: e.set(name(), v)
    if depth < 4 and rnd.random() < 0.6:
        for _ in range(rnd.randint(1, 4)):
            r = rnd.random()
            if r < 0.15: e.append(ET.Comment(' note %d ' % depth))
            elif r < 0.25: e.append(ET.ProcessingInstruction('pi', 'x="1"'))
            e.append(build(depth + 1))
    else:
        e.text = text(12)
    return e
for i in range(30):
    root = build(0)
    root.set('xmlns:p', 'urn:p')
    src = []; canon_et(root, 0, src)
    variants = {
        'et': ET.tostring(root, encoding='unicode').encode('utf-8'),
        'decl': ET.tostring(root, encoding='utf-8', xml_declaration=True),
        'doctype': b'<?xml version="1.0"?>\n<!DOCTYPE root>\n<!-- head -->\n'
                   + ET.tostring(root, encoding='utf-8') + b'\n<!-- tail -->\n',
    }
    ind = copy.deepcopy(root); ET.indent(ind, space='  ')
    variants['indent'] = ET.tostring(ind, encoding='utf-8')
    for k, data in variants.items():
        path = os.path.join(folder, 'py%d_%s.xml' % (i, k))
        open(path, 'wb').write(data)
        print('F ' + path); [print(l) for l in src]; print('E')
    # minidom writes what it read: its reading is the reference here.
    dom = minidom.parseString(variants['et'])
    path = os.path.join(folder, 'py%d_minidom.xml' % i)
    open(path, 'wb').write(dom.toxml(encoding='utf-8'))
    lines = []; canon_dom(dom.documentElement, 0, lines)
    print('F ' + path); [print(l) for l in lines]; print('E')
)",
                                      {dir.Path()});
    const auto blocks = ReadBlocks(out);
    // 30 trees times 5 variants.
    ASSERT_EQ(blocks.size(), 150u) << out;
    std::vector<std::string> pairs;
    int n = 0;
    for (const auto& [path, want] : blocks) {
        const std::string text = ReadTestFile(path);
        SCOPED_TRACE(text);
        TXMLObject root;
        root.ParseXML(text, true);
        // Exactly one child may remain once declarations are skipped. A doctype, comment or
        // processing instruction kept beside the root element would fail the check in the loop.
        const TXMLObject* element = nullptr;
        for (const auto& c : root.Children) {
            if (c->ObjectType == xtXMLDeclaration) continue;
            EXPECT_EQ(element, nullptr);
            element = c.get();
        }
        ASSERT_NE(element, nullptr);
        std::vector<std::string> got;
        // Starts at the element and not at root, so that its depth is 0 as in python's lines.
        Canon(*element, 0, got);
        EXPECT_EQ(got, want);
        const std::string ours = path + ".ours";
        // WriteTestFile is given a name relative to the folder, hence the cut after the folder's
        // path and its separator. The second flag stays off when the text began with "<?", since
        // the tree then already holds that declaration as a child and a document may have only
        // one.
        WriteTestFile(dir, ours.substr(dir.Path().size() + 1),
                      root.GetXML(n % 2 == 0, n % 3 == 0 && text.rfind("<?", 0) != 0, 0));
        // Theirs and ours alternate; the script below separates them again by even and odd
        // positions.
        pairs.push_back(path);
        pairs.push_back(ours);
        ++n;
    }

    // Each parser is compared with itself on the two files, ElementTree with ElementTree and
    // minidom with minidom, so differences between the two parsers do not count. A file that
    // cannot be read counts as bad.
    const std::string verdict = RunPython(dir, std::string(kCanonScript) + R"(
args = sys.argv[1:]
bad = 0
for theirs, ours in zip(args[0::2], args[1::2]):
    try:
        a = []; canon_et(ET.parse(theirs).getroot(), 0, a)
        b = []; canon_et(ET.parse(ours).getroot(), 0, b)
        c = []; canon_dom(minidom.parse(ours).documentElement, 0, c)
        d = []; canon_dom(minidom.parse(theirs).documentElement, 0, d)
    except Exception as e:
        print('ERROR %s %s' % (ours, e)); bad += 1; continue
    if a != b or c != d:
        print('DIFF %s' % ours); bad += 1
print('checked %d bad %d' % (len(args) // 2, bad))
)",
                                          pairs);
    // The summary is the last line printed. Its total also shows that every pair reached the
    // script; the lines before it name the files that differ.
    EXPECT_EQ(OutputLines(verdict).back(), "checked 150 bad 0") << verdict;
}

}  // namespace
}  // namespace corvane
