// The catalogue of the 29 cipher classes of the frame: each class's parent,
// block, key and schedule sizes and algorithm, and its class reference once
// the class is built. Lookup by class name serves callers that choose a
// cipher by its name.
#pragma once

#include <cstdint>
#include <string_view>

#include "crypto/cipher/Cipher.h"

namespace corvane {

struct TCipherCatalogueEntry {
    const char* ClassName;
    const char* ParentName;
    std::int32_t BufSize;   // block length in bytes
    std::int32_t KeySize;   // longest key in bytes (shorter keys are accepted)
    std::int32_t UserSize;  // key-schedule area in bytes
    const char* Algorithm;
    // The class reference of the built class; null for a class not yet
    // built. The class's own record must give the same three sizes.
    TCipherClass (*Class)();
};

constexpr int kCipherCatalogueSize = 29;

// The catalogue in its fixed order.
const TCipherCatalogueEntry* CipherCatalogue() noexcept;
// The catalogue entry of a class name (exact), or null.
const TCipherCatalogueEntry* FindCipherEntry(std::string_view className) noexcept;
// The class reference of a built class by name, or null when the name is
// unknown or the class is not built.
TCipherClass FindCipherClass(std::string_view className) noexcept;

}  // namespace corvane
