/*
 * Implements a string list held as one vector of string and object pairs, and byte streams over
 * memory and POSIX file descriptors. Add and the parsing methods go through AddObject, which finds
 * the position by binary search when the list is sorted, so loaded text follows the same order and
 * duplicates rules as single additions. That search needs the items ordered under the current case
 * rule, which is why switching sorting on or changing the case rule sorts again. The stream
 * helpers are built on the virtual Read, Write and Seek, and turn short transfers into exceptions.
 * Whole-file loads and saves share two helpers that report failure by a flag or result, and their
 * callers raise the exceptions.
 */
#include "platform/rtl/Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane {

namespace {

// The function-local static is built on the first call, so lists constructed during static
// initialisation elsewhere can already copy it.
std::string& LineBreakStorage() {
    static std::string lineBreak = "\r\n";
    return lineBreak;
}

// Reduces the result to -1, 0 or 1. Bytes compare as unsigned values, and a string that is a
// prefix of another comes first.
int CompareBytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Folds A..Z to lower case and leaves bytes from 0x80 up as they are. Folding downwards fixes
// where punctuation sorts: '_' (95) comes before "A", compared as 'a' (97), while CompareBytes
// puts "A" (65) before "_".
int CompareAsciiNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Sets ok to true only after reaching the end of the file. A failing read returns the bytes
// gathered so far with ok false, so callers must test ok before using the result.
std::string ReadWholeFile(const std::string& fileName, bool& ok) {
    ok = false;
    std::string result;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal can interrupt read before any data arrives; that is no failure, so the call
            // is repeated.
            if (errno == EINTR) continue;
            ::close(fd);
            return result;
        }
        if (n == 0) break;
        result.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    ok = true;
    return result;
}

// Opening truncates the file at once, so after a false result the former contents may be gone and
// the new ones incomplete.
bool WriteWholeFile(const std::string& fileName, std::string_view data) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        // write may accept fewer bytes than offered, so each turn continues from the first byte
        // not yet taken.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The result of close counts too, because some file systems report a delayed write error only
    // there.
    return ::close(fd) == 0;
}

bool NeedsQuote(std::string_view s, char delimiter, char quote) {
    // An empty string is written as a pair of quotes; otherwise a list holding one empty string
    // would give the same text as an empty list.
    if (s.empty()) return true;
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
    // pass for blanks.
    for (unsigned char c : s) {
        if (c <= ' ' || c == static_cast<unsigned char>(delimiter) ||
            c == static_cast<unsigned char>(quote))
            return true;
    }
    return false;
}

}  // namespace

const std::string& DefaultLineBreak() {
    return LineBreakStorage();
}
// Lists that already exist keep the copy they took when constructed; lists default-constructed
// afterwards start with the new value.
void SetDefaultLineBreak(std::string lineBreak) {
    LineBreakStorage() = std::move(lineBreak);
}

// ---------------------------------------------------------------------------
// TStringList

TStringList::TStringList(const TStringList& other) : TObject(other) {
    // The member initialisers have already run, so the Clear inside Assign meets an empty list
    // that owns nothing.
    Assign(other);
}

TStringList& TStringList::operator=(const TStringList& other) {
    if (this != &other) Assign(other);
    return *this;
}

// The items hold raw pointers, so owned objects must be deleted here before the vector goes away.
TStringList::~TStringList() {
    Clear();
}

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStringList::Get(int index) const {
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].s;
}

void TStringList::Put(int index, std::string s) {
    // A replacement could break the order Find relies on, so it is refused even where the new
    // string would fit.
    if (sorted_) throw EListError("Operation not allowed on sorted list");
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].s = std::move(s);
}

TObject* TStringList::GetObject(int index) const {
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].obj;
}

void TStringList::PutObject(int index, TObject* obj) {
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].obj = obj;
}

int TStringList::Add(std::string s) {
    return AddObject(std::move(s), nullptr);
}

