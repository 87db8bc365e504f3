// The XML tree and the tree-less text functions on a 1 MB document, beside
// plain scans of the same bytes (a search for every '<' and a copy), so the
// cost of building, writing and searching shows as a ratio of a memory pass.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "net/xml/XMLText.h"
#include "net/xml/XMLUnit.h"

namespace {

using namespace corvane;

constexpr std::size_t kDocumentSize = 1024 * 1024;

// About 1 MB of records as the administration objects and the groupware
// store keep them: attributes, short texts with entities, some nesting.
const std::string& Document() {
    static const std::string doc = [] {
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<accounts>\r\n";
        for (int i = 0; s.size() < kDocumentSize; ++i) {
            const std::string n = std::to_string(i);
            s += "  <account id=\"" + n + "\" type='user' domain=\"example.com\">\r\n";
            s += "    <name>User &amp; " + n + "</name>\r\n";
            s += "    <comment>K&#246;ln &lt;office&gt; floor " + n + "</comment>\r\n";
            s += "    <flags><flag>a</flag><flag>b</flag><flag/></flags>\r\n";
            s += "  </account>\r\n";
        }
        s += "</accounts>\r\n";
        return s;
    }();
    return doc;
}

const TXMLObject& ParsedDocument() {
    static const TXMLObject tree = [] {
        TXMLObject t;
        t.ParseXML(Document(), true);
        return t;
    }();
    return tree;
}

void SetBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}

// Baselines: one pass over the bytes.
void BM_PlainScanForTags(benchmark::State& state) {
    const std::string& doc = Document();
    for (auto _ : state) {
        std::size_t tags = 0;
        const char* p = doc.data();
        const char* end = p + doc.size();
        while ((p = static_cast<const char*>(std::memchr(p, '<', end - p))) != nullptr) {
            ++tags;
            ++p;
        }
        benchmark::DoNotOptimize(tags);
    }
    SetBytes(state, Document().size());
}
BENCHMARK(BM_PlainScanForTags);

void BM_PlainCopy(benchmark::State& state) {
    for (auto _ : state) {
        std::string copy = Document();
        benchmark::DoNotOptimize(copy.data());
    }
    SetBytes(state, Document().size());
}
BENCHMARK(BM_PlainCopy);

void BM_ParseXML(benchmark::State& state) {
    for (auto _ : state) {
        TXMLObject root;
        root.ParseXML(Document(), true);
        benchmark::DoNotOptimize(root.Children.data());
    }
    SetBytes(state, Document().size());
}
BENCHMARK(BM_ParseXML);

void BM_GetXML(benchmark::State& state) {
    const bool indent = state.range(0) != 0;
    const TXMLObject& tree = ParsedDocument();
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string xml = tree.GetXML(indent, false, 0);
        size = xml.size();
        benchmark::DoNotOptimize(xml.data());
    }
    SetBytes(state, size);
}
BENCHMARK(BM_GetXML)->Arg(0)->Arg(1);

void BM_CopyTree(benchmark::State& state) {
    for (auto _ : state) {
        auto copy = TXMLObject::CreateCopy(ParsedDocument());
        benchmark::DoNotOptimize(copy.get());
    }
    SetBytes(state, Document().size());
}
BENCHMARK(BM_CopyTree);

void BM_CompareWithCopy(benchmark::State& state) {
    const TXMLObject& tree = ParsedDocument();
    for (auto _ : state) {
        state.PauseTiming();
        TXMLObject own(tree);
        state.ResumeTiming();
        std::int32_t missing = 0;
        own.CompareWith(tree, missing, nullptr);
        benchmark::DoNotOptimize(missing);
    }
    SetBytes(state, Document().size());
}
BENCHMARK(BM_CompareWithCopy);

void BM_PathLookupLastRecord(benchmark::State& state) {
    const TXMLObject& tree = ParsedDocument();
    const TXMLObject* accounts = tree.FindChild("accounts");
    const std::string last = accounts->Children.back()->GetAttribute("id", xetNone);
    const std::string path = "accounts/account[@id=" + last + "]/name";
    for (auto _ : state) benchmark::DoNotOptimize(tree.GetPathValue(path, xetXML));
    SetBytes(state, Document().size());
}
BENCHMARK(BM_PathLookupLastRecord);

void BM_GetXMLValues(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(GetXMLValues(Document(), "name", false, true, xetXML));
    SetBytes(state, Document().size());
}
BENCHMARK(BM_GetXMLValues);

void BM_ReadAllTagNames(benchmark::State& state) {
    TXMLType xml;
    XMLTypeInit(xml, Document(), "");
    for (auto _ : state) {
        xml.Position = 0;
        std::string name;
        std::size_t count = 0;
        while (XMLTypeReadTagName(xml, name)) ++count;
        benchmark::DoNotOptimize(count);
    }
    SetBytes(state, Document().size());
}
BENCHMARK(BM_ReadAllTagNames);

// Coding of one long text: every byte escaped or decoded, no quadratic
// growth with length.
const std::string& LongText() {
    static const std::string text = [] {
        std::string s;
        while (s.size() < kDocumentSize) s += "K\xF6ln <office> & \"floor\" 'x'\t";
        return s;
    }();
    return text;
}

void BM_XMLEncode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(XMLEncode(LongText(), xetBoth, false));
    SetBytes(state, LongText().size());
}
BENCHMARK(BM_XMLEncode);

void BM_XMLDecode(benchmark::State& state) {
    const std::string encoded = XMLEncode(LongText(), xetBoth, false);
    for (auto _ : state) benchmark::DoNotOptimize(XMLDecode(encoded, xetBoth));
    SetBytes(state, encoded.size());
}
BENCHMARK(BM_XMLDecode);

// A document nested as deep as the parser builds, and much deeper text.
void BM_ParseDeepNesting(benchmark::State& state) {
    std::string text;
    for (std::int64_t i = 0; i < state.range(0); ++i) text += "<a>";
    for (auto _ : state) {
        TXMLObject root;
        root.ParseXML(text);
        benchmark::DoNotOptimize(root.Children.data());
    }
    SetBytes(state, text.size());
}
BENCHMARK(BM_ParseDeepNesting)->Arg(static_cast<std::int64_t>(XMLMaxDepth))->Arg(300000);

}  // namespace
