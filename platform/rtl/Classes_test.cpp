/*
 * Checks the string list, the memory and file streams and the short string through their public
 * members. The list tests follow text splitting, sorted insertion, name and value entries,
 * quoting, object ownership and files. The stream tests move bytes between memory and disk and
 * look at the position after each kind of change. Tests that touch the disk take their file names
 * from a temporary directory object.
 */
#include "platform/rtl/Classes.h"

#include <gtest/gtest.h>

#include "platform/rtl/ShortString.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

TEST(StringListTest, TextUsesCrLfAndSplitsEveryLineBreak) {
    TStringList list;
    list.SetText("a\r\nb\nc\rd\r\n");
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list[3], "d");
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
    list.SetText("");
    EXPECT_EQ(list.Count(), 0);
    list.SetText("\r\n\r\n");
    // Two breaks with nothing before them are two empty lines; no third follows the last break.
    EXPECT_EQ(list.Count(), 2);
}

TEST(StringListTest, SortedListKeepsOrderAndAppliesDuplicatesRule) {
    TStringList list;
    list.SetSorted(true);
    list.Add("b");
    list.Add("A");
    list.Add("c");
    // The list is A, b, c at this point, so the result is the index of the existing "b".
    EXPECT_EQ(list.Add("B"), 1);  // case-insensitive by default: ignored
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Text(), "A\r\nb\r\nc\r\n");
    EXPECT_EQ(list.IndexOf("C"), 2);
    list.SetDuplicates(dupError);
    EXPECT_THROW(list.Add("a"), EListError);
    list.SetDuplicates(dupAccept);
    list.Add("a");
    EXPECT_EQ(list.Count(), 4);
    // Refused because the list is sorted, whatever the index.
    EXPECT_THROW(list.Insert(0, "x"), EListError);
    list.SetCaseSensitive(true);
    // The change of case rule has sorted the list again by bytes, and only a lower-case "c" is
    // present.
    EXPECT_EQ(list.IndexOf("C"), -1);
}

TEST(StringListTest, NameValueAccess) {
    TStringList list;
    list.Add("user=root");
    list.Add("Group=mail");
    list.Add("novalue");
    EXPECT_EQ(list.Values("group"), "mail");
    EXPECT_EQ(list.Names(0), "user");
    EXPECT_EQ(list.Names(2), "");
    // An entry without a separator has no name, so its whole text is not found as one.
    EXPECT_EQ(list.IndexOfName("novalue"), -1);
    list.SetValue("user", "admin");
    EXPECT_EQ(list[0], "user=admin");
    list.SetValue("new", "1");
    EXPECT_EQ(list[3], "new=1");
    list.SetValue("user", "");
    EXPECT_EQ(list.IndexOfName("user"), -1);
}

