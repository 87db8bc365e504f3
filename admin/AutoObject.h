// The base of the administration objects (TAutoObject), the factory that
// creates them by ProgID, the late-bound call of a method by its name, and
// the binding of an object to a remote connection.
//
// Deriving a class: its methods are rows of one method table
// (admin/MethodTable.h), which gives both the dispatch by name and, for
// the classes with a remote form, the remote call of each method.
//
//     class TMailer : public TAutoObject {
//       public:
//         void Initialize() override;          // set up the fields
//         std::string_view TraceClassName() const override { return "TMailer"; }
//         bool SendMail();
//       protected:
//         std::span<const TMethodRow> MethodTable() const override;
//     };
//     std::span<const TMethodRow> TMailer::MethodTable() const {
//         static constexpr TMethodRow kRows[] = {
//             Method<&TMailer::SendMail>("SendMail"),
//         };
//         return kRows;
//     }
//     // Once, from RegisterAdministrationClasses (AdministrationClasses.cpp):
//     RegisterAutoObjectClass("CorvaneServer.Mailer", CreateAutoObject<TMailer>);
//
// Objects that also work against a remote server derive from
// TRemoteAutoObject: it holds Token, Handle, LastError and the object text,
// binds through SetToken, and sends a method of the table with RemoteMethod.
//
// Every object gets a reference number when it is made: the 32-bit number
// under which late-bound callers, the call trace and remote peers name it
// (ObjectHandle, FindAutoObject). The number is dropped with the object.
// Objects are used by one thread at a time; the tables are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/MethodTable.h"
#include "admin/ObjectVariant.h"
#include "platform/rtl/TObject.h"

namespace corvane {

class TAutoObject : public TObject {
  public:
    TAutoObject(const TAutoObject&) = delete;
    TAutoObject& operator=(const TAutoObject&) = delete;
    ~TAutoObject() override;

    // The generic constructor: a new T (whose constructor should do no
    // more than zero its fields), then its Initialize. When Initialize
    // raises, the half-built object is freed and the exception passes on.
    template <class T>
    static std::unique_ptr<T> Create() {
        std::unique_ptr<T> object(new T());
        object->Initialize();
        return object;
    }

    // Sets up the object's fields; called once by Create.
    virtual void Initialize() {}

    // The class name the call trace writes; "Unknown" unless a class says.
    virtual std::string_view TraceClassName() const;

    // The late-bound entry of the class: Result := the integer 0, the name
    // lower-cased, then DispatchMethod; an exception raised inside leaves
    // Result as it stood. Never raises.
    void Dispatch(std::string_view method, std::span<const TVariant> args, TVariant& result);

    // The object's reference number (never 0).
    std::uint32_t ObjectHandle() const noexcept { return handle_; }

    // The object's free text slot (AccessObjectText), or nullptr for a
    // class without one.
    virtual std::string* ObjectTextSlot() { return nullptr; }

  protected:
    TAutoObject();

    // The class's method table (admin/MethodTable.h); empty for a class
    // without one.
    virtual std::span<const TMethodRow> MethodTable() const;

    // The class's dispatcher: runs the row of Name (lower case) of the
    // method table, which converts Args, calls the method and stores the
    // result. A name it does not know leaves Result at 0. A class without a
    // method table answers false to every call.
    virtual void DispatchMethod(std::string_view name, const TDispatchArgs& args, TVariant& result);

