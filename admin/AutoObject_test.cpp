#include "admin/AutoObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace corvane {
namespace {

// A class with a small dispatcher, as the administration classes write one.
class TCounterObject : public TAutoObject {
  public:
    std::int32_t Value = 0;
    std::string Text;
    std::string_view TraceClassName() const override { return "TCounterObject"; }

  protected:
    void DispatchMethod(std::string_view name, const TDispatchArgs& args,
                        TVariant& result) override {
        if (name == "add") {
            Value += args.Int(0);
            result = TVariant(Value);
        } else if (name == "settext") {
            Text = args.Text(0);
            result = TVariant(true);
        } else if (name == "fail") {
            result = TVariant(std::int32_t{99});  // stored before the error: kept
            throw std::runtime_error("inside the method");
        }
    }
};

class TBrokenObject : public TAutoObject {
  public:
    void Initialize() override { throw std::runtime_error("no set-up"); }
};

// An object of a class without a dispatcher.
class TPlainObject : public TAutoObject {};

class AutoObjectFactory : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterAutoObjectClass("Test.Counter", CreateAutoObject<TCounterObject>);
        RegisterAutoObjectClass("Test.Broken", CreateAutoObject<TBrokenObject>);
        RegisterAutoObjectClass("Test.Plain", CreateAutoObject<TPlainObject>);
    }
    void TearDown() override {
        UnregisterAutoObjectClass("test.counter");
        UnregisterAutoObjectClass("test.broken");
        UnregisterAutoObjectClass("test.plain");
    }
};

TEST_F(AutoObjectFactory, ProgIDsInAnyCase) {
    auto object = CreateObjectByProgID("TEST.COUNTER");
    ASSERT_NE(object, nullptr);
    EXPECT_NE(dynamic_cast<TCounterObject*>(object.get()), nullptr);
    EXPECT_EQ(CreateObjectByProgID("Test.Unknown"), nullptr);
    EXPECT_EQ(CreateObjectByProgID(""), nullptr);
    // An Initialize that raises gives no object (and leaks nothing).
    EXPECT_EQ(CreateObjectByProgID("test.broken"), nullptr);
    EXPECT_THROW(TAutoObject::Create<TBrokenObject>(), std::runtime_error);
}

TEST_F(AutoObjectFactory, ReferenceNumbersNameLiveObjectsOnly) {
    auto a = CreateObjectByProgID("test.counter");
    auto b = CreateObjectByProgID("test.counter");
    const std::uint32_t ra = a->ObjectHandle();
    ASSERT_NE(ra, 0u);
    EXPECT_NE(ra, b->ObjectHandle());
    EXPECT_EQ(FindAutoObject(ra), a.get());
    EXPECT_TRUE(IsApiObject(ra));
    a.reset();
    EXPECT_EQ(FindAutoObject(ra), nullptr);
    EXPECT_FALSE(IsApiObject(ra));
    EXPECT_FALSE(IsApiObject(std::uint32_t{0}));
}

TEST_F(AutoObjectFactory, LateBoundCalls) {
    auto object = CreateObjectByProgID("test.counter");
    auto* counter = static_cast<TCounterObject*>(object.get());
    TVariant result;

    const TVariant five[] = {TVariant("5")};
    CallMethodByName(object, "ADD", five, result);  // names compare in any case
    EXPECT_EQ(result, TVariant(std::int32_t{5}));

    // Too few arguments read as empty: no out-of-range read.
    CallMethodByName(object, "add", {}, result);
    EXPECT_EQ(result, TVariant(std::int32_t{5}));
    CallMethodByName(object, "settext", {}, result);
    EXPECT_EQ(result, TVariant(true));
    EXPECT_EQ(counter->Text, "");

    // A name the class does not know, a conversion that fails and an error
    // inside the method all leave the result where the dispatcher had it.
    CallMethodByName(object, "nosuchmethod", five, result);
    EXPECT_EQ(result, TVariant(std::int32_t{0}));
    const TVariant junk[] = {TVariant("five")};
    CallMethodByName(object, "add", junk, result);
    EXPECT_EQ(result, TVariant(std::int32_t{0}));
    EXPECT_EQ(counter->Value, 5);
    CallMethodByName(object, "fail", {}, result);
    EXPECT_EQ(result, TVariant(std::int32_t{99}));

    // "Free" is not the built-in free: the dispatcher answers 0 and the
    // object lives on.
    CallMethodByName(object, "Free", {}, result);
    EXPECT_EQ(result, TVariant(std::int32_t{0}));
    ASSERT_NE(object, nullptr);
    CallMethodByName(object, "free", {}, result);
    EXPECT_EQ(result, TVariant(true));
    EXPECT_EQ(object, nullptr);
}

