// Published properties and the class registry: each streamable class registers a table of its
// published properties, its methods and fields (for forms) and a factory, so the filer can
// create it by class name and read or write it by property name.
//
// How a class publishes its properties (in the class's own .cpp file, at namespace scope; the
// table is registered while the program starts, and the class can then be found by name):
//
//   static const TClassInfo& kMailAddressClass =
//       PublishClass<TkvMailAddress>("TkvMailAddress")          // parent: TPersistent
//           .String("Name", &TkvMailAddress::Name)               // ShortString or std::string
//           .String("Address", &TkvMailAddress::Address);
//
//   static const TClassInfo& kMessageClass =
//       PublishClass<TkvMessage, TkvCustomMessage>("TkvMessage")
//           .Object("Recipients", &TkvMessage::Recipients)       // owned sub-object, read in place
//           .Boolean("ReturnReceipt", &TkvMessage::ReturnReceipt) // no Default: always stored
//           .Enum("Priority", &TkvMessage::Priority, {"ptLow", "ptNormal", "ptHigh"})
//           .Default(ptNormal);                                  // written only when not ptNormal
//
//   static const TClassInfo& kSocketClass =
//       PublishClass<TqnSocket>("TqnSocket")                     // parent: TComponent
//           .Boolean("WinsockLoaded", &TqnSocket::WinsockLoaded, &TqnSocket::SetWinsockLoaded)
//           .Default(false)
//           .Integer("TimeOut", [](TqnSocket& s) { return s.Counter->TimeOut; },
//                    [](TqnSocket& s, int32_t v) { s.Counter->TimeOut = v; })
//           .Default(60);
//
//   static const TClassInfo& kSMTPClass =
//       PublishClass<TkvSMTP, TkvMailBase>("TkvSMTP")
//           .Component("MailMessage", &TkvSMTP::MailMessage, &TkvSMTP::SetMailMessage)
//           .Event("OnMailSent", &TkvSMTP::OnMailSent);          // a std::function member
//
// How a form registers the methods its events are bound to, and the fields bound to the
// components it owns (the form then reads its description in its own constructor body):
//
//   static const TClassInfo& kForm1Class =
//       PublishClass<TForm1, TForm>("TForm1")
//           .Field("ProductComboBox", &TForm1::ProductComboBox)   // TComboBox* member
//           .Method("SendBitBtnClick", &TForm1::SendBitBtnClick)  // void (TObject* Sender)
//           .Method("kvSMTP1MailSent", &TForm1::kvSMTP1MailSent);
//
// An event property binds a method whose parameter list is exactly the event's: a
// TNotifyEvent (std::function<void(TObject*)>) takes `void TForm1::X(TObject* Sender)`.
// Property names, method names and field names are matched with ASCII case ignored.
#pragma once

#include <algorithm>
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "classlib/classes.h"
#include "classlib/sysutils.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

// The value names of an enumeration, in the order of its values (0, 1, ...), as form
// descriptions store them ("poScreenCenter"); also the element names of a set type.
struct TEnumInfo {
  TEnumInfo() = default;
  TEnumInfo(std::initializer_list<std::string> names) : Names(names) {}
  explicit TEnumInfo(std::vector<std::string> names) : Names(std::move(names)) {}

  // The value whose name is name (case ignored), or nothing.
  std::optional<int> ValueOf(std::string_view name) const;
  // The name of value, or an empty string when it is out of range.
  std::string NameOf(int64_t value) const;

  std::vector<std::string> Names;
};

// A set of up to 32 values of an enumeration, held as bits (value n is bit n), the way the
// class library's small sets are stored.
template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> values) {
    for (E value : values) Include(value);
  }
  static constexpr TSet FromBits(uint32_t bits) {
    TSet set;
    set.bits_ = bits;
    return set;
  }
  constexpr uint32_t Bits() const { return bits_; }
  constexpr bool Contains(E value) const { return (bits_ & Bit(value)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TSet& Include(E value) {
    bits_ |= Bit(value);
    return *this;
  }
  constexpr TSet& Exclude(E value) {
    bits_ &= ~Bit(value);
    return *this;
  }
  friend constexpr bool operator==(TSet a, TSet b) { return a.bits_ == b.bits_; }
  friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.bits_ | b.bits_); }
  friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.bits_ & ~b.bits_); }
  friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.bits_ & b.bits_); }

 private:
  static constexpr uint32_t Bit(E value) { return uint32_t{1} << static_cast<unsigned>(value); }
  uint32_t bits_ = 0;
};