TEST(StringListTest, IndexErrorsRaise) {
    TStringList list;
    EXPECT_THROW(list.Get(0), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    list.Add("x");
    // Index 1 equals Count and appends. The list then holds two strings, so index 3 is out of
    // range.
    EXPECT_NO_THROW(list.Insert(1, "y"));
    EXPECT_THROW(list.Insert(3, "z"), EListError);
}

TEST(StringListTest, CommaTextRoundTrip) {
    TStringList list;
    list.Add("plain");
    list.Add("with space");
    list.Add("q\"uote");
    list.Add("");
    const std::string text = list.CommaText();
    // The blank forces quotes, the inner quote is doubled, and the empty string appears as a bare
    // pair of quotes so that it survives the way back.
    EXPECT_EQ(text, "plain,\"with space\",\"q\"\"uote\",\"\"");
    TStringList back;
    back.SetCommaText(text);
    ASSERT_EQ(back.Count(), 4);
    EXPECT_EQ(back[1], "with space");
    EXPECT_EQ(back[2], "q\"uote");
    EXPECT_EQ(back[3], "");
}

TEST(StringListTest, OwnedObjectsAreFreed) {
    // Counts its own destructions, which shows when the list deletes an object.
    struct Probe : TObject {
        explicit Probe(int* c) : counter(c) {}
        ~Probe() override { ++*counter; }
        int* counter;
    };
    int freed = 0;
    {
        TStringList list;
        list.SetOwnsObjects(true);
        list.AddObject("a", new Probe(&freed));
        list.AddObject("b", new Probe(&freed));
        list.Delete(0);
        EXPECT_EQ(freed, 1);
    }
    // Leaving the block destroys the list, which deletes the object that Delete had left.
    EXPECT_EQ(freed, 2);
}

TEST(StringListTest, FileRoundTripAndMissingFile) {
    testing::TempDir dir;
    const std::string name = dir.File("list.txt");
    TStringList list;
    list.Add("one");
    list.Add("two");
    list.SaveToFile(name);
    TStringList back;
    back.LoadFromFile(name);
    EXPECT_EQ(back.Text(), "one\r\ntwo\r\n");
    EXPECT_THROW(back.LoadFromFile(dir.File("missing")), EFOpenError);
}

TEST(StreamTest, MemoryStreamReadWriteSeek) {
    TMemoryStream ms;
    ms.WriteString("hello world");
    EXPECT_EQ(ms.Size(), 11);
    ms.SetPosition(6);
    char buf[16] = {};
    // Sixteen bytes are asked for, but only five remain after position 6.
    EXPECT_EQ(ms.Read(buf, 16), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(ms.Read(buf, 16), 0);
    EXPECT_THROW(ms.ReadBuffer(buf, 1), EReadError);
    // Moves to 11 - 5 = 6. The six bytes written there replace "world" and lengthen the data to
    // 12.
    ms.Seek(-5, soEnd);
    ms.WriteString("there!");
    EXPECT_EQ(ms.DataString(), "hello there!");
    ms.SetSize(5);
    // The position was 12 after the write and is pulled back to the new end.
    EXPECT_EQ(ms.Position(), 5);
}

TEST(StreamTest, FileStreamCopyFrom) {
    testing::TempDir dir;
    const std::string name = dir.File("f.bin");
    {
        TFileStream fs(name, fmCreate);
        // The explicit length keeps the zero byte inside the data, which a plain C string would
        // cut off at 3.
        TStringStream src(std::string("abc\0def", 7));
        EXPECT_EQ(fs.CopyFrom(src, 0), 7);
    }
    {
        // The first stream was closed at the end of its block, so the file is opened anew from its
        // start.
        TFileStream fs(name, fmOpenRead);
        EXPECT_EQ(fs.Size(), 7);
        TMemoryStream ms;
        ms.LoadFromStream(fs);
        EXPECT_EQ(ms.DataString(), std::string("abc\0def", 7));
    }
    EXPECT_THROW(TFileStream(dir.File("none"), fmOpenRead), EFOpenError);
}

TEST(ShortStringTest, KeepsFirstCharactersAndLayout) {
    ShortString<5> s = "abcdefgh";
    EXPECT_EQ(s.str(), "abcde");
    EXPECT_EQ(s.len, 5);
    // One length byte and five characters, with no padding.
    EXPECT_EQ(sizeof(s), 6u);
    s = "x";
    EXPECT_EQ(s.data[1], 0);
    EXPECT_TRUE(s == "x");
    EXPECT_TRUE(s == std::string("x"));
    EXPECT_FALSE(s == ShortString<5>("y"));
    s.len = 200;  // a damaged length reads as the capacity
    EXPECT_EQ(s.size(), 5u);

    // Assigning a part of its own text.
    ShortString<63> t = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Source and destination overlap here: the 33 characters from index 3 on move to the front of
    // the same buffer, and the byte after them must be zero.
    t = t.view().substr(3);
    EXPECT_EQ(t.str(), "3456789abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(t.data[t.len], 0);
}

}  // namespace
}  // namespace corvane
