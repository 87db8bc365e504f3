// Reading and writing a 5 MB iCalendar text of 10,000 events, beside a
// memchr line split and a plain copy of the same bytes, so the parser's cost
// per byte shows as a ratio to the cheapest passes over the text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "groupware/versit/VersitDates.h"
#include "groupware/versit/VersitTypes.h"

namespace {

using namespace corvane;

constexpr int kEvents = 10000;

// 10,000 events of about 500 bytes: escaped and folded text, attributes,
// dates and a nested alarm each.
const std::string& Calendar() {
    static const std::string text = [] {
        TVersitParser calendar;
        calendar.ObjectType = "VCALENDAR";
        calendar.Version = "2.0";
        calendar.ProdID = "-//corvane//bench//EN";
        std::string events;
        for (int i = 0; i < kEvents; ++i) {
            TVersitParser alarm;
            alarm.ObjectType = "VALARM";
            alarm.AddProperty("ACTION", "DISPLAY", veNone);
            FormatVersitDate(vdtDuration, tfUTC, nullptr, 15.0 / 1440, "TRIGGER", &alarm, nullptr,
                             "");
            TVersitParser event;
            event.ObjectType = "VEVENT";
            event.ExtraText = alarm.BuildText(true);
            event.AddProperty("UID", "event-" + std::to_string(i) + "@bench.corvane", veNone);
            event.AddProperty("SUMMARY", "Weekly planning, room " + std::to_string(i % 40), veNone);
            event.AddProperty("DESCRIPTION",
                              "Agenda: budget; staffing, travel\r\nNotes from last time: "
                              "K\xC3\xB6ln, M\xC3\xBCnchen and the \\shared\\ folder. "
                              "Bring the figures for the quarter and the list of open items, "
                              "we will go through them one by one and assign owners.",
                              veNone);
            FormatVersitDate(vdtDateTime, tfUTC, nullptr, 45000 + i / 24.0, "DTSTART", &event,
                             nullptr, "");
            FormatVersitDate(vdtDateTime, tfUTC, nullptr, 45000 + i / 24.0 + 1.0 / 24, "DTEND",
                             &event, nullptr, "");
            PVersitItem who = event.AddProperty("ATTENDEE", "mailto:someone@bench.corvane", veNone);
            event.SetAttribute(who->Attributes, "CN", "Some One", false);
            event.SetAttribute(who->Attributes, "ROLE", "REQ-PARTICIPANT", false);
            event.AddProperty("LOCATION", "Building 4, floor 2", veNone);
            events += event.BuildText(true);
        }
        calendar.ExtraText = std::move(events);
        return calendar.BuildText(true);
    }();
    return text;
}

// The calendar and each event read, as a store import does.
void BM_VersitParse(benchmark::State& state) {
    const std::string& text = Calendar();
    for (auto _ : state) {
        TVersitParser calendar;
        calendar.Parse(text, true, false);
        size_t items = 0;
        for (const TVersitItem& item : calendar.Items) {
            TVersitParser event;
            event.Parse(item.Value, true, false);
            items += event.Items.size();
        }
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VersitParse)->Unit(benchmark::kMillisecond);

// The events built back into one calendar text from their parsed items.
void BM_VersitWrite(benchmark::State& state) {
    const std::string& text = Calendar();
    TVersitParser calendar;
    calendar.Parse(text, true, false);
    std::vector<TVersitParser> events(calendar.Items.size());
    for (size_t i = 0; i < events.size(); ++i)
        events[i].Parse(calendar.Items[i].Value, true, false);
    // A kept alarm goes back as a pre-built component, the way the event
    // classes write theirs.
    for (TVersitParser& e : events) {
        for (const TVersitItem& item : e.Items) {
            if (item.Name != "VALARM") continue;
            TVersitParser alarm;
            alarm.Parse(item.Value, false, false);
            e.ExtraText += alarm.BuildText(true);
        }
        std::erase_if(e.Items, [](const TVersitItem& item) { return item.Name == "VALARM"; });
    }
    for (auto _ : state) {
        TVersitParser out;
        out.ObjectType = "VCALENDAR";
        out.Version = "2.0";
        for (TVersitParser& e : events) out.ExtraText += e.BuildText(true);
        benchmark::DoNotOptimize(out.BuildText(true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VersitWrite)->Unit(benchmark::kMillisecond);

// Anchor: the lines of the same text found with memchr.
void BM_AnchorMemchrLines(benchmark::State& state) {
    const std::string& text = Calendar();
    for (auto _ : state) {
        size_t lines = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
            if (lf == nullptr) break;
            p = static_cast<const char*>(lf) + 1;
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnchorMemchrLines)->Unit(benchmark::kMillisecond);

// Anchor: a plain copy of the same bytes.
void BM_AnchorCopy(benchmark::State& state) {
    const std::string& text = Calendar();
    for (auto _ : state) {
        std::string copy(text);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnchorCopy)->Unit(benchmark::kMillisecond);

}  // namespace