// The callable an event holds when it is bound to a method by name: it remembers the object
// and the method's name, so the writer can store the event as that name again.
template <class Sig>
class TMethodCall;
template <class R, class... Args>
class TMethodCall<R(Args...)> {
 public:
  TMethodCall(TObject* data, std::string name, std::function<R(Args...)> code)
      : Data(data), Name(std::move(name)), code_(std::move(code)) {}
  R operator()(Args... args) const { return code_(std::forward<Args>(args)...); }

  TObject* Data;     // the object whose method is called (the form)
  std::string Name;  // the method's name as form descriptions store it

 private:
  std::function<R(Args...)> code_;
};

namespace kvcl {

// The method name an event is bound to ("SendBitBtnClick"), or an empty string when it is
// unassigned or holds a callable that is no named method.
template <class Sig>
std::string MethodName(const std::function<Sig>& event) {
  const auto* call = event.template target<TMethodCall<Sig>>();
  return call != nullptr ? call->Name : std::string();
}

}  // namespace kvcl

// What kind of value a published property holds.
enum class TPropKind {
  pkInteger,    // an integral number; tags 0x02/0x03/0x04
  pkBoolean,    // 0x08 False / 0x09 True
  pkString,     // std::string or ShortString; 0x06 / 0x0C
  pkEnum,       // one of the value names; 0x07
  pkSet,        // names of the values it holds; 0x0B
  pkObject,     // an owned TPersistent read and written in place ("Font.Height")
  pkComponent,  // a reference to another component by name, resolved after reading
  pkEvent,      // a method of the root, by name
};

class TClassInfo;
class TMethodInfo;

namespace kvcl {

// Creates and registers a table (used by PublishClass); the table lives as long as the program.
TClassInfo& NewClassInfo(std::string name, std::type_index type,
                         std::optional<std::type_index> parent_type,
                         std::function<TComponent*(TComponent*)> factory,
                         std::function<bool(const TPersistent*)> is_instance);

}  // namespace kvcl

// One published property. Filled by TClassBuilder; the filer uses the accessors of its kind
// only. Accessors take the object as the TPersistent it is.
struct TPropInfo {
  std::string Name;
  TPropKind Kind = TPropKind::pkInteger;
  // Integer, boolean, enum and set properties equal to Default are not written; without a
  // Default they are always written. Strings are written when not empty, references and
  // events when assigned, sub-objects when one of their own properties is written.
  std::optional<int64_t> Default;
  // pkString: written also when empty (a string without a default, NoDefault).
  bool StoreEmpty = false;
  std::shared_ptr<const TEnumInfo> Enum;  // pkEnum, pkSet
  // pkInteger: the range of the field or setter argument; a stored number outside it is an
  // invalid property value.
  int64_t MinValue = std::numeric_limits<int32_t>::min();
  int64_t MaxValue = std::numeric_limits<int32_t>::max();
  // pkComponent: the referenced class; pkEvent: the event's signature (typeid(Sig)).
  std::type_index Type = typeid(void);
  // When set and false for an object, the property is not written ("stored" of the class
  // library), whatever its value.
  std::function<bool(TPersistent&)> IsStored;

  std::function<int64_t(TPersistent&)> GetOrdinal;  // integer, boolean (0/1), enum, set (bits)
  std::function<void(TPersistent&, int64_t)> SetOrdinal;
  std::function<std::string(TPersistent&)> GetString;
  std::function<void(TPersistent&, const std::string&)> SetString;
  std::function<TPersistent*(TPersistent&)> GetObject;
  std::function<TComponent*(TPersistent&)> GetComponent;
  // Returns false (and changes nothing) when value is not of the referenced class.
  std::function<bool(TPersistent&, TComponent*)> SetComponent;
  // The name of the method of root the event is bound to, or "" (not stored).
  std::function<std::string(TPersistent&, const TComponent* root)> GetMethodName;
  // Binds the event to method of root (method's signature already checked), or clears it
  // when method is null.
  std::function<void(TPersistent&, const TMethodInfo* method, TComponent* root)> SetMethod;
};

