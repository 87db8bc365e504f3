// One table of methods per administration class. A row names a method
// once, spelled as a remote server is sent it ("GetDomainIndex"), and gives
// both the late-bound call of that method by name (the class's dispatcher
// compares the name in any letter case, reads the arguments the method
// takes by position, calls it and stores its result) and, for the classes
// that work against a remote server, the remote call of the same method
// (TRemoteAutoObject::RemoteMethod takes the name from the row and sends the
// arguments converted as the method takes them).
//
//     class TDomainObject : public TRemoteAutoObject {
//       public:
//         bool Open(std::string_view domainName);
//         static constexpr auto MethodRows();
//       protected:
//         std::span<const TMethodRow> MethodTable() const override;
//     };
//     constexpr auto TDomainObject::MethodRows() {
//         return MethodList(
//             Method<&TDomainObject::Open>("Open"));
//     }
//     std::span<const TMethodRow> TDomainObject::MethodTable() const {
//         static constexpr auto kRows = RowArray(MethodRows());
//         return kRows;
//     }
//     // In a method of the class, when bound to a token:
//     if (Token) return RemoteMethod<&TDomainObject::Open>(domainName);
//
// Arguments by the method's parameter types: std::string_view (the
// argument as a text of UTF-8 bytes), std::int32_t, bool, const TVariant&
// (as it came). Results by the return type: bool, std::int32_t,
// std::string, std::u16string or TVariant (as the method returns it); a
// method without a result leaves the result at the integer 0, unless its
// row is a MethodTrue row. A remote call to a method that has no row in
// its class's table does not compile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "admin/ObjectVariant.h"

namespace corvane {

class TAutoObject;

// The arguments of a late-bound call, read by position (0 first). A
// position past the end reads as empty, 0, false or '', so that a call with
// too few arguments never reads outside the array. A value that does not
// convert raises EVariantError (the dispatcher catches it).
class TDispatchArgs {
  public:
    explicit TDispatchArgs(std::span<const TVariant> args) : args_(args) {}
    std::size_t Count() const noexcept { return args_.size(); }
    // The argument unconverted (empty when missing).
    const TVariant& Value(std::size_t index) const;
    // The argument as a text of UTF-8 bytes (a wide text narrowed unit by
    // unit).
    std::string Text(std::size_t index) const;
    // The argument as real UTF-16 text, for the methods that take it.
    std::u16string WideText(std::size_t index) const;
    std::int32_t Int(std::size_t index) const;
    bool Bool(std::size_t index) const;