// Chooses the position and applies the duplicates rule, which has no effect on an unsorted list:
// there the string goes to the end.
int TStringList::AddObject(std::string s, TObject* obj) {
    int index = Count();
    if (sorted_) {
        // Find sets index whether or not it succeeds. For an accepted duplicate it is the first
        // equal string, so the new one goes in front: adding "a" to A, b, c gives a, A, b, c.
        if (Find(s, index)) {
            switch (duplicates_) {
                case dupIgnore:
                    // The object passed in is neither stored nor deleted here; it stays with the
                    // caller.
                    return index;
                case dupError:
                    throw EListError("String list does not allow duplicates");
                case dupAccept:
                    break;
            }
        }
    }
    InsertItem(index, std::move(s), obj);
    return index;
}

void TStringList::AddStrings(const TStringList& other) {
    for (int i = 0; i < other.Count(); ++i) AddObject(other.items_[i].s, other.items_[i].obj);
}

void TStringList::Insert(int index, std::string s) {
    InsertObject(index, std::move(s), nullptr);
}

void TStringList::InsertObject(int index, std::string s, TObject* obj) {
    if (sorted_) throw EListError("Operation not allowed on sorted list");
    // Index equal to Count is allowed here and means append, so CheckIndex, which rejects it,
    // cannot be used.
    if (index < 0 || index > Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    InsertItem(index, std::move(s), obj);
}

void TStringList::InsertItem(int index, std::string s, TObject* obj) {
    items_.insert(items_.begin() + index, Item{std::move(s), obj});
}

// Does not check the index; callers must. The slot is set to null so it never keeps a pointer to a
// deleted object.
void TStringList::FreeObject(int index) {
    if (ownsObjects_) {
        delete items_[static_cast<std::size_t>(index)].obj;
        items_[static_cast<std::size_t>(index)].obj = nullptr;
    }
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    // Must come before the erase, after which the same index would name the following item.
    FreeObject(index);
    items_.erase(items_.begin() + index);
}

void TStringList::Clear() {
    if (ownsObjects_)
        for (int i = 0; i < Count(); ++i) FreeObject(i);
    items_.clear();
}

void TStringList::Exchange(int index1, int index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
}

// The new index is the item's final position, counted after its removal. Moving 0 to 2 in a, b, c
// first leaves b, c and then inserts at 2, giving b, c, a.
void TStringList::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    Item item = std::move(items_[static_cast<std::size_t>(curIndex)]);
    items_.erase(items_.begin() + curIndex);
    items_.insert(items_.begin() + newIndex, std::move(item));
}

void TStringList::Assign(const TStringList& other) {
    if (this == &other) return;
    // Runs while the old ownership flag still holds, so objects this list owns are deleted before
    // their pointers are overwritten.
    Clear();
    sorted_ = other.sorted_;
    caseSensitive_ = other.caseSensitive_;
    duplicates_ = other.duplicates_;
    nameValueSeparator_ = other.nameValueSeparator_;
    lineBreak_ = other.lineBreak_;
    // Copied directly, not through Add: the order, the sorted flag and the case rule come from the
    // same list and so still agree.
    items_ = other.items_;
    // A copy never owns the objects of the list it was copied from.
    ownsObjects_ = false;
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
    return caseSensitive_ ? CompareBytes(a, b) : CompareAsciiNoCase(a, b);
}

// Requires a list ordered by CompareStrings. An empty list gives false with index 0.
bool TStringList::Find(std::string_view s, int& index) const {
    int lo = 0;
    int hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = CompareStrings(items_[static_cast<std::size_t>(mid)].s, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            // An equal string does not stop the search; it goes on to the left to reach the first
            // of several. For "b" in A, b, b, c: mid 1 matches and hi becomes 0, then mid 0 is
            // smaller and lo becomes 1, which is the result.
            hi = mid - 1;
            if (c == 0) found = true;
        }
    }
    index = lo;
    return found;
}

int TStringList::IndexOf(std::string_view s) const {
    if (sorted_) {
        int index = -1;
        // On failure Find leaves an insertion position in index, so its result decides whether
        // that number may be returned.
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(items_[static_cast<std::size_t>(i)].s, s) == 0) return i;
    return -1;
}