// A method of a form class that events may be bound to by name.
class TMethodInfo {
 public:
  std::string Name;
  std::type_index Signature = typeid(void);  // typeid(R(Args...))
  // A std::function<Signature> (in a std::any) that calls the method on root.
  std::function<std::any(TComponent* root)> Bind;
};

// A published field of a form class: set to the component of the same name that the form
// owns once the form has been read.
struct TFieldInfo {
  std::string Name;
  // Stores component into root's field; false when component is not of the field's class.
  std::function<bool(TComponent* root, TComponent* component)> Set;
};

// The published side of one class: its name, its parent's table, its properties, methods and
// fields, how to create it and the hooks forms need for nested controls.
class TClassInfo {
 public:
  TClassInfo(std::string name, std::type_index type, std::optional<std::type_index> parent_type);
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;

  const std::string& ClassName() const { return name_; }
  std::type_index Type() const { return type_; }
  // The parent class's table; null for TPersistent (or when the parent is not published).
  const TClassInfo* Parent() const;
  bool InheritsFrom(const TClassInfo* other) const;  // true for itself
  // Whether object is of this class (or a descendant).
  bool IsInstance(const TPersistent* object) const { return is_instance_ && is_instance_(object); }

  // Components that are not abstract and have a constructor T(TComponent* owner) can be
  // created by name.
  bool CanCreate() const { return static_cast<bool>(factory_); }
  // A new component owned by owner; raises EFilerError when the class cannot be created.
  TComponent* Create(TComponent* owner) const;

  // All published properties, the parent's first, each in the order it was registered; a
  // property registered again by a descendant takes its ancestor's place.
  std::vector<const TPropInfo*> Properties() const;
  // The property of this class or an ancestor named name (case ignored), or null.
  const TPropInfo* FindProperty(std::string_view name) const;
  const TMethodInfo* FindMethod(std::string_view name) const;
  std::vector<const TFieldInfo*> Fields() const;  // own and inherited

  // Called for each component read as a child of parent (the root for top-level ones) before
  // its properties are read; the GUI layer places controls into containers with it. The
  // nearest registration in the class chain is used; none means nothing happens.
  void SetParentComponent(TComponent* self, TComponent* parent) const;
  // Lists the components the writer stores as self's children, in order. Without a
  // registration in the class chain: for the root, its top-level components
  // (GetTopLevelComponents), and for any other component none.
  void GetChildren(TComponent* self, TComponent* root,
                   const std::function<void(TComponent*)>& proc) const;
  // The component self sits in and is written inside of (a control's parent), or null. The
  // nearest registration in the class chain is used; none means null.
  TComponent* GetParentComponent(TComponent* self) const;

 private:
  template <class C>
  friend class TClassBuilder;
  friend TClassInfo& kvcl::NewClassInfo(std::string, std::type_index,
                                        std::optional<std::type_index>,
                                        std::function<TComponent*(TComponent*)>,
                                        std::function<bool(const TPersistent*)>);
  TPropInfo& AddProperty(std::string name, TPropKind kind);

  std::string name_;
  std::type_index type_;
  std::optional<std::type_index> parent_type_;
  mutable std::atomic<const TClassInfo*> parent_{nullptr};  // resolved on first use
  std::function<TComponent*(TComponent*)> factory_;
  std::function<bool(const TPersistent*)> is_instance_;
  std::vector<std::unique_ptr<TPropInfo>> properties_;
  std::vector<TMethodInfo> methods_;
  std::vector<TFieldInfo> fields_;
  std::function<void(TComponent*, TComponent*)> set_parent_;
  std::function<void(TComponent*, TComponent*, const std::function<void(TComponent*)>&)>
      get_children_;
  std::function<TComponent*(TComponent*)> get_parent_;
};

namespace kvcl {

// The components root owns that the writer stores at the top level, in the order they are
// owned: all but those whose parent component (GetParentComponent) is another component root
// owns, which are stored inside that one. One whose parent is neither root nor owned by it
// cannot be stored where it sits: EWriteError.
void GetTopLevelComponents(TComponent* root, const std::function<void(TComponent*)>& proc);

// The class registry: classes found by name when a form description is read. PublishClass
// registers every class it publishes; the first class registered under a name keeps it.
void RegisterClass(const TClassInfo& info);
void UnRegisterClass(const TClassInfo& info);
const TClassInfo* GetClass(std::string_view name);   // null when unknown (case ignored)
const TClassInfo& FindClass(std::string_view name);  // raises EClassNotFound "Class TFoo not found"

// The table of a C++ class, or null when it has not been published.
const TClassInfo* ClassInfoOf(std::type_index type);
// The table of an object's class; for a class that was not published itself, the table of
// its nearest published ancestor; null when there is none.
const TClassInfo* ClassInfoOf(const TPersistent* object);

// An event value bound to the method name of root's class; raises EReadError when root's
// class has no such method or the method does not fit the event.
template <class Event>
Event BindMethod(TComponent* root, std::string_view name);

}  // namespace kvcl

