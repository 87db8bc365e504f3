/*
 * Implements a chained hash table from comparable keys to TObject values, its iterators, and front
 * ends taking integer or string keys. A key's hash picks a bucket and HashKeysEqual picks the
 * entry in its chain, so keys that compare equal within one class must hash alike. Inserting,
 * removing, clearing and growing raise a modification count; an iterator remembers the count and
 * refuses to work once it differs. A table that owns its keys deletes them with their entries,
 * while values are deleted only when a caller asks for it.
 */
#include "platform/containers/HashTable.h"

#include <cmath>
#include <cstring>
#include <typeinfo>

namespace corvane {

namespace {

const char* NameOf(const tComparable* c) {
    return c ? c->ClassName() : "nil";
}

// Never returns, so callers can use the result of their cast right after the check.
[[noreturn]] void RaiseCompare(const char* expected, const tComparable* other) {
    throw ECompareException(std::string(expected) + " cannot be compared with " + NameOf(other));
}

// Round to nearest, ties to even, as the threshold rule asks.
std::int32_t RoundHalfEven(double v) {
    const double fl = std::floor(v);
    const double diff = v - fl;
    double r = fl;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(fl, 2.0) != 0.0)) r = fl + 1.0;
    // Clamping comes before the cast, because converting a double outside the range of int32 is
    // undefined.
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

// Folds the letters a to z and leaves other bytes alone, whatever the locale. Hash and comparison
// both use it, which keeps keys that differ only in case in one bucket.
inline unsigned char FoldUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

std::int32_t StringHash(std::string_view s, bool fold) {
    std::uint32_t h = 0;
    // Unsigned arithmetic lets long strings wrap around in a defined way. "ab" gives 97 * 31 + 98
    // = 3105; folded it is hashed as "AB", 65 * 31 + 66 = 2081.
    for (unsigned char b : s) h = h * 31u + (fold ? FoldUpper(b) : b);
    return static_cast<std::int32_t>(h);
}

// Orders by unsigned byte value, so bytes from 0x80 up sort after ASCII. If one string is a prefix
// of the other the shorter comes first: "ab" against "abc" gives -1.
std::int32_t CompareBytes(std::string_view a, std::string_view b, bool fold) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (fold) {
            x = FoldUpper(x);
            y = FoldUpper(y);
        }
        if (x != y) return static_cast<std::int32_t>(x) - static_cast<std::int32_t>(y);
    }
    const auto diff = static_cast<std::int64_t>(a.size()) - static_cast<std::int64_t>(b.size());
    return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
}

// Scales a positive finite value into the range just below 2^31 - 1 and
// rounds it. Other values get a hash of their own that still keeps equal
// keys together: 0 and -0 give 0, a negative value the negated hash of its
// magnitude, infinities and NaN fixed codes.
std::int32_t DoubleHash(double v) {
    if (std::isnan(v)) return 0x7FC00000;
    if (std::isinf(v)) return v > 0 ? 0x7F800000 : -0x7F800000;
    if (v == 0.0) return 0;
    // Recurses once at most, since the negated value is positive.
    if (v < 0) return -DoubleHash(-v);
    // 1.5 is multiplied by ten up to 1500000000, as one more step would pass the limit. 15 and 150
    // end at the same number, so such keys share a hash and are told apart by CompareTo.
    double a = v;
    while (10.0 * a < 2147483647.0) a = 10.0 * a;
    while (a > 2147483647.0) a = a / 10.0;
    return RoundHalfEven(a);
}

}  // namespace

// ---- keys -------------------------------------------------------------------

std::int32_t tNumeric::CompareTo(const tComparable* other) const {
    const auto* n = dynamic_cast<const tNumeric*>(other);
    if (!n) RaiseCompare("tNumeric", other);
    // Compares through double, so an integer key and a double key can be ordered against each
    // other even though the table treats them as different keys.
    const double a = DoubleValue();
    const double b = n->DoubleValue();
    if (a > b) return 1;
    if (a < b) return -1;
    return 0;
}

