// Chained hash tables over comparable key objects.
//
// A key is an object that compares itself with another key of a compatible
// class and gives a 32-bit hash code; the table never looks inside a key.
// tHashTable is the general table; tIntegerHash and tStringHash are typed
// front ends keyed by 32-bit integers and by strings (exact or ASCII
// case-insensitive). Iterators notice when their table changed under them
// and then raise "Iterator no longer valid".
//
// Ownership: a table created with OwnsKeys destroys its key objects (also a
// key passed to Put for a key that is already present). Values are never
// owned, except by Remove with FreeValue and ClearEx with FreeValues. The
// caller owns every iterator it gets. Nothing here holds a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// Raised when two keys of unrelated classes are compared directly.
CORVANE_DECLARE_EXCEPTION(ECompareException, Exception);

// The base of every key: compares with another key and gives a hash code.
class tComparable : public TObject {
  public:
    // Negative, zero or positive; raises ECompareException when Other is of
    // a class this key cannot be compared with.
    virtual std::int32_t CompareTo(const tComparable* other) const = 0;
    virtual std::int32_t HashCode() const = 0;
    // The class name used in error messages ("tString", "tInteger", ...).
    virtual const char* ClassName() const = 0;

    // Which string key this is, for the tables' text lookups that compare
    // without building a key object: tString and tStringNoCase keys say
    // so; every other key is kNotText.
    enum TTextKind : std::uint8_t { kNotText, kExactText, kNoCaseText };
    virtual TTextKind TextKind() const noexcept { return kNotText; }
};

// A numeric key; numeric keys compare by their DoubleValue.
class tNumeric : public tComparable {
  public:
    // 1, -1 or 0 as DoubleValue is greater, smaller or equal; Other must be
    // a tNumeric.
    std::int32_t CompareTo(const tComparable* other) const override;
    virtual double DoubleValue() const = 0;
    const char* ClassName() const override { return "tNumeric"; }
};

// A signed 32-bit integer key. Its hash is Value + 1 for Value >= 0 (with
// wrap-around) and Value itself below 0.
class tInteger : public tNumeric {
  public:
    explicit tInteger(std::int32_t value) : value_(value) {}
    std::int32_t HashCode() const override;
    double DoubleValue() const override { return value_; }
    const char* ClassName() const override { return "tInteger"; }
    std::int32_t Value() const noexcept { return value_; }

  private:
    std::int32_t value_;
};

// A double key; its hash is computed once from the value.
class tDouble : public tNumeric {
  public:
    explicit tDouble(double value);
    std::int32_t HashCode() const override { return hash_; }
    double DoubleValue() const override { return value_; }
    const char* ClassName() const override { return "tDouble"; }
    double Value() const noexcept { return value_; }

  private:
    double value_;
    std::int32_t hash_;
};

// A string key compared byte for byte; hash h = h * 31 + byte.
class tString : public tComparable {
  public:
    explicit tString(std::string_view text);
    // Other must be a tString (a tStringNoCase qualifies): bytes over the
    // shorter length, then the length difference.
    std::int32_t CompareTo(const tComparable* other) const override;
    std::int32_t HashCode() const override { return hash_; }
    const char* ClassName() const override { return "tString"; }
    TTextKind TextKind() const noexcept override { return kExactText; }
    const std::string& Text() const noexcept { return text_; }

  protected:
    struct NoCaseTag {};
    tString(std::string_view text, NoCaseTag);

  private:
    std::string text_;
    std::int32_t hash_;
};

// A string key compared ignoring ASCII letter case; texts that are equal
// ignoring case share a hash code.
class tStringNoCase : public tString {
  public:
    explicit tStringNoCase(std::string_view text) : tString(text, NoCaseTag{}) {}
    std::int32_t CompareTo(const tComparable* other) const override;
    const char* ClassName() const override { return "tStringNoCase"; }
    TTextKind TextKind() const noexcept override { return kNoCaseText; }
};

// One entry of a bucket chain.
class tHashEntry : public tComparable {
  public:
    tHashEntry(tComparable* key, TObject* value) : Key(key), Value(value) {}
    // Compares the keys; Other must be an entry of this class or a
    // descendant.
    std::int32_t CompareTo(const tComparable* other) const override;
    // The key's hash code.
    std::int32_t HashCode() const override;
    const char* ClassName() const override { return "tHashEntry"; }

    tComparable* Key;
    TObject* Value;
    tHashEntry* Next = nullptr;