  private:
    std::uint32_t handle_ = 0;
};

// The factory function of a registered class.
using TAutoObjectFactory = std::function<std::unique_ptr<TAutoObject>()>;

template <class T>
std::unique_ptr<TAutoObject> CreateAutoObject() {
    return TAutoObject::Create<T>();
}

// Registers (or replaces) the class that ProgID creates. ProgIDs compare in
// any letter case. Safe from any thread, at any time after main started.
void RegisterAutoObjectClass(std::string_view progID, TAutoObjectFactory factory);
// Removes a registration (tests).
void UnregisterAutoObjectClass(std::string_view progID);

// Registers the administration classes of the library; run once by the
// first use of the factory. Each class module adds its line there.
void RegisterAdministrationClasses();

// The factory: the object of the class registered for ProgID (any letter
// case), or nullptr when none is (nothing raised or printed). A class whose
// Initialize raises gives nullptr as well.
std::unique_ptr<TAutoObject> CreateObjectByProgID(std::string_view progID);

// ---------------------------------------------------------------------------
// Objects held for late-bound callers, who know them only by number.

// Creates by ProgID and keeps the object in the process's table of held
// objects; its reference number as a 32-bit integer variant (0 for none).
TVariant CreateObjectVariant(std::string_view progID);
// Keeps Object among the held objects and returns its number.
std::uint32_t HoldAutoObject(std::unique_ptr<TAutoObject> object);
// The held object of Reference, or nullptr.
TAutoObject* FindHeldObject(std::uint32_t reference);
// Frees the held object of Reference; false when none is held under it.
bool FreeHeldObject(std::uint32_t reference);

// While it lives, notes the number of every object that HoldAutoObject
// keeps on the thread that made it, so that a caller that runs calls on
// behalf of a client (the XML-RPC endpoint) can free what they handed out.
// Recorders nest: the innermost one notes.
class THeldObjectRecorder {
  public:
    THeldObjectRecorder();
    ~THeldObjectRecorder();
    THeldObjectRecorder(const THeldObjectRecorder&) = delete;
    THeldObjectRecorder& operator=(const THeldObjectRecorder&) = delete;
    // The numbers noted, in order.
    const std::vector<std::uint32_t>& References() const { return references_; }

  private:
    friend std::uint32_t HoldAutoObject(std::unique_ptr<TAutoObject> object);
    THeldObjectRecorder* outer_;
    std::vector<std::uint32_t> references_;
};

// Any live object by its reference number, or nullptr.
TAutoObject* FindAutoObject(std::uint32_t reference);
// Whether Reference names a live administration object.
bool IsApiObject(std::uint32_t reference);
bool IsApiObject(const TAutoObject* object);

// The late-bound call: Method "free" (exactly that, in lower case) frees the
// object (Result true); any other name goes to the object's dispatcher. With
// the API log on, one trace line on entering and one on leaving.
// Object is the caller's own object; "free" resets it.
void CallMethodByName(std::unique_ptr<TAutoObject>& object, std::string_view method,
                      std::span<const TVariant> args, TVariant& result);
// The same for a held object named by its number; an unknown number gives
// false. "free" of a token that objects are still bound to only drops the
// hold: its last binding frees it.
void CallMethodByName(std::uint32_t reference, std::string_view method,
                      std::span<const TVariant> args, TVariant& result);

// Reads (Read) or replaces the object's text slot; an object of a class
// without one is left alone.
void AccessObjectText(TAutoObject* object, std::string& text, bool read);

// ---------------------------------------------------------------------------
// Remote binding.

// A connection to a remote server that keeps twin objects under numeric
// handles (the token object). Bound objects hold one reference each; the
// last ReleaseToken frees it.
class TRemoteToken : public TAutoObject {
  public:
    virtual void AddRef() = 0;
    // Drops one reference; the references left.
    virtual std::int32_t Release() = 0;
    virtual std::int32_t RefCount() const = 0;
    // One remote call of Method on the twin Handle: the answer as a narrow
    // text variant ('' when there is none).
    virtual TVariant CallRemote(std::uint32_t handle, std::string_view method,
                                std::span<const TVariant> args) = 0;
};

// Binds an object's Token and Handle to NewToken: a held token is first
// asked to free the twin ("Free" on Handle) and released; then, unless
// NewToken is nullptr, NewToken gets a reference and "Create" with ProgID on
// handle 0 makes the twin, whose handle is the answer read as an unsigned
// decimal number. A handle of 0 (refused, no answer) releases NewToken
// again, which frees a token that nothing else is bound to.
void AttachToken(TRemoteToken*& token, std::uint32_t& handle, TRemoteToken* newToken,
                 std::string_view progID);
// Drops one reference of Token (freeing it when none is left); Token
// becomes nullptr.
void ReleaseToken(TRemoteToken*& token);

// The process's count of live record-holding objects (server, domain,
// account and remote-account objects), read and changed under tlStandard.
void ChangeLiveObjectCount(std::int32_t delta);
std::int32_t LiveObjectCount();

// The base of the objects that work locally or against a remote server.
class TRemoteAutoObject : public TAutoObject {
  public:
    ~TRemoteAutoObject() override;