std::int32_t tInteger::HashCode() const {
    // Zero and up are shifted by one: 5 gives 6, and -6 gives -6, which BucketOf puts in the same
    // bucket. The unsigned addition lets the largest integer wrap instead of overflowing.
    if (value_ >= 0) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value_) + 1u);
    return value_;
}

// The hash is computed once here, so later lookups and rehashes only read it.
tDouble::tDouble(double value) : value_(value), hash_(DoubleHash(value)) {}

tString::tString(std::string_view text) : text_(text), hash_(StringHash(text, false)) {}
// Only the hash is folded; the text keeps its case, so an iterator returns the key as it was first
// stored.
tString::tString(std::string_view text, NoCaseTag) : text_(text), hash_(StringHash(text, true)) {}

std::int32_t tString::CompareTo(const tComparable* other) const {
    const auto* s = dynamic_cast<const tString*>(other);
    if (!s) RaiseCompare("tString", other);
    return CompareBytes(text_, s->text_, false);
}

std::int32_t tStringNoCase::CompareTo(const tComparable* other) const {
    const auto* s = dynamic_cast<const tString*>(other);
    if (!s) RaiseCompare("tString", other);
    return CompareBytes(Text(), s->Text(), true);
}

bool tHashEntry::IsKindOfSelf(const tComparable* other) const {
    return dynamic_cast<const tHashEntry*>(other) != nullptr;
}

std::int32_t tHashEntry::CompareTo(const tComparable* other) const {
    // A null argument fails the kind check too and raises, so the cast below has a real entry to
    // work on.
    if (!IsKindOfSelf(other)) RaiseCompare(ClassName(), other);
    const tComparable* otherKey = static_cast<const tHashEntry*>(other)->Key;
    if (Key == otherKey) return 0;
    if (!Key || !otherKey) return -1;
    return Key->CompareTo(otherKey);
}

std::int32_t tHashEntry::HashCode() const {
    return Key ? Key->HashCode() : 0;
}

tHashEntry* tHashEntryFactory::CreateEntry(tComparable* key, TObject* value) {
    return new tHashEntry(key, value);
}

// Decides key identity for the table and is used by ContainsValue for values as well. Two nulls
// match; a non-null object that is not a tComparable matches nothing, itself included, because
// that test comes first.
bool HashKeysEqual(const TObject* k, const TObject* s) {
    const auto* kc = dynamic_cast<const tComparable*>(k);
    const auto* sc = dynamic_cast<const tComparable*>(s);
    if ((k && !kc) || (s && !sc)) return false;
    if (k == s) return true;
    if (!k || !s) return false;
    // The class must be exactly the same: tInteger 5 and tDouble 5.0 compare as equal but are
    // separate keys. The check also keeps CompareTo from raising over a foreign class.
    if (typeid(*kc) != typeid(*sc)) return false;
    return kc->CompareTo(sc) == 0;
}

// ---- table ------------------------------------------------------------------

tHashTable::tHashTable(std::int32_t capacity, bool ownsKeys,
                       std::unique_ptr<tHashEntryFactory> factory, double loadFactor)
    : factory_(factory ? std::move(factory) : std::make_unique<tHashEntryFactory>()),
      capacity_(capacity < 1 ? 1 : capacity),
      threshold_(RoundHalfEven(capacity_ * loadFactor)),
      loadFactor_(loadFactor),
      ownsKeys_(ownsKeys) {
    // The capacity was raised to at least 1 above, so there is always a bucket and the modulo in
    // BucketOf never divides by zero.
    buckets_.assign(static_cast<std::size_t>(capacity_), nullptr);
}

tHashTable::~tHashTable() {
    // Frees the entries, and the keys if the table owns them. Values stay with whoever put them
    // in.
    ClearEx(false);
}

std::int32_t tHashTable::BucketOf(const tComparable& key) const {
    // Widened to 64 bits because the smallest int32 has no positive counterpart in 32 bits. Hash
    // -2147483648 with capacity 10 lands in bucket 8.
    const std::int64_t h = key.HashCode();
    return static_cast<std::int32_t>((h < 0 ? -h : h) % capacity_);
}