  protected:
    // Whether Other is an instance of this entry's class or a descendant;
    // entry classes derived from tHashEntry override it.
    virtual bool IsKindOfSelf(const tComparable* other) const;
};

// Makes the entries of a table; derive to make entries of another class.
class tHashEntryFactory : public TObject {
  public:
    virtual tHashEntry* CreateEntry(tComparable* key, TObject* value);
};

class tHashTableIterator;

class tHashTable : public TObject {
  public:
    // Capacity buckets (values below 1 count as 1); a null Factory makes
    // plain tHashEntry objects. Threshold = Capacity x LoadFactor rounded to
    // the nearest integer, ties to even.
    tHashTable(std::int32_t capacity, bool ownsKeys, std::unique_ptr<tHashEntryFactory> factory,
               double loadFactor);
    // Clears the table (keys destroyed when owned, values stay alive).
    ~tHashTable() override;
    tHashTable(const tHashTable&) = delete;
    tHashTable& operator=(const tHashTable&) = delete;

    // Grows the bucket array to Capacity x 2 + 1 and relinks every entry.
    virtual void Rehash();
    // Put with its result dropped.
    virtual void Add(tComparable* key, TObject* value);
    // A new iterator standing on the first entry; the caller owns it.
    virtual std::unique_ptr<tHashTableIterator> GetIterator();
    virtual bool ContainsKey(const tComparable* key);
    // Whether some entry holds a value equal to Value under the key rules
    // (only comparable values, or nil against nil, can be found).
    virtual bool ContainsValue(const TObject* value);
    // The value stored under Key, or nullptr.
    virtual TObject* Get(const tComparable* key);
    // Stores Value under Key. An existing key gets the new value (the old
    // one is not destroyed), the passed Key is destroyed when the table owns
    // keys, and the result is false. A new key is linked at the head of its
    // bucket (growing the table first when Count is above Threshold) and
    // the result is true.
    virtual bool Put(tComparable* key, TObject* value);
    // Takes out the entry of Key and returns its value. When the table owns
    // keys it destroys the stored key and the passed Key (unless they are
    // the same object); an absent key destroys nothing and gives nullptr.
    // With FreeValue the value is destroyed too and the result only tells
    // that an entry was removed: compare it with nullptr, never use it.
    virtual TObject* Remove(tComparable* key, bool freeValue);
    virtual std::int32_t Count() const { return count_; }
    // ClearEx(false).
    virtual void Clear();
    // Removes every entry (keys destroyed when owned, values when
    // FreeValues).
    virtual void ClearEx(bool freeValues);

    // Removes the entry of Key like Remove but never destroys the passed
    // Key, and tells whether an entry was found; for callers that look up
    // with a temporary key of their own.
    TObject* RemoveEntry(const tComparable& key, bool freeValue, bool& found);

    std::int32_t Capacity() const noexcept { return capacity_; }
    std::int32_t Threshold() const noexcept { return threshold_; }
    std::int32_t ModCount() const noexcept { return modCount_; }
    double LoadFactor() const noexcept { return loadFactor_; }
    bool OwnsKeys() const noexcept { return ownsKeys_; }
    // The head of the bucket chain at Index (0..Capacity-1).
    tHashEntry* BucketHead(std::int32_t index) const {
        return buckets_.at(static_cast<std::size_t>(index));
    }
    // The bucket of a key under the current capacity.
    std::int32_t BucketOf(const tComparable& key) const;
    // The entry whose key is a tString (NoCase false) or tStringNoCase
    // (NoCase true) equal to Text, found as a probe key of that class
    // would find it, without making one; nullptr when absent.
    tHashEntry* FindText(std::string_view text, bool noCase) const noexcept;

  private:
    tHashEntry* FindEntry(const tComparable* key) const;
    // Unlinks the entry of Key (counting the change) and hands it over.
    tHashEntry* Unlink(const tComparable& key);

    std::vector<tHashEntry*> buckets_;
    std::unique_ptr<tHashEntryFactory> factory_;
    std::int32_t modCount_ = 0;
    std::int32_t capacity_;
    std::int32_t threshold_;
    double loadFactor_;
    std::int32_t count_ = 0;
    bool ownsKeys_;
};

// Whether a lookup key K and a stored object S are the same key: both null
// or the same object, else both comparable, of the same exact class and
// comparing as 0.
bool HashKeysEqual(const TObject* k, const TObject* s);

