/*
 * Holds a locked set of keys that several holders share by reference count. Keys come from the
 * constructor's text or from CheckKey, and GetText joins them again for storage. The constructor
 * takes no lock, as no other thread can know the object yet.
 */
#include "mail/queue/DedupeObject.h"

namespace corvane {

namespace {

// The value stored with every key: the collection needs an object, the
// set only the key.
TObject& Present() {
    static TObject present;
    return present;
}

}  // namespace

TDedupeObject::TDedupeObject(std::string_view text) {
    while (!text.empty()) {
        const std::size_t semi = text.find(';');
        // On the last part semi is npos and substr takes the rest, so "a;b;;c;" yields a, b and c.
        const std::string_view key = text.substr(0, semi);
        if (!key.empty()) keys_.Add(key, &Present());
        if (semi == std::string_view::npos) break;
        text.remove_prefix(semi + 1);
    }
}

TDedupeObject::~TDedupeObject() {
    // The keys hold no objects of their own.
    keys_.Clear();
}

void TDedupeObject::AddRef() {
    std::lock_guard<std::mutex> guard(lock_);
    ++refCount_;
}

void TDedupeObject::Release(TDedupeObject*& ref) {
    if (!ref) return;
    bool last = false;
    {
        // The guard sits in its own block because the mutex must be unlocked before delete
        // destroys it.
        std::lock_guard<std::mutex> guard(ref->lock_);
        last = --ref->refCount_ <= 0;
    }
    if (!last) return;
    delete ref;
    ref = nullptr;
}

bool TDedupeObject::CheckKey(std::string_view key) {
    std::lock_guard<std::mutex> guard(lock_);
    if (keys_.Get(key)) return true;
    keys_.Add(key, &Present());
    return false;
}

std::string TDedupeObject::GetText() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string text;
    // First and Next move a position kept inside the collection, so the lock covers the whole
    // walk.
    for (TObject* o = keys_.First(); o; o = keys_.Next()) {
        if (!text.empty()) text += ';';
        text += keys_.CurrentKey();
    }
    return text;
}

std::int32_t TDedupeObject::RefCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return refCount_;
}

}  // namespace corvane
