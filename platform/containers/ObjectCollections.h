// Object lists, string-keyed object collections and expiring caches.
//
// TObjectCollection is an indexed list of objects that destroys them only on
// Clear. THashObjectCollection keeps objects under case-insensitive string
// keys and has one iteration cursor shared by all its users; it destroys
// its objects only in ClearAndFree. TExpireHashObjectCollection is such a
// collection of TExpireObject entries that expire by age and by count when
// entries are added (the account and domain caches).
//
// None of them holds a lock: a shared collection is guarded by its owner
// around every call, whole iterations included.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/HashTable.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// An indexed list of objects (0-based). Destroying the list leaves the
// objects alive; only Clear destroys them.
class TObjectCollection : public TObject {
  public:
    TObjectCollection() = default;
    ~TObjectCollection() override = default;
    TObjectCollection(const TObjectCollection&) = delete;
    TObjectCollection& operator=(const TObjectCollection&) = delete;

    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
    // Appends Obj and returns its index.
    std::int32_t Add(TObject* obj);
    // Inserts Obj at Index (0..Count); raises EListError outside.
    void Insert(std::int32_t index, TObject* obj);

    // The object at Index; raises EListError outside 0..Count-1.
    virtual TObject* GetItem(std::int32_t index) const;
    // Stores Obj at Index; the previous object is not destroyed.
    virtual void SetItem(std::int32_t index, TObject* obj);
    // Destroys every object from index 0 up (each object once: a list that
    // holds one object twice must not be cleared), then empties the list.
    virtual void Clear();
    // Index of the first occurrence of Obj, -1 when absent.
    virtual std::int32_t IndexOf(const TObject* obj) const;
    // Removes the entry at Index without destroying its object; raises
    // EListError outside 0..Count-1.
    virtual void Delete(std::int32_t index);
    // Delete(IndexOf(Obj)): raises EListError when Obj is not in the list.
    virtual void Remove(const TObject* obj);

  private:
    void CheckIndex(std::int32_t index) const;

    std::vector<TObject*> items_;
};

// Objects under string keys that compare ignoring ASCII letter case, with
// one cursor (First/Next/Current/CurrentKey/DeleteCurrent). Adding a new
// key, Remove, Clear and ClearAndFree invalidate the cursor: its next use
// other than First raises "Iterator no longer valid". Destroying the
// collection leaves the objects alive.
class THashObjectCollection : public TObject {
  public:
    THashObjectCollection();
    ~THashObjectCollection() override;
    THashObjectCollection(const THashObjectCollection&) = delete;
    THashObjectCollection& operator=(const THashObjectCollection&) = delete;

    virtual std::int32_t Count();
    // Removes every entry; the objects stay alive.
    virtual void Clear();
    // Removes every entry and destroys every object.
    virtual void ClearAndFree();
    // Stores Obj under Key: true for a new key; an existing key gets Obj and
    // its previous object is left alive (the caller still owns it).
    virtual bool Add(std::string_view key, TObject* obj);
    // The object under Key, or nullptr.
    virtual TObject* Get(std::string_view key);
    // Takes the entry out and returns its object alive; nullptr when absent.
    virtual TObject* Remove(std::string_view key);
    // Restarts the cursor; the object there, nullptr when empty.
    virtual TObject* First();
    // nullptr before the first First; else moves the cursor on and returns
    // the object there (nullptr past the end).
    virtual TObject* Next();
    // Removes the entry at the cursor without destroying its object; the
    // following Next returns the entry after it.
    virtual void DeleteCurrent();
    // The key at the cursor; '' before the first First and past the end.
    virtual std::string CurrentKey();
    // The object at the cursor; nullptr before the first First.
    virtual TObject* Current();

  protected:
    tStringHash& Index() noexcept { return index_; }

  private:
    tStringHash index_;
    std::unique_ptr<tStrHashIterator> cursor_;
};

// The entry class of an expiring collection. TimeStamp (seconds since
// 1970-01-01 UTC) is set by whoever creates or refreshes the entry.
class TExpireObject : public TObject {
  public:
    std::int32_t TimeStamp = 0;
};

// A THashObjectCollection of TExpireObject entries. With MaxAge or MaxCount
// set, every Add first destroys the entries older than MaxAge seconds and,
// when the collection is at MaxCount, the oldest one by TimeStamp.
//
// Beside the hash index the collection keeps its entries in time order, so
// an Add costs a logarithmic step, not a walk of every entry. An entry's
// TimeStamp may be raised in place (a cache hit): the time order notices
// it when the entry comes up at the old end and files it anew. Entries
// taken out by Remove, DeleteCurrent or a replacing Add leave a stale mark
// there that is skipped (and the marks are rebuilt once they outnumber the
// entries twice).
class TExpireHashObjectCollection : public THashObjectCollection {
  public:
    TExpireHashObjectCollection() = default;

    // ExpireEntries (when a limit is set), then the inherited Add. Obj must
    // be a TExpireObject; the collection destroys it when it expires. An Obj
    // that is already stored (added again to refresh it) is never destroyed
    // by this expiry: its entry may go, and Add then stores it anew.
    bool Add(std::string_view key, TObject* obj) override;
    void Clear() override;
    void ClearAndFree() override;
    // Destroys and removes the expired entries and, at MaxCount, the oldest
    // entry. Never raises. The cursor is invalid after an entry went.
    virtual void ExpireEntries();

    // 0: no count limit.
    std::int32_t MaxCount = 0;
    // Seconds; 0: no age limit.
    std::int32_t MaxAge = 0;

  protected:
    // The current time in seconds since 1970-01-01 UTC.
    virtual std::int32_t UnixNow() const;

  private:
    struct TimeMark {
        std::string Key;
        TExpireObject* Obj;
    };
    using TimeOrder = std::multimap<std::int32_t, TimeMark>;

    // The oldest live entry at the old end, with stale marks dropped and
    // raised stamps filed anew; end() when there is none.
    TimeOrder::iterator OldestLive();
    // Rebuilds the time order from the hash index.
    void Reindex();

    // The object an Add is storing, spared by the expiry that Add runs.
    const TObject* adding_ = nullptr;
    TimeOrder byTime_;
};

}  // namespace corvane