// --- the builder ------------------------------------------------------------------------

namespace typinfo_detail {

template <class T>
struct EventSignature;
template <class Sig>
struct EventSignature<std::function<Sig>> {
  using type = Sig;
};

template <class T>
int64_t ToBits(const T& value) {
  if constexpr (std::is_integral_v<T>)
    return static_cast<int64_t>(static_cast<uint32_t>(value));
  else
    return static_cast<int64_t>(value.Bits());
}
template <class T>
T FromBits(int64_t bits) {
  if constexpr (std::is_integral_v<T>)
    return static_cast<T>(bits);
  else
    return T::FromBits(static_cast<uint32_t>(bits));
}

template <class P>
TPersistent* AsObjectPointer(P&& value) {
  using V = std::remove_cvref_t<P>;
  if constexpr (std::is_pointer_v<V>)
    return const_cast<std::remove_const_t<std::remove_pointer_t<V>>*>(value);
  else
    return const_cast<V*>(&value);
}

[[noreturn]] void RaiseMethodError(const std::string& text);

}  // namespace typinfo_detail

// Fills the table of class C. Every property adder returns the builder, so calls chain;
// Default and Stored apply to the property added last. Getters may be member data pointers,
// member functions without arguments or callables taking C&; setters member functions taking
// the value or callables taking (C&, value).
template <class C>
class TClassBuilder {
 public:
  explicit TClassBuilder(TClassInfo& info) : info_(info) {}
  operator const TClassInfo&() const { return info_; }
  const TClassInfo& Info() const { return info_; }

  // --- integers
  template <class F, class B>
  requires(std::is_base_of_v<B, C>&& std::is_integral_v<F> &&
           !std::is_same_v<F, bool>) TClassBuilder& Integer(std::string name, F B::*field) {
    TPropInfo& p = Add(std::move(name), TPropKind::pkInteger);
    SetRange<F>(p);
    p.GetOrdinal = [field](TPersistent& o) { return static_cast<int64_t>(Self(o).*field); };
    p.SetOrdinal = [field](TPersistent& o, int64_t v) { Self(o).*field = static_cast<F>(v); };
    return *this;
  }
  template <class Getter, class Setter>
  TClassBuilder& Integer(std::string name, Getter get, Setter set) {
    using F = std::remove_cvref_t<std::invoke_result_t<Getter, C&>>;
    TPropInfo& p = Add(std::move(name), TPropKind::pkInteger);
    SetRange<F>(p);
    p.GetOrdinal = [get](TPersistent& o) {
      return static_cast<int64_t>(std::invoke(get, Self(o)));
    };
    p.SetOrdinal = [set](TPersistent& o, int64_t v) {
      std::invoke(set, Self(o), static_cast<F>(v));
    };
    return *this;
  }

  // --- booleans
  template <class B>
  requires(std::is_base_of_v<B, C>) TClassBuilder& Boolean(std::string name, bool B::*field) {
    TPropInfo& p = Add(std::move(name), TPropKind::pkBoolean);
    p.GetOrdinal = [field](TPersistent& o) { return int64_t{Self(o).*field ? 1 : 0}; };
    p.SetOrdinal = [field](TPersistent& o, int64_t v) { Self(o).*field = v != 0; };
    return *this;
  }
  template <class Getter, class Setter>
  TClassBuilder& Boolean(std::string name, Getter get, Setter set) {
    TPropInfo& p = Add(std::move(name), TPropKind::pkBoolean);
    p.GetOrdinal = [get](TPersistent& o) { return int64_t{std::invoke(get, Self(o)) ? 1 : 0}; };
    p.SetOrdinal = [set](TPersistent& o, int64_t v) { std::invoke(set, Self(o), v != 0); };
    return *this;
  }

