// Duplicate suppression: the memory of where a message was delivered
// already, so that a message that reaches one destination twice on its way
// through the server (forwards, aliases, lists, requeueing) is delivered
// once.
//
// A TDedupeObject is a set of text keys (compared without regard to ASCII
// letter case) shared by reference counting between a message and the
// copies made from it, which different threads deliver; every operation
// holds the object's own lock, so CheckKey is one atomic test-and-insert.
// The incoming queue item carries it as its text form: the keys joined by
// ';' with no ';' at the end, in the set's own order (readers must not
// depend on the order).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/containers/ObjectCollections.h"

namespace corvane {

class TDedupeObject {
  public:
    // One holder; every non-empty ';'-separated part of Text is a key.
    explicit TDedupeObject(std::string_view text = {});
    TDedupeObject(const TDedupeObject&) = delete;
    TDedupeObject& operator=(const TDedupeObject&) = delete;

    // One more holder (a copy of the message takes the object over).
    void AddRef();
    // One holder less; the last one destroys the object and sets Ref to
    // nullptr, any other keeps its Ref. A null Ref does nothing.
    static void Release(TDedupeObject*& ref);
    // True when Key was seen already; otherwise it is added and the result
    // is false. Of two threads that check one key at once, exactly one
    // gets false.
    bool CheckKey(std::string_view key);
    // The text form.
    std::string GetText();
    // The number of holders.
    std::int32_t RefCount();

  private:
    ~TDedupeObject();

    std::mutex lock_;
    std::int32_t refCount_ = 1;
    THashObjectCollection keys_;
};

}  // namespace corvane
