// The result of a Razor2 catalogue check of one message, per signature
// engine: what the Razor2 client writes and the rule engine's Razor2 eval
// tests read. One header of its own, so that the rule engine's message
// record and the Razor2 client share the one definition.
#pragma once

#include <array>
#include <cstdint>

namespace corvane {

// The result of one engine: the highest confidence reported for a listed
// signature (0 when none) and whether some signature is listed.
struct TRazor2_Result {
    std::int32_t Confidence = 0;
    bool Listed = false;
};

// Index 0 for engine 4 (ephemeral), index 1 for engine 8 (whiplash).
using TRazor2_Results = std::array<TRazor2_Result, 2>;

}  // namespace corvane