  // --- strings (std::string, ShortString, or anything that converts to and from std::string)
  template <class F, class B>
  requires(std::is_base_of_v<B, C> &&
           !std::is_function_v<F>) TClassBuilder& String(std::string name, F B::*field) {
    TPropInfo& p = Add(std::move(name), TPropKind::pkString);
    p.GetString = [field](TPersistent& o) { return std::string(Self(o).*field); };
    p.SetString = [field](TPersistent& o, const std::string& v) { Self(o).*field = v; };
    return *this;
  }
  template <class Getter, class Setter>
  TClassBuilder& String(std::string name, Getter get, Setter set) {
    TPropInfo& p = Add(std::move(name), TPropKind::pkString);
    p.GetString = [get](TPersistent& o) { return std::string(std::invoke(get, Self(o))); };
    p.SetString = [set](TPersistent& o, const std::string& v) { std::invoke(set, Self(o), v); };
    return *this;
  }

  // --- enumerations, stored by value name
  template <class E, class B>
  requires(std::is_base_of_v<B, C>&& std::is_enum_v<E>) TClassBuilder& Enum(std::string name,
                                                                            E B::*field,
                                                                            TEnumInfo names) {
    TPropInfo& p = Add(std::move(name), TPropKind::pkEnum);
    p.Enum = std::make_shared<const TEnumInfo>(std::move(names));
    p.GetOrdinal = [field](TPersistent& o) { return static_cast<int64_t>(Self(o).*field); };
    p.SetOrdinal = [field](TPersistent& o, int64_t v) { Self(o).*field = static_cast<E>(v); };
    return *this;
  }
  template <class Getter, class Setter>
  TClassBuilder& Enum(std::string name, Getter get, Setter set, TEnumInfo names) {
    using E = std::remove_cvref_t<std::invoke_result_t<Getter, C&>>;
    TPropInfo& p = Add(std::move(name), TPropKind::pkEnum);
    p.Enum = std::make_shared<const TEnumInfo>(std::move(names));
    p.GetOrdinal = [get](TPersistent& o) {
      return static_cast<int64_t>(std::invoke(get, Self(o)));
    };
    p.SetOrdinal = [set](TPersistent& o, int64_t v) {
      std::invoke(set, Self(o), static_cast<E>(v));
    };
    return *this;
  }

  // --- sets: a TSet<E> or an unsigned bit mask; names are the element names
  template <class F, class B>
  requires(std::is_base_of_v<B, C> && !std::is_function_v<F>) TClassBuilder& Set(std::string name,
                                                                                 F B::*field,
                                                                                 TEnumInfo names) {
    TPropInfo& p = Add(std::move(name), TPropKind::pkSet);
    p.Enum = std::make_shared<const TEnumInfo>(std::move(names));
    p.GetOrdinal = [field](TPersistent& o) { return typinfo_detail::ToBits(Self(o).*field); };
    p.SetOrdinal = [field](TPersistent& o, int64_t v) {
      Self(o).*field = typinfo_detail::FromBits<F>(v);
    };
    return *this;
  }
  template <class Getter, class Setter>
  TClassBuilder& Set(std::string name, Getter get, Setter set, TEnumInfo names) {
    using F = std::remove_cvref_t<std::invoke_result_t<Getter, C&>>;
    TPropInfo& p = Add(std::move(name), TPropKind::pkSet);
    p.Enum = std::make_shared<const TEnumInfo>(std::move(names));
    p.GetOrdinal = [get](TPersistent& o) {
      return typinfo_detail::ToBits(std::invoke(get, Self(o)));
    };
    p.SetOrdinal = [set](TPersistent& o, int64_t v) {
      std::invoke(set, Self(o), typinfo_detail::FromBits<F>(v));
    };
    return *this;
  }

  // --- an owned sub-object (pointer or object member, or a getter returning either); its
  // own properties are read and written in place with the property's name as prefix.
  template <class Getter>
  TClassBuilder& Object(std::string name, Getter get) {
    TPropInfo& p = Add(std::move(name), TPropKind::pkObject);
    p.GetObject = [get](TPersistent& o) -> TPersistent* {
      return typinfo_detail::AsObjectPointer(std::invoke(get, Self(o)));
    };
    return *this;
  }