tHashEntry* tHashTable::FindEntry(const tComparable* key) const {
    if (!key) return nullptr;
    for (tHashEntry* e = buckets_[static_cast<std::size_t>(BucketOf(*key))]; e; e = e->Next)
        if (HashKeysEqual(key, e->Key)) return e;
    return nullptr;
}

// Looks up a string without building a key object. It must agree with FindEntry on hash, bucket
// and equality, or a key stored through Put could not be found here.
tHashEntry* tHashTable::FindText(std::string_view text, bool noCase) const noexcept {
    const std::int32_t h = StringHash(text, noCase);
    // The bucket as BucketOf gives it, in 32-bit arithmetic (|h| fits).
    const std::uint32_t magnitude =
        h < 0 ? 0u - static_cast<std::uint32_t>(h) : static_cast<std::uint32_t>(h);
    const tComparable::TTextKind kind = noCase ? tComparable::kNoCaseText : tComparable::kExactText;
    for (tHashEntry* e = buckets_[magnitude % static_cast<std::uint32_t>(capacity_)]; e;
         e = e->Next) {
        // Keys of one class only, as HashKeysEqual asks; a string key of
        // either kind carries its hash, which settles most misses.
        if (!e->Key || e->Key->TextKind() != kind) continue;
        // The cast is unchecked and relies on the text kind tested just above.
        const auto* k = static_cast<const tString*>(e->Key);
        // Folding does not change the length, so keys of different length cannot match under
        // either rule.
        if (k->HashCode() != h || k->Text().size() != text.size()) continue;
        // Equal bytes are equal under either rule; only a difference needs
        // the folding compare.
        if (text.empty() || std::memcmp(text.data(), k->Text().data(), text.size()) == 0 ||
            (noCase && CompareBytes(text, k->Text(), true) == 0))
            return e;
    }
    return nullptr;
}

void tHashTable::Rehash() {
    // Capacities run 10, 21, 43 and so on. The 64-bit product shows an overflow before it can
    // happen.
    const std::int64_t grown = static_cast<std::int64_t>(capacity_) * 2 + 1;
    if (grown > INT32_MAX) return;  // cannot grow any further; chains just get longer
    // The new array is allocated before anything is changed, so a failed allocation leaves the
    // table as it was.
    std::vector<tHashEntry*> old(static_cast<std::size_t>(grown), nullptr);
    old.swap(buckets_);  // buckets_ is now the grown array, old the previous one
    capacity_ = static_cast<std::int32_t>(grown);
    ++modCount_;
    threshold_ = RoundHalfEven(capacity_ * loadFactor_);
    for (tHashEntry* head : old) {
        tHashEntry* e = head;
        while (e) {
            // The link is saved first, because putting the entry at the head of its new chain
            // overwrites Next. Entries are moved, not recreated, and their order within a chain
            // may change.
            tHashEntry* next = e->Next;
            // BucketOf uses the capacity set above, and the key can be dereferenced because Put
            // refuses null keys.
            auto& bucket = buckets_[static_cast<std::size_t>(BucketOf(*e->Key))];
            e->Next = bucket;
            bucket = e;
            e = next;
        }
    }
}

void tHashTable::Add(tComparable* key, TObject* value) {
    Put(key, value);
}

std::unique_ptr<tHashTableIterator> tHashTable::GetIterator() {
    return std::make_unique<tHashTableIterator>(this);
}

bool tHashTable::ContainsKey(const tComparable* key) {
    return FindEntry(key) != nullptr;
}

bool tHashTable::ContainsValue(const TObject* value) {
    for (tHashEntry* head : buckets_)
        for (tHashEntry* e = head; e; e = e->Next)
            if (HashKeysEqual(value, e->Value)) return true;
    return false;
}

TObject* tHashTable::Get(const tComparable* key) {
    // Null comes back both for a missing key and for a key stored with a null value; ContainsKey
    // tells them apart.
    tHashEntry* e = FindEntry(key);
    return e ? e->Value : nullptr;
}