int TStringList::IndexOfObject(const TObject* obj) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<std::size_t>(i)].obj == obj) return i;
    return -1;
}

// Switching on sorts the present items but removes no duplicates already there. Switching off
// keeps their current order.
void TStringList::SetSorted(bool sorted) {
    if (sorted == sorted_) return;
    if (sorted) Sort();
    sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool cs) {
    if (cs == caseSensitive_) return;
    caseSensitive_ = cs;
    // Order under one case rule need not hold under the other: B, a is sorted by bytes but must
    // become a, B without case. Without this sort, Find would miss strings.
    if (sorted_) Sort();
}

// Stable, so strings that compare equal keep their relative order, and each object moves with its
// string.
void TStringList::Sort() {
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const Item& a, const Item& b) { return CompareStrings(a.s, b.s) < 0; });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
    // Sort a permutation so the comparison sees the list as it stands.
    std::vector<int> order(static_cast<std::size_t>(Count()));
    // After sorting, order[k] is the old index of the item that ends at k: for c, a, b in
    // alphabetical order it becomes 1, 2, 0.
    for (int i = 0; i < Count(); ++i) order[static_cast<std::size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return compare(*this, a, b) < 0; });
    std::vector<Item> sortedItems;
    sortedItems.reserve(items_.size());
    // Each index occurs once in order, so no item is moved from twice.
    for (int i : order) sortedItems.push_back(std::move(items_[static_cast<std::size_t>(i)]));
    items_ = std::move(sortedItems);
}

// The last string gets a line break too, so n strings give n breaks and an empty list gives an
// empty text. The first pass adds up the sizes so the result is allocated once.
std::string TStringList::Text() const {
    std::size_t total = 0;
    for (const Item& it : items_) total += it.s.size() + lineBreak_.size();
    std::string result;
    result.reserve(total);
    for (const Item& it : items_) {
        result += it.s;
        result += lineBreak_;
    }
    return result;
}

// The text must not be a view of a string held by this list, because Clear destroys those before
// the text is read.
void TStringList::SetText(std::string_view text) {
    Clear();
    std::size_t start = 0;
    const std::size_t n = text.size();
    while (start < n) {
        std::size_t i = start;
        while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
        Add(std::string(text.substr(start, i - start)));
        // CR and a directly following LF are taken together as one break. LF followed by CR counts
        // as two, with an empty line between them.
        if (i < n && text[i] == '\r') ++i;
        if (i < n && text[i] == '\n') ++i;
        start = i;
    }
}

std::string TStringList::DelimitedText(char delimiter, char quote) const {
    std::string result;
    for (int i = 0; i < Count(); ++i) {
        if (i) result += delimiter;
        const std::string& s = items_[static_cast<std::size_t>(i)].s;
        if (NeedsQuote(s, delimiter, quote)) {
            result += quote;
            for (char c : s) {
                // A quote inside a quoted string is doubled so the parser can tell it from the
                // closing one: q"x becomes "q""x".
                if (c == quote) result += quote;
                result += c;
            }
            result += quote;
        } else {
            result += s;
        }
    }
    return result;
}