TEST_F(AutoObjectFactory, ClassWithoutDispatcherAnswersFalse) {
    auto object = CreateObjectByProgID("test.plain");
    TVariant result;
    CallMethodByName(object, "anything", {}, result);
    EXPECT_EQ(result, TVariant(false));
}

TEST_F(AutoObjectFactory, HeldObjectsByNumber) {
    const TVariant handle = CreateObjectVariant("Test.Counter");
    ASSERT_EQ(handle.VType(), varInteger);
    const auto reference = static_cast<std::uint32_t>(handle.IntValue());
    ASSERT_NE(reference, 0u);
    EXPECT_EQ(CreateObjectVariant("Test.None"), TVariant(std::int32_t{0}));

    TVariant result;
    const TVariant two[] = {TVariant(std::int32_t{2})};
    CallMethodByName(reference, "add", two, result);
    EXPECT_EQ(result, TVariant(std::int32_t{2}));
    CallMethodByName(reference, "free", {}, result);
    EXPECT_EQ(result, TVariant(true));
    EXPECT_EQ(FindAutoObject(reference), nullptr);
    CallMethodByName(reference, "add", two, result);
    EXPECT_EQ(result, TVariant(false));
}

TEST(AccessObjectText, ReadsAndReplacesTheSlot) {
    class TWithText : public TAutoObject {
      public:
        std::string Slot;
        std::string* ObjectTextSlot() override { return &Slot; }
    };
    auto object = TAutoObject::Create<TWithText>();
    std::string text = "note";
    AccessObjectText(object.get(), text, false);
    std::string back;
    AccessObjectText(object.get(), back, true);
    EXPECT_EQ(back, "note");
    auto plain = TAutoObject::Create<TPlainObject>();
    AccessObjectText(plain.get(), back, false);  // no slot: left alone
    AccessObjectText(nullptr, back, true);
    EXPECT_EQ(back, "note");
}

// ---------------------------------------------------------------------------
// Remote binding

struct TTokenLog {
    std::vector<std::string> Calls;  // "handle.method(arg,...)"
    bool Freed = false;
};

class TFakeToken : public TRemoteToken {
  public:
    TTokenLog* Log = nullptr;
    std::string CreateAnswer = "17";
    std::int32_t Refs = 0;
    ~TFakeToken() override {
        if (Log) Log->Freed = true;
    }
    void AddRef() override { ++Refs; }
    std::int32_t Release() override { return --Refs; }
    std::int32_t RefCount() const override { return Refs; }
    TVariant CallRemote(std::uint32_t handle, std::string_view method,
                        std::span<const TVariant> args) override {
        std::string line = std::to_string(handle) + "." + std::string(method) + "(";
        for (const auto& a : args) line += VarToStr(a) + ",";
        Log->Calls.push_back(line + ")");
        if (method == "Create") return TVariant(CreateAnswer);
        return TVariant("");
    }
};

class TBoundObject : public TRemoteAutoObject {
  protected:
    std::string_view RemoteProgID() const override { return "CorvaneServer.DomainObject"; }
};

std::unique_ptr<TFakeToken> MakeToken(TTokenLog& log, std::string answer = "17") {
    auto token = TAutoObject::Create<TFakeToken>();
    token->Log = &log;
    token->CreateAnswer = std::move(answer);
    return token;
}

TEST(AttachToken, BindCreatesTwinAndFreeingUnbinds) {
    TTokenLog log;
    auto object = TAutoObject::Create<TBoundObject>();
    object->SetToken(std::unique_ptr<TRemoteToken>(MakeToken(log)));
    ASSERT_TRUE(object->IsRemote());
    EXPECT_EQ(object->Handle, 17u);
    EXPECT_EQ(object->Token->RefCount(), 1);

    // A second object on the same token.
    auto other = TAutoObject::Create<TBoundObject>();
    other->SetToken(object->Token);
    EXPECT_EQ(other->Token->RefCount(), 2);

    object.reset();  // frees its twin; the token stays for the other
    EXPECT_FALSE(log.Freed);
    other->SetToken(nullptr);  // detaches: the last reference frees the token
    EXPECT_FALSE(other->IsRemote());
    EXPECT_EQ(other->Handle, 0u);
    EXPECT_TRUE(log.Freed);
    const std::vector<std::string> expected = {"0.Create(CorvaneServer.DomainObject,)",
                                               "0.Create(CorvaneServer.DomainObject,)", "17.Free()",
                                               "17.Free()"};
    EXPECT_EQ(log.Calls, expected);
}