// Returns true only if a new entry was made. With owned keys the table takes the key over in
// either case, except for a null key.
bool tHashTable::Put(tComparable* key, TObject* value) {
    if (!key) return false;  // keys are never nil
    if (tHashEntry* e = FindEntry(key)) {
        // Replacing a value neither deletes the old one nor raises the modification count, so
        // running iterators stay valid. The surplus key is deleted unless it is the stored object
        // itself.
        e->Value = value;
        if (ownsKeys_ && key != e->Key) delete key;
        return false;
    }
    ++modCount_;
    // Tested before the insertion: with capacity 10 and threshold 8 the tenth entry finds a count
    // of 9 and the table grows to 21, with threshold 16.
    if (count_ > threshold_) Rehash();
    tHashEntry* entry = factory_->CreateEntry(key, value);
    // The bucket is worked out after the possible Rehash, since a changed capacity changes the
    // index.
    auto& bucket = buckets_[static_cast<std::size_t>(BucketOf(*key))];
    entry->Next = bucket;
    bucket = entry;
    ++count_;
    return true;
}

// Takes the entry out of its chain without deleting it. The caller gets entry, key and value and
// decides what is freed.
tHashEntry* tHashTable::Unlink(const tComparable& key) {
    // head is a reference into the bucket array, so assigning to it below removes the first entry
    // of a chain.
    auto& head = buckets_[static_cast<std::size_t>(BucketOf(key))];
    tHashEntry* prev = nullptr;
    for (tHashEntry* e = head; e; prev = e, e = e->Next) {
        if (!HashKeysEqual(&key, e->Key)) continue;
        ++modCount_;
        if (prev)
            prev->Next = e->Next;
        else
            head = e->Next;
        --count_;
        return e;
    }
    return nullptr;
}

// The key serves only for the lookup and is not taken over, so it may live on the stack. After a
// removal with freeValue the returned pointer must not be dereferenced.
TObject* tHashTable::RemoveEntry(const tComparable& key, bool freeValue, bool& found) {
    tHashEntry* e = Unlink(key);
    found = e != nullptr;
    if (!e) return nullptr;
    TObject* value = e->Value;
    // Key and value are copied out before the entry goes, and the key argument is not used after
    // this point, as it may be the stored key.
    tComparable* storedKey = e->Key;
    delete e;
    // When the caller handed in the stored key itself (an iterator's
    // Remove), it goes with the entry here.
    if (ownsKeys_) delete storedKey;
    if (freeValue) delete value;
    return value;
}

// Unlike RemoveEntry, this takes over the passed key if keys are owned and an entry was found, so
// that key must come from new.
TObject* tHashTable::Remove(tComparable* key, bool freeValue) {
    if (!key) return nullptr;
    tHashEntry* e = Unlink(*key);
    if (!e) return nullptr;  // the passed key stays the caller's
    TObject* value = e->Value;
    tComparable* storedKey = e->Key;
    delete e;
    if (ownsKeys_) {
        // The passed key and the stored key may be one object, which must be deleted only once.
        if (key != storedKey) delete key;
        delete storedKey;
    }
    if (freeValue) delete value;
    return value;
}

void tHashTable::Clear() {
    ClearEx(false);
}

// The bucket array keeps its size, so a table that has grown does not shrink. The modification
// count rises even if the table was already empty.
void tHashTable::ClearEx(bool freeValues) {
    for (auto& head : buckets_) {
        tHashEntry* e = head;
        while (e) {
            tHashEntry* next = e->Next;
            if (ownsKeys_) delete e->Key;
            if (freeValues) delete e->Value;
            delete e;
            e = next;
        }
        head = nullptr;
    }
    count_ = 0;
    ++modCount_;
}

// ---- iterators ----------------------------------------------------------------

tHashTableIterator::tHashTableIterator(tHashTable* table) : table_(table) {
    First();
}

void tHashTableIterator::First() {
    // Adopting the current count makes a restart valid after the table has changed.
    expectedModCount_ = table_->ModCount();
    removed_ = false;
    position_ = 0;
    current_ = nullptr;
    bucketIndex_ = 0;
    // The iterator starts on the first entry, not in front of it, so a loop reads before it calls
    // Next. In an empty table there is no current entry.
    if (table_->Count() > 0) {
        for (std::int32_t i = 0; i < table_->Capacity(); ++i) {
            if (tHashEntry* head = table_->BucketHead(i)) {
                current_ = head;
                bucketIndex_ = i;
                break;
            }
        }
    }
}