// Each turn of the main loop takes one item and then at most one delimiter. Without
// strictDelimiter a run of blanks also separates items, so "a b" and "a , b" both give a and b.
// Empty text gives no items.
void TStringList::SetDelimitedText(std::string_view text, char delimiter, char quote,
                                   bool strictDelimiter) {
    Clear();
    const auto isSep = [&](char c) {
        return c == delimiter || (!strictDelimiter && static_cast<unsigned char>(c) <= ' ');
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (!strictDelimiter)
        while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    while (i < n) {
        std::string item;
        if (text[i] == quote) {
            ++i;
            while (i < n) {
                if (text[i] == quote) {
                    // Two quotes in a row stand for one quote in the item; a single one closes it.
                    // If none closes it, the item runs to the end of the text.
                    if (i + 1 < n && text[i + 1] == quote) {
                        item += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            // Text after the closing quote up to the separator belongs to the item.
            while (i < n && !isSep(text[i])) item += text[i++];
        } else {
            while (i < n && !isSep(text[i])) item += text[i++];
        }
        Add(std::move(item));
        if (!strictDelimiter)
            while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
        if (i < n && text[i] == delimiter) {
            ++i;
            // A delimiter as the very last character announces one more, empty item, which the
            // loop would no longer reach: "a," gives "a" and "".
            if (i == n) Add(std::string());
            if (!strictDelimiter)
                while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
        }
    }
}

std::string TStringList::CommaText() const {
    return DelimitedText(',', '"');
}
void TStringList::SetCommaText(std::string_view text) {
    SetDelimitedText(text, ',', '"', false);
}

std::string TStringList::Names(int index) const {
    const std::string& s = Get(index);
    // The first separator splits the entry, so "a=b=c" has the name "a" and the value "b=c". An
    // entry without a separator has neither.
    const std::size_t p = s.find(nameValueSeparator_);
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
    const std::string& s = Get(index);
    const std::size_t p = s.find(nameValueSeparator_);
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

// Scans from the start even in a sorted list, since the order is that of whole strings and not of
// names. Entries without a separator never match.
int TStringList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = items_[static_cast<std::size_t>(i)].s;
        const std::size_t p = s.find(nameValueSeparator_);
        if (p != std::string::npos && CompareStrings(std::string_view(s).substr(0, p), name) == 0)
            return i;
    }
    return -1;
}

// A missing name and an entry with an empty value both give an empty string; IndexOfName tells
// them apart.
std::string TStringList::Values(std::string_view name) const {
    const int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
    const int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    // Built before any item changes, so name and value may be views of strings in this list. The
    // name is stored as given, so setting "GROUP" over "Group=mail" also changes the letters of
    // the name.
    std::string line = std::string(name) + nameValueSeparator_ + std::string(value);
    if (i < 0) {
        Add(std::move(line));
    } else if (sorted_) {
        // A sorted list cannot be changed in place: re-add in position.
        TObject* obj = items_[static_cast<std::size_t>(i)].obj;
        // Erased directly and not through Delete, which would destroy an owned object that is
        // about to be added again.
        items_.erase(items_.begin() + i);
        AddObject(std::move(line), obj);
    } else {
        items_[static_cast<std::size_t>(i)].s = std::move(line);
    }
}

void TStringList::LoadFromFile(const std::string& fileName) {
    bool ok = false;
    // The file is read completely before SetText clears the list, so a failed load leaves the
    // contents as they were.
    std::string text = ReadWholeFile(fileName, ok);
    if (!ok) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    SetText(text);
}

// Text is virtual, so a derived list that overrides it also decides what is saved.
void TStringList::SaveToFile(const std::string& fileName) const {
    if (!WriteWholeFile(fileName, Text()))
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
}

// ---------------------------------------------------------------------------
// TStream

std::int64_t TStream::Size() {
    // Measures by seeking to the end, then restores the position, so the caller sees no movement.
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

// Anything short of count is an error, though the bytes that did arrive have been consumed. A
// count of 0 returns without calling Read.
void TStream::ReadBuffer(void* buffer, std::int32_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// Counts are 32-bit, so longer strings go out in pieces of at most 1 GiB.
void TStream::WriteString(std::string_view s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const std::int32_t chunk =
            static_cast<std::int32_t>(std::min<std::size_t>(s.size() - done, 1 << 30));
        WriteBuffer(s.data() + done, chunk);
        done += static_cast<std::size_t>(chunk);
    }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    // Only a count of 0 rewinds the source; other counts copy from its current position. An empty
    // source leaves count at 0 and nothing is copied.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::int64_t done = 0;
    std::string buf(65536, '\0');
    while (done < count) {
        // A count of 150000 is copied as 65536, 65536 and 18928 bytes. If the source ends early,
        // ReadBuffer raises after the earlier blocks have been written.
        const std::int32_t want =
            static_cast<std::int32_t>(std::min<std::int64_t>(count - done, 65536));
        source.ReadBuffer(buf.data(), want);
        WriteBuffer(buf.data(), want);
        done += want;
    }
    return done;
}

// ---------------------------------------------------------------------------
// TMemoryStream

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
    const std::int64_t size = Size();
    // Seek allows a position beyond the end; reading there gives 0 bytes, just as at the end.
    if (count <= 0 || pos_ >= size) return 0;
    const std::int64_t n = std::min<std::int64_t>(count, size - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0 || pos_ < 0) return 0;
    const std::int64_t end = pos_ + count;
    // Grows the data but never shrinks it. If the position lies beyond the end, resize fills the
    // gap with zero bytes: writing 2 bytes at 5 into 3 bytes gives size 7, with bytes 3 and 4
    // zero.
    if (end > Size()) data_.resize(static_cast<std::size_t>(end));
    std::memcpy(data_.data() + pos_, buffer, static_cast<std::size_t>(count));
    pos_ = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    switch (origin) {
        case soBeginning:
            pos_ = offset;
            break;
        case soCurrent:
            pos_ += offset;
            break;
        case soEnd:
            pos_ = Size() + offset;
            break;
    }
    // A position before the start becomes 0 rather than an error; one past the end is kept, and
    // the data grows only on a write.
    if (pos_ < 0) pos_ = 0;
    return pos_;
}

// Growing adds zero bytes; shrinking pulls a position beyond the new end back to it.
void TMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) newSize = 0;
    data_.resize(static_cast<std::size_t>(newSize));
    if (pos_ > newSize) pos_ = newSize;
}

void TMemoryStream::Clear() {
    data_.clear();
    pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    // The storage gets its full size first, since the loop reads straight into it.
    SetSize(size);
    std::int64_t done = 0;
    while (done < size) {
        const std::int32_t chunk =
            static_cast<std::int32_t>(std::min<std::int64_t>(size - done, 1 << 30));
        source.ReadBuffer(data_.data() + done, chunk);
        done += chunk;
    }
    pos_ = 0;
}

// Writes the whole contents whatever the position, which does not move; dest receives them at its
// own current position.
void TMemoryStream::SaveToStream(TStream& dest) {
    dest.WriteString(data_);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    bool ok = false;
    std::string data = ReadWholeFile(fileName, ok);
    if (!ok) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    // Replaced only after a complete read, so a failed load leaves contents and position
    // unchanged.
    data_ = std::move(data);
    pos_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    if (!WriteWholeFile(fileName, data_))
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
}

// ---------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : fileName_(fileName) {
    // Only the high byte is compared, so share flags may be combined with fmCreate: 0xFF40 still
    // counts as create.
    if ((mode & 0xFF00) == fmCreate) {
        fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
        return;
    }
    int flags = O_RDONLY;
    // The low two bits select the access and the share flags fall away: 0x0022 gives 2, read and
    // write. Values not listed open for reading.
    switch (mode & 0x0003) {
        case fmOpenWrite:
            flags = O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags = O_RDWR;
            break;
        default:
            break;
    }
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (fd_ < 0)
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Keeps reading until count bytes or the end of the file, so a partial result from the system does
// not look like the end to ReadBuffer. An error returns the bytes read so far.
std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    std::int32_t done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t n = ::read(fd_, p + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done;
        }
        if (n == 0) break;
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

// Continues after partial writes. On an error it returns the bytes written so far, a shortfall
// that WriteBuffer turns into EWriteError.
std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    std::int32_t done = 0;
    const char* p = static_cast<const char*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(fd_, p + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done;
        }
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence =
        origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
    const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    // A failed seek, as on a pipe, returns -1 and raises nothing.
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

void TFileStream::SetSize(std::int64_t newSize) {
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
        throw EStreamError("Stream size error: " + std::string(std::strerror(errno)));
    // ftruncate does not move the file offset, so a position beyond the new end is brought back
    // here, as in the memory stream.
    if (Position() > newSize) Seek(newSize, soBeginning);
}

}  // namespace corvane