    // The connection (nullptr = local mode) and the twin's handle there.
    TRemoteToken* Token = nullptr;
    std::uint32_t Handle = 0;
    // The last interface code of a local operation.
    std::int32_t LastError = 0;
    // The free text slot.
    std::string ObjectText;

    bool IsRemote() const noexcept { return Token != nullptr; }

    // The last error: the twin's when remote (0 when its answer is no
    // number), else LastError with a positive value reported as 0.
    std::int32_t LastErr();

    // Binds to NewToken (AttachToken with RemoteProgID), or works locally
    // again for nullptr. A process whose interface is not started on an
    // installation then runs it in memory (StartAPIInMemory), where the
    // mirrored records live. A class that mirrors its record overrides it
    // to fetch the record after binding.
    virtual void SetToken(TRemoteToken* newToken);
    // Binds to a token that the caller hands over: the binding owns it from
    // now on, and a failed binding frees it.
    void SetToken(std::unique_ptr<TRemoteToken> newToken);
    // Binds to the token whose reference number Reference is (the number
    // its "tokenhandle" answers); a number of no token detaches.
    void SetTokenByReference(std::uint32_t reference);

    std::string* ObjectTextSlot() override { return &ObjectText; }

    // The rows every remote-capable class may take over: "LastErr".
    static constexpr auto MethodRows();

  protected:
    // The ProgID of the twin on the remote server.
    virtual std::string_view RemoteProgID() const = 0;
    // One remote call on the twin: the answer as a text variant ('' when
    // there is none or the object is local).
    TVariant CallRemote(std::string_view method, std::span<const TVariant> args = {});
    TVariant CallRemote(std::string_view method, std::initializer_list<TVariant> args);

    // The remote call of method M of this class (or of a base) on the twin,
    // under the name of M's row in its class's method table, with Args
    // converted as M takes them: the answer as a text variant ('' when there
    // is none or the object is local).
    template <auto M, class... A>
    TVariant RemoteCall(const A&... args) {
        using Params = methodtable::ParamsOf<M>;
        static_assert(sizeof...(A) == std::tuple_size_v<Params>,
                      "a remote call sends what the method takes");
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            // One more entry, so that a call without arguments has an array.
            const TVariant values[sizeof...(I) + 1] = {
                methodtable::TArg<std::tuple_element_t<I, Params>>::Send(args)..., TVariant()};
            return CallRemote(kRemoteName<M>, std::span<const TVariant>(values, sizeof...(I)));
        }
        (std::index_sequence_for<A...>());
    }
    // The same, with the answer read as M's result (VariantToBool, VarToInt,
    // the text, or the answer itself); nothing for a method without one.
    // Raises EVariantError as those conversions do.
    template <auto M, class... A>
    methodtable::ResultOf<M> RemoteMethod(const A&... args) {
        const TVariant answer = RemoteCall<M>(args...);
        if constexpr (!std::is_void_v<methodtable::ResultOf<M>>)
            return methodtable::ReadAnswer<methodtable::ResultOf<M>>(answer);
    }
};

constexpr auto TRemoteAutoObject::MethodRows() {
    return MethodList(Method<&TRemoteAutoObject::LastErr>("LastErr"));
}

// ---------------------------------------------------------------------------
// Local reads by id.

// Reads a variable by id through Getter into Buffer: first with 255 bytes,
// again with the size the getter asks for while it answers -3 with a new
// size. The getter gets the buffer and its size (which it may replace with
// the size it needs) and returns a code. Code >= 0 cuts Buffer to Code
// bytes; a failing code is returned with the buffer as the getter left it.
using TLocalGetter = std::function<std::int32_t(void* buffer, std::int32_t& size)>;
std::int32_t FetchLocalProperty(std::string& buffer, const TLocalGetter& getter);

}  // namespace corvane