void tHashTableIterator::CheckSync() {
    if (expectedModCount_ != table_->ModCount()) throw Exception("Iterator no longer valid");
}

bool tHashTableIterator::InSync() {
    return expectedModCount_ == table_->ModCount();
}

void tHashTableIterator::Advance() {
    // Walks the rest of the chain, then the later buckets. When none is left current_ stays null,
    // which marks the end.
    if (!current_) return;  // already past the last entry
    current_ = current_->Next;
    if (current_) return;
    for (std::int32_t i = bucketIndex_ + 1; i < table_->Capacity(); ++i) {
        if (tHashEntry* head = table_->BucketHead(i)) {
            current_ = head;
            bucketIndex_ = i;
            return;
        }
    }
}

void tHashTableIterator::Next() {
    CheckSync();
    // Remove has already moved on to the following entry, so this call only makes it visible.
    // Moving again would skip one.
    if (removed_) {
        removed_ = false;
        return;
    }
    if (table_->Count() > position_) {
        Advance();
        // position_ is the index of the current entry; it is not raised past the last one.
        if (current_) ++position_;
    }
}

void tHashTableIterator::Remove() {
    CheckSync();
    if (removed_ || !current_) return;
    tHashEntry* victim = current_;
    // Has to come before the removal, which deletes the victim together with its link to the next
    // entry. position_ is left alone, because the next entry takes over the victim's index.
    if (table_->Count() > position_) Advance();
    bool found = false;
    table_->RemoveEntry(*victim->Key, false, found);
    removed_ = true;
    // The removal raised the table's count. Adopting it keeps this iterator usable, while others
    // on the same table become invalid.
    expectedModCount_ = table_->ModCount();
}

bool tHashTableIterator::HasNext() {
    CheckSync();
    const std::int32_t count = table_->Count();
    // With three entries, positions 0 and 1 have a successor and 2 has none. After removing at
    // position 1 the count is 2; the first test fails, but the second reports the entry still
    // waiting for Next.
    return count - 1 > position_ || (removed_ && count > position_);
}

tComparable* tHashTableIterator::GetKey() {
    CheckSync();
    return (removed_ || !current_) ? nullptr : current_->Key;
}

TObject* tHashTableIterator::GetValue() {
    CheckSync();
    return (removed_ || !current_) ? nullptr : current_->Value;
}

bool tHashTableIterator::IsValid() {
    // A table changed from elsewhere raises here; false is returned only for an iterator in step
    // with the table but without a current entry.
    CheckSync();
    return current_ && table_->Count() > position_ && !removed_;
}

void tHashTableIterator::SetValue(TObject* value) {
    if (!InSync()) throw Exception("Iterator no longer valid");
    if (!IsValid()) throw Exception("The entry is not valid");
    // The old value is not deleted; a caller who owns it has to fetch it first.
    current_->Value = value;
}

std::int32_t tIntHashIterator::GetIntKey() {
    tComparable* key = GetKey();
    // 0 stands for "no current entry" as well as for a real key 0; IsValid separates the two.
    if (!key) return 0;
    const auto* i = dynamic_cast<const tInteger*>(key);
    if (!i) throw Exception(std::string("Wrong hash type. Got ") + key->ClassName());
    return i->Value();
}

std::string tStrHashIterator::GetStringKey() {
    tComparable* key = GetKey();
    if (!key) return std::string();
    // The cast accepts both the exact and the caseless string key.
    const auto* s = dynamic_cast<const tString*>(key);
    if (!s) throw Exception(std::string("Wrong hash type. Got ") + key->ClassName());
    return s->Text();
}

// ---- typed front ends ---------------------------------------------------------

tIntegerHash::tIntegerHash() : table_(10, true, nullptr, 0.75) {}

void tIntegerHash::Add(std::int32_t key, TObject* value) {
    Put(key, value);
}

std::unique_ptr<tIntHashIterator> tIntegerHash::GetIterator() {
    // The iterator points at the table inside this object and must not outlive it.
    return std::make_unique<tIntHashIterator>(&table_);
}