  // --- a reference to another component (T* member, or getter and setter of T*)
  template <class T, class B>
  requires(std::is_base_of_v<B, C>&& std::is_base_of_v<TComponent, T>)
      TClassBuilder& Component(std::string name, T* B::*field) {
    return Component(
        std::move(name), [field](C& c) { return c.*field; },
        [field](C& c, T* value) { c.*field = value; });
  }
  template <class Getter, class Setter>
  TClassBuilder& Component(std::string name, Getter get, Setter set) {
    using T = std::remove_pointer_t<std::remove_cvref_t<std::invoke_result_t<Getter, C&>>>;
    TPropInfo& p = Add(std::move(name), TPropKind::pkComponent);
    p.Type = typeid(T);
    p.GetComponent = [get](TPersistent& o) -> TComponent* {
      return const_cast<std::remove_const_t<T>*>(std::invoke(get, Self(o)));
    };
    p.SetComponent = [set](TPersistent& o, TComponent* value) {
      T* typed = dynamic_cast<T*>(value);
      if (value != nullptr && typed == nullptr) return false;
      std::invoke(set, Self(o), typed);
      return true;
    };
    return *this;
  }

  // --- an event (a std::function member, or getter and setter of one)
  template <class Sig, class B>
  requires(std::is_base_of_v<B, C>) TClassBuilder& Event(std::string name,
                                                         std::function<Sig> B::*field) {
    return Event(
        std::move(name), [field](C& c) -> const std::function<Sig>& { return c.*field; },
        [field](C& c, std::function<Sig> value) { c.*field = std::move(value); });
  }
  template <class Getter, class Setter>
  TClassBuilder& Event(std::string name, Getter get, Setter set) {
    using E = std::remove_cvref_t<std::invoke_result_t<Getter, C&>>;
    using Sig = typename typinfo_detail::EventSignature<E>::type;
    TPropInfo& p = Add(std::move(name), TPropKind::pkEvent);
    p.Type = typeid(Sig);
    p.GetMethodName = [get](TPersistent& o, const TComponent* root) -> std::string {
      const E& event = std::invoke(get, Self(o));
      const auto* call = event.template target<TMethodCall<Sig>>();
      return call != nullptr && call->Data == root ? call->Name : std::string();
    };
    p.SetMethod = [set](TPersistent& o, const TMethodInfo* method, TComponent* root) {
      if (method == nullptr)
        std::invoke(set, Self(o), E());
      else
        std::invoke(set, Self(o), std::any_cast<E>(method->Bind(root)));
    };
    return *this;
  }

  // The default of the property added last (integers, booleans, enums, sets).
  template <class V>
  TClassBuilder& Default(V value) {
    if constexpr (std::is_enum_v<V> || std::is_integral_v<V>)
      Last().Default = static_cast<int64_t>(value);
    else
      Last().Default = typinfo_detail::ToBits(value);
    return *this;
  }
  // The property added last has no default: it is always written, a string even when empty.
  TClassBuilder& NoDefault() {
    Last().Default.reset();
    Last().StoreEmpty = true;
    return *this;
  }
  // The property added last is written only when stored(object) is true.
  template <class Pred>
  TClassBuilder& Stored(Pred stored) {
    Last().IsStored = [stored](TPersistent& o) {
      return static_cast<bool>(std::invoke(stored, Self(o)));
    };
    return *this;
  }

  // A method events can be bound to by name (forms).
  template <class B, class R, class... Args>
  requires(std::is_base_of_v<B, C>) TClassBuilder& Method(std::string name,
                                                          R (B::*method)(Args...)) {
    TMethodInfo info;
    info.Name = name;
    info.Signature = typeid(R(Args...));
    info.Bind = [name, method](TComponent* root) -> std::any {
      C* self = dynamic_cast<C*>(root);
      if (self == nullptr) typinfo_detail::RaiseMethodError("Method " + name + " not found");
      std::function<R(Args...)> code = [self, method](Args... args) -> R {
        return (self->*method)(std::forward<Args>(args)...);
      };
      return std::function<R(Args...)>(TMethodCall<R(Args...)>(root, name, std::move(code)));
    };
    info_.methods_.push_back(std::move(info));
    return *this;
  }

  // A field set to the owned component of the same name after the form has been read.
  template <class T, class B>
  requires(std::is_base_of_v<B, C>&& std::is_base_of_v<TComponent, T>)
      TClassBuilder& Field(std::string name, T* B::*field) {
    TFieldInfo info;
    info.Name = std::move(name);
    info.Set = [field](TComponent* root, TComponent* component) {
      C* self = dynamic_cast<C*>(root);
      T* typed = dynamic_cast<T*>(component);
      if (self == nullptr || (component != nullptr && typed == nullptr)) return false;
      self->*field = typed;
      return true;
    };
    info_.fields_.push_back(std::move(info));
    return *this;
  }

