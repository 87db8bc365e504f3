// Hooks: the one way a lower layer calls code built above it.
//
// A lower module declares the slot and an accessor for it; the start-up
// module (or a test) fills it:
//
//     // In the lower module's header:
//     using TLogDatabaseHook = THook<bool(std::string_view text)>;
//     TLogDatabaseHook& LogDatabaseHook();
//
//     // Wherever the lower module needs the later code:
//     bool stored = LogDatabaseHook().CallOr(false, text);
//
//     // At start-up:
//     LogDatabaseHook().Set([](std::string_view text) { ... });
//
// THook holds one function; THookList holds several, run in the order they
// were added. Both may be set and called from any thread: a call works on
// a snapshot of what was installed when it began, so replacing or removing
// a hook never frees a function that is still running.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

template <class Signature>
class THook;

template <class R, class... Args>
class THook<R(Args...)> {
  public:
    using Function = std::function<R(Args...)>;

    THook() = default;
    THook(const THook&) = delete;
    THook& operator=(const THook&) = delete;
    ~THook() { Release(slot_); }

    // Installs fn; an empty function removes the hook.
    void Set(Function fn) {
        Slot* next = fn ? new Slot{std::move(fn), {1}} : nullptr;
        Slot* old = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            old = slot_;
            slot_ = next;
        }
        Release(old);
    }

    // Removes the hook.
    void Reset() { Set(Function()); }

    // Whether a hook is installed.
    bool IsSet() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return slot_ != nullptr;
    }

    // A copy of the installed function (empty when none): for a caller that
    // puts it back later, or a test that checks which one is installed.
    Function Get() const {
        const Held held(*this);
        return held.slot ? held.slot->Fn : Function();
    }

    // The installed function when it is a plain function of type F (a
    // function pointer), else nullptr.
    template <class F>
    F Target() const {
        const Held held(*this);
        const F* target = held.slot ? held.slot->Fn.template target<F>() : nullptr;
        return target ? *target : nullptr;
    }

    // Calls the hook and returns its result; fallback when none is set.
    // (Not for hooks without a result: use CallIfSet.)
    template <class... CallArgs, class Result = R>
    requires(!std::is_void_v<Result>) Result
        CallOr(std::type_identity_t<Result> fallback, CallArgs&&... args)
    const {
        const Held held(*this);
        if (!held.slot) return fallback;
        return held.slot->Fn(std::forward<CallArgs>(args)...);
    }

    // Calls the hook when one is set; true when it was called. For hooks
    // without a result (or whose result does not matter).
    template <class... CallArgs>
    bool CallIfSet(CallArgs&&... args) const {
        const Held held(*this);
        if (!held.slot) return false;
        held.slot->Fn(std::forward<CallArgs>(args)...);
        return true;
    }

  private:
    // The installed function with a count of its holders: the hook itself
    // and every call running on it. A plain count rather than a shared_ptr,
    // so that a call allocates nothing and involves no polymorphic object
    // (the logging hook is called where nothing else may be allocated).
    struct Slot {
        Function Fn;
        std::atomic<std::int32_t> Holders;
    };

    // Holds the slot installed when it was made until it goes out of scope.
    struct Held {
        explicit Held(const THook& hook) {
            std::lock_guard<std::mutex> guard(hook.mutex_);
            slot = hook.slot_;
            if (slot) slot->Holders.fetch_add(1, std::memory_order_relaxed);
        }
        ~Held() { Release(slot); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Slot* slot = nullptr;
    };

    static void Release(Slot* slot) {
        if (slot && slot->Holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete slot;
    }

    mutable std::mutex mutex_;
    Slot* slot_ = nullptr;
};

template <class Signature>
class THookList;

template <class... Args>
class THookList<void(Args...)> {
  public:
    using Function = std::function<void(Args...)>;

    // Adds fn after the hooks already added; the id for Remove (above 0).
    // An empty function is not added and gives 0.
    std::int32_t Add(Function fn) {
        if (!fn) return 0;
        std::lock_guard<std::mutex> guard(mutex_);
        auto next = std::make_shared<Entries>(entries_ ? *entries_ : Entries());
        std::int32_t id = ++lastId_;
        next->push_back({id, std::make_shared<const Function>(std::move(fn))});
        entries_ = std::move(next);
        return id;
    }

    // Removes the hook that Add returned id for; unknown ids do nothing.
    void Remove(std::int32_t id) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!entries_) return;
        auto next = std::make_shared<Entries>();
        for (const auto& e : *entries_)
            if (e.Id != id) next->push_back(e);
        entries_ = std::move(next);
    }

    // Whether no hook has been added (or every one was removed again).
    bool IsEmpty() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return !entries_ || entries_->empty();
    }

    // Removes every hook.
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.reset();
    }

    // Calls every hook in the order added. A hook that throws is skipped
    // over and the next one runs.
    template <class... CallArgs>
    void CallAll(CallArgs&&... args) const {
        std::shared_ptr<const Entries> snapshot;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            snapshot = entries_;
        }
        if (!snapshot) return;
        for (const auto& e : *snapshot) {
            try {
                (*e.Fn)(args...);
            } catch (...) {
                // One failing component must not stop the others from being
                // told; the hook list has no caller to report to.
            }
        }
    }

  private:
    struct Entry {
        std::int32_t Id;
        std::shared_ptr<const Function> Fn;
    };
    using Entries = std::vector<Entry>;

    mutable std::mutex mutex_;
    std::shared_ptr<const Entries> entries_;
    std::int32_t lastId_ = 0;
};

}  // namespace corvane
