// The element framing of an XMPP stream on large stanzas: a stream of 100
// messages of 200 KB each (text, '>' and entities in the body, attributes)
// fed in reads of 2,048 bytes, as the session thread reads it, through
// TXMPPFramer (which also copies each stanza's exact bytes out). The
// anchor in the same run is libexpat alone on the same bytes in the same
// reads, with no handlers: the floor any expat-based framing has.
// bytes_per_second is the stream's bytes framed per second.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>
#include <vector>

#include "im/XMPPFramer.h"

namespace corvane {
namespace {

constexpr std::size_t kRead = 2048;

const std::string& Stream() {
    static const std::string stream = [] {
        std::string s =
            "<?xml version='1.0'?><stream:stream to='im.test' xmlns='jabber:client' "
            "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
        std::string body;
        while (body.size() < 200 * 1024) body += "a &gt; b &amp;&amp; c &lt; d; plain text here. ";
        for (int i = 0; i < 100; ++i)
            s += "<message to='john@im.test' id='m" + std::to_string(i) + "' type='chat'><body>" +
                 body + "</body><x xmlns='jabber:x:event'/></message>";
        return s;
    }();
    return stream;
}

void BM_XMPPFramerLargeStanzas(benchmark::State& state) {
    const std::string& stream = Stream();
    std::size_t stanzas = 0;
    for (auto _ : state) {
        TXMPPFramer framer;
        std::vector<TXMPPElement> out;
        for (std::size_t at = 0; at < stream.size(); at += kRead) {
            framer.Feed(std::string_view(stream).substr(at, kRead), out);
            stanzas += out.size();
            out.clear();
        }
    }
    if (stanzas != 101 * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("the framer lost stanzas");
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}
BENCHMARK(BM_XMPPFramerLargeStanzas)->Unit(benchmark::kMillisecond);

void BM_AnchorExpatAloneLargeStanzas(benchmark::State& state) {
    const std::string& stream = Stream();
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate("UTF-8");
        for (std::size_t at = 0; at < stream.size(); at += kRead) {
            const std::size_t n = std::min(kRead, stream.size() - at);
            XML_Parse(parser, stream.data() + at, static_cast<int>(n), XML_FALSE);
        }
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}
BENCHMARK(BM_AnchorExpatAloneLargeStanzas)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