TEST(AttachToken, RefusedCreateLeavesObjectLocal) {
    for (const char* answer : {"", "0", "12abc", "-5", "99999999999"}) {
        TTokenLog log;
        auto object = TAutoObject::Create<TBoundObject>();
        object->SetToken(std::unique_ptr<TRemoteToken>(MakeToken(log, answer)));
        EXPECT_FALSE(object->IsRemote()) << answer;
        EXPECT_EQ(object->Handle, 0u);
        EXPECT_TRUE(log.Freed) << "a token nothing is bound to is freed";
        EXPECT_EQ(log.Calls.size(), 1u);
    }
}

TEST(AttachToken, HeldTokenSurvivesItsBindingsAndFreeWaitsForThem) {
    TTokenLog log;
    const std::uint32_t reference = HoldAutoObject(MakeToken(log));
    auto object = TAutoObject::Create<TBoundObject>();
    object->SetTokenByReference(reference);
    ASSERT_TRUE(object->IsRemote());

    // The late-bound caller lets go while the object is bound: it stays.
    TVariant result;
    CallMethodByName(reference, "free", {}, result);
    EXPECT_FALSE(log.Freed);
    object.reset();
    EXPECT_TRUE(log.Freed);

    // A held token whose binding ends lives until its holder frees it.
    TTokenLog log2;
    const std::uint32_t second = HoldAutoObject(MakeToken(log2));
    auto bound = TAutoObject::Create<TBoundObject>();
    bound->SetTokenByReference(second);
    bound.reset();
    EXPECT_FALSE(log2.Freed);
    EXPECT_TRUE(FreeHeldObject(second));
    EXPECT_TRUE(log2.Freed);

    // A number of no token detaches.
    auto local = TAutoObject::Create<TBoundObject>();
    local->SetTokenByReference(local->ObjectHandle());
    EXPECT_FALSE(local->IsRemote());
}

TEST(LiveObjectCount, ChangesByDelta) {
    const std::int32_t before = LiveObjectCount();
    ChangeLiveObjectCount(1);
    EXPECT_EQ(LiveObjectCount(), before + 1);
    ChangeLiveObjectCount(-1);
    EXPECT_EQ(LiveObjectCount(), before);
}

TEST(FetchLocalProperty, BufferGrowsToTheSizeAsked) {
    std::vector<std::int32_t> sizes;
    std::string buffer;
    auto needs1000 = [&](void* buf, std::int32_t& size) {
        sizes.push_back(size);
        if (size < 1000) {
            size = 1000;
            return E_PARAMS;
        }
        std::memset(buf, 'x', 1000);
        return std::int32_t{1000};
    };
    EXPECT_EQ(FetchLocalProperty(buffer, needs1000), 1000);
    EXPECT_EQ(sizes, (std::vector<std::int32_t>{255, 1000}));
    EXPECT_EQ(buffer, std::string(1000, 'x'));

    sizes.clear();
    auto stuck = [&](void*, std::int32_t& size) {
        sizes.push_back(size);
        size = 300;
        return E_PARAMS;
    };
    EXPECT_EQ(FetchLocalProperty(buffer, stuck), E_PARAMS);
    EXPECT_EQ(sizes, (std::vector<std::int32_t>{255, 300}));

    // A getter that keeps asking for more is not followed for ever.
    sizes.clear();
    auto greedy = [&](void*, std::int32_t& size) {
        sizes.push_back(size);
        size = size * 2;
        return E_PARAMS;
    };
    EXPECT_EQ(FetchLocalProperty(buffer, greedy), E_PARAMS);
    EXPECT_LE(sizes.size(), 8u);

    auto fails = [](void*, std::int32_t&) { return E_CONFIG; };
    EXPECT_EQ(FetchLocalProperty(buffer, fails), E_CONFIG);
}

}  // namespace
}  // namespace corvane