  // fn(C& self, TComponent* parent): see TClassInfo::SetParentComponent.
  template <class Fn>
  TClassBuilder& OnSetParent(Fn fn) {
    info_.set_parent_ = [fn](TComponent* self, TComponent* parent) {
      std::invoke(fn, *dynamic_cast<C*>(self), parent);
    };
    return *this;
  }
  // fn(C& self) -> TComponent*: see TClassInfo::GetParentComponent.
  template <class Fn>
  TClassBuilder& OnGetParent(Fn fn) {
    info_.get_parent_ = [fn](TComponent* self) -> TComponent* {
      return std::invoke(fn, *dynamic_cast<C*>(self));
    };
    return *this;
  }
  // fn(C& self, TComponent* root, const std::function<void(TComponent*)>& proc): see
  // TClassInfo::GetChildren.
  template <class Fn>
  TClassBuilder& OnGetChildren(Fn fn) {
    info_.get_children_ = [fn](TComponent* self, TComponent* root,
                               const std::function<void(TComponent*)>& proc) {
      std::invoke(fn, *dynamic_cast<C*>(self), root, proc);
    };
    return *this;
  }

 private:
  static C& Self(TPersistent& object) { return static_cast<C&>(object); }
  TPropInfo& Add(std::string name, TPropKind kind) {
    return info_.AddProperty(std::move(name), kind);
  }
  TPropInfo& Last() { return *info_.properties_.back(); }
  template <class F>
  static void SetRange(TPropInfo& p) {
    using L = std::numeric_limits<F>;
    p.MinValue =
        std::max<int64_t>(static_cast<int64_t>(L::min()), std::numeric_limits<int32_t>::min());
    p.MaxValue = static_cast<int64_t>(
        std::min<uint64_t>(static_cast<uint64_t>(L::max()), std::numeric_limits<int32_t>::max()));
  }

  TClassInfo& info_;
};

namespace kvcl {

// Publishes class T under name with Parent's table as its parent (by default TComponent for
// components, else TPersistent) and registers it in the class registry. Components that are
// not abstract and have a constructor T(TComponent* owner) get a factory.
template <class T, class Parent = void>
TClassBuilder<T> PublishClass(std::string name) {
  static_assert(std::is_base_of_v<TPersistent, T>, "only persistent classes are published");
  std::optional<std::type_index> parent;
  if constexpr (!std::is_void_v<Parent>) {
    static_assert(std::is_base_of_v<Parent, T>, "Parent must be a base class of T");
    parent = typeid(Parent);
  } else if constexpr (std::is_base_of_v<TComponent, T> && !std::is_same_v<T, TComponent>) {
    parent = typeid(TComponent);
  } else if constexpr (!std::is_same_v<T, TPersistent>) {
    parent = typeid(TPersistent);
  }
  std::function<TComponent*(TComponent*)> factory;
  if constexpr (std::is_base_of_v<TComponent, T> && !std::is_abstract_v<T> &&
                std::is_constructible_v<T, TComponent*>)
    factory = [](TComponent* owner) -> TComponent* { return new T(owner); };
  auto is_instance = [](const TPersistent* object) {
    return dynamic_cast<const T*>(object) != nullptr;
  };
  return TClassBuilder<T>(
      NewClassInfo(std::move(name), typeid(T), parent, std::move(factory), std::move(is_instance)));
}

template <class Event>
Event BindMethod(TComponent* root, std::string_view name) {
  using Sig = typename typinfo_detail::EventSignature<Event>::type;
  const TClassInfo* info = root != nullptr ? ClassInfoOf(root) : nullptr;
  const TMethodInfo* method = info != nullptr ? info->FindMethod(name) : nullptr;
  if (method == nullptr)
    typinfo_detail::RaiseMethodError("Method " + std::string(name) + " not found");
  if (method->Signature != std::type_index(typeid(Sig)))
    typinfo_detail::RaiseMethodError("Method " + method->Name + " does not fit the event");
  return std::any_cast<Event>(method->Bind(root));
}

}  // namespace kvcl

KV_PUBLIC_END
