#include "platform/containers/ObjectCollections.h"

#include <ctime>

#include "platform/rtl/Exception.h"

namespace corvane {

// ---- TObjectCollection ------------------------------------------------------

void TObjectCollection::CheckIndex(std::int32_t index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

std::int32_t TObjectCollection::Add(TObject* obj) {
    items_.push_back(obj);
    return Count() - 1;
}

void TObjectCollection::Insert(std::int32_t index, TObject* obj) {
    if (index < 0 || index > Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    items_.insert(items_.begin() + index, obj);
}

TObject* TObjectCollection::GetItem(std::int32_t index) const {
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)];
}

void TObjectCollection::SetItem(std::int32_t index, TObject* obj) {
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)] = obj;
}

void TObjectCollection::Clear() {
    for (TObject* obj : items_) delete obj;
    items_.clear();
}

std::int32_t TObjectCollection::IndexOf(const TObject* obj) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == obj) return static_cast<std::int32_t>(i);
    return -1;
}

void TObjectCollection::Delete(std::int32_t index) {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
}

void TObjectCollection::Remove(const TObject* obj) {
    Delete(IndexOf(obj));
}

// ---- THashObjectCollection --------------------------------------------------

THashObjectCollection::THashObjectCollection() : index_(false, 10) {}

THashObjectCollection::~THashObjectCollection() {
    cursor_.reset();  // the cursor refers to the index: it goes first
}

std::int32_t THashObjectCollection::Count() {
    return index_.Count();
}

void THashObjectCollection::Clear() {
    index_.Clear();
}

void THashObjectCollection::ClearAndFree() {
    index_.ClearEx(true);
}

bool THashObjectCollection::Add(std::string_view key, TObject* obj) {
    return index_.Put(key, obj);
}

TObject* THashObjectCollection::Get(std::string_view key) {
    return index_.Get(key);
}

TObject* THashObjectCollection::Remove(std::string_view key) {
    return index_.Remove(key, false);
}

TObject* THashObjectCollection::First() {
    if (cursor_)
        cursor_->First();
    else
        cursor_ = index_.GetIterator();
    return cursor_->GetValue();
}

TObject* THashObjectCollection::Next() {
    if (!cursor_) return nullptr;
    cursor_->Next();
    return cursor_->GetValue();
}

void THashObjectCollection::DeleteCurrent() {
    if (cursor_) cursor_->Remove();
}

std::string THashObjectCollection::CurrentKey() {
    return cursor_ ? cursor_->GetStringKey() : std::string();
}

TObject* THashObjectCollection::Current() {
    return cursor_ ? cursor_->GetValue() : nullptr;
}

// ---- TExpireHashObjectCollection --------------------------------------------

std::int32_t TExpireHashObjectCollection::UnixNow() const {
    return static_cast<std::int32_t>(std::time(nullptr));
}

bool TExpireHashObjectCollection::Add(std::string_view key, TObject* obj) {
    if (MaxAge > 0 || MaxCount > 0) {
        adding_ = obj;
        ExpireEntries();
        adding_ = nullptr;
    }
    const bool added = THashObjectCollection::Add(key, obj);
    // Objects that are not TExpireObject carry no time: they never expire
    // and are never the oldest, so they stay out of the time order.
    if (auto* entry = dynamic_cast<TExpireObject*>(obj))
        byTime_.emplace(entry->TimeStamp, TimeMark{std::string(key), entry});
    if (byTime_.size() > 2 * static_cast<std::size_t>(Count()) + 16) Reindex();
    return added;
}

void TExpireHashObjectCollection::Clear() {
    byTime_.clear();
    THashObjectCollection::Clear();
}

void TExpireHashObjectCollection::ClearAndFree() {
    byTime_.clear();
    THashObjectCollection::ClearAndFree();
}

void TExpireHashObjectCollection::Reindex() {
    byTime_.clear();
    for (auto it = Index().GetIterator(); it->IsValid(); it->Next())
        if (auto* entry = dynamic_cast<TExpireObject*>(it->GetValue()))
            byTime_.emplace(entry->TimeStamp, TimeMark{it->GetStringKey(), entry});
}

TExpireHashObjectCollection::TimeOrder::iterator TExpireHashObjectCollection::OldestLive() {
    while (!byTime_.empty()) {
        auto front = byTime_.begin();
        TExpireObject* obj = front->second.Obj;
        // A mark is live while its key still holds its object.
        if (Get(front->second.Key) != obj) {
            byTime_.erase(front);
            continue;
        }
        if (obj->TimeStamp != front->first) {
            auto node = byTime_.extract(front);
            node.key() = obj->TimeStamp;
            byTime_.insert(std::move(node));
            continue;
        }
        return front;
    }
    return byTime_.end();
}

void TExpireHashObjectCollection::ExpireEntries() {
    try {
        if (MaxAge > 0) {
            const std::int64_t cutoff = static_cast<std::int64_t>(UnixNow()) - MaxAge;
            for (auto it = OldestLive(); it != byTime_.end() && it->first < cutoff;
                 it = OldestLive()) {
                TExpireObject* obj = it->second.Obj;
                Remove(it->second.Key);
                byTime_.erase(it);
                if (obj != adding_) delete obj;
            }
        }
        if (MaxCount > 0 && Count() >= MaxCount) {
            auto it = OldestLive();
            if (it != byTime_.end()) {
                TExpireObject* obj = it->second.Obj;
                Remove(it->second.Key);
                byTime_.erase(it);
                if (obj != adding_) delete obj;
            }
        }
    } catch (...) {
        // An expiry that fails leaves the rest of the entries in place.
    }
}

}  // namespace corvane