  private:
    std::span<const TVariant> args_;
};

// Runs one row on an object of the row's class: reads Args, calls the
// method and stores its result in Result.
using TMethodInvoker = void (*)(TAutoObject& object, const TDispatchArgs& args, TVariant& result);

// One row of a class's method table.
struct TMethodRow {
    // The method's name as a remote server is sent it; the dispatcher
    // compares it in any letter case.
    std::string_view Name;
    // The late-bound call; nullptr for a method that is only called
    // remotely (it is not dispatched by name).
    TMethodInvoker Invoke = nullptr;
};

// A row as the table is built: its type names the member it is for (what a
// remote call finds its name by), nullptr for a row without a remote form.
template <auto Member>
struct TRowFor : TMethodRow {};

// The row that the dispatcher runs for Name (any letter case) among Rows,
// the first in table order; nullptr when none.
const TMethodRow* FindDispatchRow(std::span<const TMethodRow> rows, std::string_view name);

namespace methodtable {

// What a method (a member function, const or not, or a static one) takes
// and returns.
template <class F>
struct TCallable;
template <class C, class R, class... P>
struct TCallable<R (C::*)(P...)> {
    using Class = C;
    using Result = R;
    using Params = std::tuple<P...>;
};
template <class C, class R, class... P>
struct TCallable<R (C::*)(P...) const> : TCallable<R (C::*)(P...)> {};
template <class R, class... P>
struct TCallable<R (*)(P...)> {
    using Class = void;
    using Result = R;
    using Params = std::tuple<P...>;
};

template <auto F>
using ParamsOf = typename TCallable<decltype(F)>::Params;
template <auto F>
using ClassOf = typename TCallable<decltype(F)>::Class;
template <auto F>
using ResultOf = typename TCallable<decltype(F)>::Result;

// An argument of parameter type P: Read takes it from a late-bound call
// (Held keeps a text alive for the call), Send makes the value a remote
// call carries.
template <class P>
struct TArg;
template <>
struct TArg<std::string_view> {
    using Held = std::string;
    static Held Read(const TDispatchArgs& args, std::size_t i) { return args.Text(i); }
    static TVariant Send(std::string_view value) { return TVariant(value); }
};
template <>
struct TArg<std::int32_t> {
    using Held = std::int32_t;
    static Held Read(const TDispatchArgs& args, std::size_t i) { return args.Int(i); }
    static TVariant Send(std::int32_t value) { return TVariant(value); }
};
template <>
struct TArg<bool> {
    using Held = bool;
    static Held Read(const TDispatchArgs& args, std::size_t i) { return args.Bool(i); }
    static TVariant Send(bool value) { return TVariant(value); }
};
template <>
struct TArg<const TVariant&> {
    using Held = const TVariant&;
    static Held Read(const TDispatchArgs& args, std::size_t i) { return args.Value(i); }
    static TVariant Send(const TVariant& value) { return value; }
};

// Stores a method's result as the late-bound call answers it.
template <class R>
void Store(TVariant& result, R&& value) {
    using V = std::remove_cvref_t<R>;
    static_assert(std::is_same_v<V, TVariant> || std::is_same_v<V, bool> ||
                      std::is_same_v<V, std::int32_t> || std::is_same_v<V, std::string> ||
                      std::is_same_v<V, std::u16string>,
                  "a method table stores Booleans, 32-bit integers, texts and variants");
    if constexpr (std::is_same_v<V, TVariant>)
        result = std::forward<R>(value);
    else
        result = TVariant(V(std::forward<R>(value)));
}

template <auto F, std::size_t... I>
void Call(TAutoObject& object, const TDispatchArgs& args, TVariant& result,
          std::index_sequence<I...>) {
    // Braces read the arguments in order, each before the method runs.
    [[maybe_unused]] std::tuple<typename TArg<std::tuple_element_t<I, ParamsOf<F>>>::Held...> held{
        TArg<std::tuple_element_t<I, ParamsOf<F>>>::Read(args, I)...};
    const auto run = [&]() -> ResultOf<F> {
        if constexpr (std::is_void_v<ClassOf<F>>) {
            (void)object;
            return F(std::get<I>(held)...);
        } else {
            return (static_cast<ClassOf<F>&>(object).*F)(std::get<I>(held)...);
        }
    };
    if constexpr (std::is_void_v<ResultOf<F>>)
        run();
    else
        Store(result, run());
}

template <auto F>
void Invoke(TAutoObject& object, const TDispatchArgs& args, TVariant& result) {
    Call<F>(object, args, result, std::make_index_sequence<std::tuple_size_v<ParamsOf<F>>>());
}

template <auto F>
void InvokeTrue(TAutoObject& object, const TDispatchArgs& args, TVariant& result) {
    Invoke<F>(object, args, result);
    result = TVariant(true);
}

// A dispatcher of its own: D(Object, Args, Result).
template <class F>
struct TDispatcher;
template <class C>
struct TDispatcher<void (*)(C&, const TDispatchArgs&, TVariant&)> {
    using Class = C;
};
template <auto D>
void InvokeBy(TAutoObject& object, const TDispatchArgs& args, TVariant& result) {
    D(static_cast<typename TDispatcher<decltype(D)>::Class&>(object), args, result);
}

// Data members behind get_ and set_ rows.
template <class F>
struct TField;
template <class C, class V>
struct TField<V C::*> {
    using Class = C;
    using Value = V;
};
template <auto Field>
typename TField<decltype(Field)>::Value& FieldOf(TAutoObject& object) {
    return static_cast<typename TField<decltype(Field)>::Class&>(object).*Field;
}
template <auto Field>
void InvokeGet(TAutoObject& object, const TDispatchArgs&, TVariant& result) {
    Store(result, FieldOf<Field>(object));
}
template <auto Field>
void InvokeSet(TAutoObject& object, const TDispatchArgs& args, TVariant& result) {
    using V = typename TField<decltype(Field)>::Value;
    static_assert(std::is_same_v<V, std::string> || std::is_same_v<V, bool>);
    if constexpr (std::is_same_v<V, bool>)
        FieldOf<Field>(object) = args.Bool(0);
    else
        FieldOf<Field>(object) = args.Text(0);
    result = TVariant(true);
}
template <auto Field, auto Setter>
void InvokeSetVia(TAutoObject& object, const TDispatchArgs& args, TVariant& result) {
    const std::string value = args.Text(0);
    Store(result, Setter(FieldOf<Field>(object), value));
}

// The name of the row of member M among Rows; a member without exactly
// one row stops the compilation.
template <auto M, class... R>
consteval std::string_view RemoteNameIn(const std::tuple<R...>& rows) {
    static_assert((0 + ... + (std::is_same_v<R, TRowFor<M>> ? 1 : 0)) == 1,
                  "a remote call of a method without a row in its class's method table");
    std::string_view name;
    std::apply(
        [&](const R&... row) {
            ((std::is_same_v<R, TRowFor<M>> ? void(name = row.Name) : void()), ...);
        },
        rows);
    return name;
}

// An answer of a remote call read as a method's result: a Boolean
// (VariantToBool), a 32-bit integer (VarToInt), a text, or the answer as
// it came. The general conversions raise EVariantError as they do.
template <class R>
R ReadAnswer(const TVariant& answer) {
    if constexpr (std::is_same_v<R, bool>)
        return VariantToBool(answer);
    else if constexpr (std::is_same_v<R, std::int32_t>)
        return VarToInt(answer);
    else if constexpr (std::is_same_v<R, std::string>)
        return VarToStr(answer);
    else {
        static_assert(std::is_same_v<R, TVariant>);
        return answer;
    }
}

}  // namespace methodtable

// The name a remote server is sent for method M: its row in the method
// table of M's class (ClassOf<M>::MethodRows()).
template <auto M>
inline constexpr std::string_view kRemoteName =
    methodtable::RemoteNameIn<M>(methodtable::ClassOf<M>::MethodRows());

// ---------------------------------------------------------------------------
// Rows.

// Method F under Name: dispatched by name and called remotely under Name.
template <auto F>
constexpr TRowFor<F> Method(std::string_view name) {
    return {{name, &methodtable::Invoke<F>}};
}
// The same, but the late-bound call answers true whatever F returns.
template <auto F>
constexpr TRowFor<F> MethodTrue(std::string_view name) {
    return {{name, &methodtable::InvokeTrue<F>}};
}
// Method F under Name, only called remotely: the dispatcher does not know
// the name.
template <auto F>
constexpr TRowFor<F> RemoteOnly(std::string_view name) {
    return {{name, nullptr}};
}
// Method F under Name, whose late-bound call D (a function taking the
// object, the arguments and the result) reads its arguments in its own way
// (a default, positions of its own, a fixed value). F is nullptr for a row
// without a remote form.
template <auto F, auto D>
constexpr TRowFor<F> MethodBy(std::string_view name) {
    return {{name, &methodtable::InvokeBy<D>}};
}
// Property accessors: Name ("get_" and the property) answers the data
// member Field; Name ("set_" and the property) stores its one argument (a
// text, or a Boolean for a bool member) and answers true, or, through
// Setter(field, text), answers what Setter returns.
template <auto Field>
constexpr TRowFor<nullptr> Getter(std::string_view name) {
    return {{name, &methodtable::InvokeGet<Field>}};
}
template <auto Field>
constexpr TRowFor<nullptr> Setter(std::string_view name) {
    return {{name, &methodtable::InvokeSet<Field>}};
}
template <auto Field, auto Setter>
constexpr TRowFor<nullptr> SetterVia(std::string_view name) {
    return {{name, &methodtable::InvokeSetVia<Field, Setter>}};
}

// The rows of a class whose remote calls find their names in them (its
// MethodRows), in the order the dispatcher compares them.
template <class... R>
constexpr std::tuple<R...> MethodList(R... rows) {
    return std::tuple<R...>(rows...);
}
// The rows of the lists one after the other (a class that takes over the
// rows of its base, or the shared rows below).
template <class... L>
constexpr auto JoinRows(const L&... lists) {
    return std::tuple_cat(lists...);
}
// The rows of the variables by name that the server, domain,
// remote-account and account objects share under the same names.
template <class T>
constexpr auto PropertyRows() {
    return MethodList(Method<&T::GetProperty>("GetProperty"),
                      Method<&T::GetProperties>("GetProperties"),
                      Method<&T::SetProperty>("SetProperty"));
}
// The rows of the record operations that the domain, remote-account and
// account objects share under the same names.
template <class T>
constexpr auto RecordRows() {
    return MethodList(Method<&T::New>("New"), Method<&T::Open>("Open"), Method<&T::Save>("Save"),
                      Method<&T::Delete>("Delete"));
}
// The rows as the dispatcher reads them.
template <class... R>
constexpr std::array<TMethodRow, sizeof...(R)> RowArray(const std::tuple<R...>& rows) {
    return std::apply(
        [](const R&... row) {
            return std::array<TMethodRow, sizeof...(R)>{static_cast<const TMethodRow&>(row)...};
        },
        rows);
}

}  // namespace corvane
