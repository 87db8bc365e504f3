/*
 * Checks the cipher catalogue against itself and against the classes it points to. The first test
 * walks the entries by index for unique names, known parents and positive sizes; the second
 * follows each non-null class function to the class's own record, compares name and sizes and runs
 * the self-test. The last covers lookup by name, including misses that must give null.
 */
#include "crypto/cipher/CipherCatalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane {
namespace {

TEST(CipherCatalogueTest, EntriesAreUniqueAndParentsKnown) {
    std::set<std::string> names;
    for (int i = 0; i < kCipherCatalogueSize; ++i) names.insert(CipherCatalogue()[i].ClassName);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kCipherCatalogueSize));
    for (int i = 0; i < kCipherCatalogueSize; ++i) {
        const TCipherCatalogueEntry& e = CipherCatalogue()[i];
        const std::string parent = e.ParentName;
        EXPECT_TRUE(parent == "TCipher" || names.count(parent)) << e.ClassName;
        EXPECT_GT(e.BufSize, 0) << e.ClassName;
        EXPECT_GT(e.KeySize, 0) << e.ClassName;
        EXPECT_GT(e.UserSize, 0) << e.ClassName;
    }
}

// A built class's own record must give the catalogue's sizes, and its
// self-test must pass.
TEST(CipherCatalogueTest, BuiltClassesMatchTheirEntries) {
    int built = 0;
    for (int i = 0; i < kCipherCatalogueSize; ++i) {
        const TCipherCatalogueEntry& e = CipherCatalogue()[i];
        if (!e.Class) continue;
        ++built;
        const TCipherClass cls = e.Class();
        EXPECT_STREQ(cls->ClassName, e.ClassName);
        EXPECT_EQ(cls->BufSize, e.BufSize) << e.ClassName;
        EXPECT_EQ(cls->KeySize, e.KeySize) << e.ClassName;
        EXPECT_EQ(cls->UserSize, e.UserSize) << e.ClassName;
        EXPECT_EQ(FindCipherClass(e.ClassName), cls);
        EXPECT_TRUE(TCipher::SelfTest(cls)) << e.ClassName;
    }
    // Entries with a null Class are skipped, so this count keeps the loop from passing without
    // having checked anything.
    EXPECT_GE(built, 9);
}

TEST(CipherCatalogueTest, Lookup) {
    ASSERT_NE(FindCipherEntry("TCipher_Gost"), nullptr);
    EXPECT_EQ(FindCipherEntry("TCipher_Gost")->KeySize, 32);
    EXPECT_EQ(FindCipherEntry("TCipher_Sapphire")->UserSize, 522);
    EXPECT_NE(FindCipherClass("TCipher_Blowfish"), nullptr);
    // Names match by exact case, so the lower-case form of a built class finds nothing.
    EXPECT_EQ(FindCipherClass("tcipher_blowfish"), nullptr);
    EXPECT_EQ(FindCipherClass("TCipher_Unknown"), nullptr);
    EXPECT_EQ(FindCipherEntry(""), nullptr);
}

}  // namespace
}  // namespace corvane