bool tIntegerHash::ContainsKey(std::int32_t key) {
    try {
        // A key on the stack suffices for a lookup, as the table does not keep it.
        const tInteger k(key);
        return table_.ContainsKey(&k);
    } catch (...) {
        return false;
    }
}

bool tIntegerHash::ContainsValue(const TObject* value) {
    return table_.ContainsValue(value);
}

TObject* tIntegerHash::Get(std::int32_t key) {
    try {
        const tInteger k(key);
        return table_.Get(&k);
    } catch (...) {
        return nullptr;
    }
}

bool tIntegerHash::Put(std::int32_t key, TObject* value) {
    // The key has to come from new: the table owns its keys and deletes this one itself if the
    // number is already present.
    return table_.Put(new tInteger(key), value);
}

TObject* tIntegerHash::Remove(std::int32_t key, bool freeValue) {
    try {
        const tInteger k(key);
        bool found = false;
        // RemoveEntry is used because Remove would delete the key it is given, and this one is on
        // the stack.
        return table_.RemoveEntry(k, freeValue, found);
    } catch (...) {
        return nullptr;
    }
}

std::int32_t tIntegerHash::Count() const {
    return table_.Count();
}
void tIntegerHash::Clear() {
    table_.Clear();
}
void tIntegerHash::ClearEx(bool freeValues) {
    table_.ClearEx(freeValues);
}

namespace {

// Calls Use with a key object for Text of the hash's kind (exact, or
// without regard to case), made on the stack for one lookup.
template <typename Use>
auto WithKey(bool caseSensitive, std::string_view text, Use use) {
    // The two branches build different classes, since the table matches keys by exact class and a
    // plain tString would miss caseless entries. Use has to return the same type for both.
    if (caseSensitive) {
        const tString k(text);
        return use(k);
    }
    const tStringNoCase k(text);
    return use(k);
}

}  // namespace

std::unique_ptr<tString> tStringHash::StringObjectFactory::Make(std::string_view text) const {
    if (caseSensitive) return std::make_unique<tString>(text);
    return std::make_unique<tStringNoCase>(text);
}

tStringHash::tStringHash(bool caseSensitive, std::int32_t size)
    : table_(size, true, nullptr, 0.75), keys_{caseSensitive} {}

void tStringHash::Add(std::string_view key, TObject* value) {
    Put(key, value);
}

std::unique_ptr<tStrHashIterator> tStringHash::GetIterator() {
    return std::make_unique<tStrHashIterator>(&table_);
}

bool tStringHash::ContainsKey(std::string_view key) {
    // FindText asks whether to ignore case, the opposite of the stored flag, hence the negation.
    return table_.FindText(key, !keys_.caseSensitive) != nullptr;
}

bool tStringHash::ContainsValue(const TObject* value) {
    return table_.ContainsValue(value);
}

TObject* tStringHash::Get(std::string_view key) {
    const tHashEntry* e = table_.FindText(key, !keys_.caseSensitive);
    return e ? e->Value : nullptr;
}

bool tStringHash::Put(std::string_view key, TObject* value) {
    // A key already there only takes the value, as the table's Put does
    // with the key object it would otherwise have been handed.
    if (tHashEntry* e = table_.FindText(key, !keys_.caseSensitive)) {
        // The stored key keeps its original spelling: in a caseless hash, putting "ABC" over "abc"
        // changes the value and leaves "abc" as the key.
        e->Value = value;
        return false;
    }
    // release hands the key to the table, which owns it from here on.
    return table_.Put(keys_.Make(key).release(), value);
}

TObject* tStringHash::Remove(std::string_view key, bool freeValue) {
    try {
        bool found = false;
        return WithKey(keys_.caseSensitive, key, [&](const tComparable& k) {
            // found is required by the call but not passed on, so a null result may mean a missing
            // key or a null value.
            return table_.RemoveEntry(k, freeValue, found);
        });
    } catch (...) {
        return nullptr;
    }
}

std::int32_t tStringHash::Count() const {
    return table_.Count();
}
void tStringHash::Clear() {
    table_.Clear();
}
void tStringHash::ClearEx(bool freeValues) {
    table_.ClearEx(freeValues);
}

}  // namespace corvane