// The abstract map iterator.
class tMapIterator : public TObject {
  public:
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual void Remove() = 0;
    virtual bool HasNext() = 0;
    virtual tComparable* GetKey() = 0;
    virtual TObject* GetValue() = 0;
    virtual bool IsValid() = 0;
    virtual void SetValue(TObject* value) = 0;
    virtual bool InSync() = 0;
};

// Walks a table bucket by bucket from index 0, each chain from its head.
// Every operation but First, InSync and SetValue raises "Iterator no longer
// valid" once the table changed by any route other than this iterator's own
// Remove; First restarts it.
class tHashTableIterator : public tMapIterator {
  public:
    // Stands on the first entry of Table (which must outlive it).
    explicit tHashTableIterator(tHashTable* table);

    void First() override;
    // Moves to the following entry; after Remove it only clears the removed
    // mark, since the iterator already stands on the following entry.
    void Next() override;
    // Removes the current entry from the table and moves on; the iterator
    // stays valid.
    void Remove() override;
    bool HasNext() override;
    tComparable* GetKey() override;
    TObject* GetValue() override;
    bool IsValid() override;
    // Replaces the current entry's value (the old one is not destroyed);
    // raises "The entry is not valid" when there is no live current entry.
    void SetValue(TObject* value) override;
    bool InSync() override;

    // Position: the number of steps taken since First.
    std::int32_t Position() const noexcept { return position_; }

  protected:
    void CheckSync();
    tHashTable* Table() const noexcept { return table_; }

  private:
    void Advance();

    std::int32_t bucketIndex_ = 0;
    tHashEntry* current_ = nullptr;
    std::int32_t expectedModCount_ = 0;
    bool removed_ = false;
    std::int32_t position_ = 0;
    tHashTable* table_;
};

// An iterator of a tIntegerHash.
class tIntHashIterator : public tHashTableIterator {
  public:
    using tHashTableIterator::tHashTableIterator;
    // The current key's value; 0 on no entry; raises "Wrong hash type. Got
    // <class>" for a key that is not a tInteger.
    std::int32_t GetIntKey();
};

// An iterator of a tStringHash.
class tStrHashIterator : public tHashTableIterator {
  public:
    using tHashTableIterator::tHashTableIterator;
    // The current key's text; '' on no entry; raises "Wrong hash type. Got
    // <class>" for a key that is not a tString.
    std::string GetStringKey();
};

// A table keyed by 32-bit integers (10 buckets, load factor 0.75).
class tIntegerHash : public TObject {
  public:
    tIntegerHash();

    virtual void Add(std::int32_t key, TObject* value);
    virtual std::unique_ptr<tIntHashIterator> GetIterator();
    // ContainsKey, Get and Remove never raise; they answer false or nullptr.
    virtual bool ContainsKey(std::int32_t key);
    virtual bool ContainsValue(const TObject* value);
    virtual TObject* Get(std::int32_t key);
    virtual bool Put(std::int32_t key, TObject* value);
    virtual TObject* Remove(std::int32_t key, bool freeValue);
    virtual std::int32_t Count() const;
    virtual void Clear();
    virtual void ClearEx(bool freeValues);

    tHashTable& Table() noexcept { return table_; }

  private:
    tHashTable table_;
};

// A table keyed by strings: tString keys when CaseSensitive, tStringNoCase
// keys otherwise.
class tStringHash : public TObject {
  public:
    tStringHash(bool caseSensitive, std::int32_t size);

    virtual void Add(std::string_view key, TObject* value);
    virtual std::unique_ptr<tStrHashIterator> GetIterator();
    // ContainsKey, Get and Remove never raise; they answer false or nullptr.
    virtual bool ContainsKey(std::string_view key);
    virtual bool ContainsValue(const TObject* value);
    virtual TObject* Get(std::string_view key);
    virtual bool Put(std::string_view key, TObject* value);
    virtual TObject* Remove(std::string_view key, bool freeValue);
    virtual std::int32_t Count() const;
    virtual void Clear();
    virtual void ClearEx(bool freeValues);

    bool CaseSensitive() const noexcept { return keys_.caseSensitive; }
    tHashTable& Table() noexcept { return table_; }

  private:
    // Makes the key objects of the table.
    struct StringObjectFactory {
        bool caseSensitive;
        std::unique_ptr<tString> Make(std::string_view text) const;
    };

    tHashTable table_;
    StringObjectFactory keys_;
};

}  // namespace corvane
