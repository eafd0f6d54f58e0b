// Dynamically typed, immutable values: what conditions, operands and subject
// fields hold.
//
// Every value has an exact type (a `Type`, compared by identity) and a kind.
// Several exact types share a kind: the plain string and `VarRef` are both of
// string kind, the plain map, `Cond`, `Op` and `MapSubject` all of map kind, and
// a caller may declare types of its own:
//
//   inline constexpr tavrel::Type kSecretPath{"SecretPath", tavrel::Kind::kString};
//   tavrel::Value v = tavrel::Value::Text(kSecretPath, "/app");
//
// Copying a value is cheap: strings, lists, maps and records are shared.
#ifndef TAVREL_VALUE_H_
#define TAVREL_VALUE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

enum class Kind : std::uint8_t {
  kNull,
  kBool,
  kInt,  // the default integer (64 bits)
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,  // the default unsigned integer (64 bits)
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUintptr,
  kFloat32,
  kFloat64,
  kString,
  kList,
  kMap,
  kRecord,  // anything else: records, subjects, the unresolved marker
};

// An exact type. Two values have the same exact type when they point at the same
// `Type` object, so a type is declared once, with static storage.
class Type {
 public:
  constexpr Type(std::string_view name, Kind kind) : name_(name), kind_(kind) {}
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  constexpr std::string_view name() const { return name_; }
  constexpr Kind kind() const { return kind_; }

 private:
  std::string_view name_;
  Kind kind_;
};

// The library's own exact types. The plain ones are the unnamed ones: kString,
// kList (a list of values), kMap (a map of values) and kInt.
namespace types {
inline constexpr Type kNull{"nil", Kind::kNull};
inline constexpr Type kBool{"bool", Kind::kBool};
inline constexpr Type kInt{"int", Kind::kInt};
inline constexpr Type kInt8{"int8", Kind::kInt8};
inline constexpr Type kInt16{"int16", Kind::kInt16};
inline constexpr Type kInt32{"int32", Kind::kInt32};
inline constexpr Type kInt64{"int64", Kind::kInt64};
inline constexpr Type kUint{"uint", Kind::kUint};
inline constexpr Type kUint8{"uint8", Kind::kUint8};
inline constexpr Type kUint16{"uint16", Kind::kUint16};
inline constexpr Type kUint32{"uint32", Kind::kUint32};
inline constexpr Type kUint64{"uint64", Kind::kUint64};
inline constexpr Type kUintptr{"uintptr", Kind::kUintptr};
inline constexpr Type kFloat32{"float32", Kind::kFloat32};
inline constexpr Type kFloat64{"float64", Kind::kFloat64};
inline constexpr Type kString{"string", Kind::kString};
inline constexpr Type kList{"[]any", Kind::kList};
inline constexpr Type kStringList{"[]string", Kind::kList};
inline constexpr Type kMap{"map[string]any", Kind::kMap};
inline constexpr Type kCond{"Cond", Kind::kMap};
inline constexpr Type kOp{"Op", Kind::kMap};
inline constexpr Type kVarRef{"VarRef", Kind::kString};
inline constexpr Type kMapSubject{"MapSubject", Kind::kMap};
}  // namespace types

class Value;
class Subject;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

// The base of record values. Two records of the same exact type are equal when
// `Equals` says so; by default only a record is equal to itself.
class Object {
 public:
  virtual ~Object() = default;
  virtual bool Equals(const Object& other) const { return this == &other; }
  // A record that is also a subject returns itself, so that list elements can
  // be evaluated as subjects.
  virtual const Subject* AsSubject() const { return nullptr; }
};

class Value {
 public:
  Value() = default;  // null

  static Value Bool(bool b);
  static Value Int(std::int64_t i);
  static Value Int8(std::int8_t i);
  static Value Int16(std::int16_t i);
  static Value Int32(std::int32_t i);
  static Value Int64(std::int64_t i);
  static Value Uint(std::uint64_t u);
  static Value Uint8(std::uint8_t u);
  static Value Uint16(std::uint16_t u);
  static Value Uint32(std::uint32_t u);
  static Value Uint64(std::uint64_t u);
  static Value Uintptr(std::uintptr_t u);
  static Value Float32(float f);
  static Value Float64(double f);
  static Value String(std::string s);
  static Value PlainList(List elements);
  static Value StringList(std::vector<std::string> elements);
  static Value PlainMap(Map entries);
  static Value Cond(Map entries);
  static Value Op(Map entries);
  static Value VarRef(std::string name);
  static Value MapSubject(Map entries);

  // Values of any exact type. The type's kind must suit the factory (a signed
  // integer kind for Signed, and so on); otherwise the result is null.
  static Value Signed(const Type& type, std::int64_t i);
  static Value Unsigned(const Type& type, std::uint64_t u);
  static Value Floating(const Type& type, double f);
  static Value Text(const Type& type, std::string s);
  static Value ListOf(const Type& type, List elements);
  static Value MapOf(const Type& type, Map entries);
  static Value Record(const Type& type, std::shared_ptr<const Object> object);

  const Type& type() const { return *type_; }
  Kind kind() const { return type_->kind(); }
  bool is_null() const { return type_ == &types::kNull; }
  bool Is(const Type& t) const { return type_ == &t; }

  bool IsSignedInt() const;
  bool IsUnsignedInt() const;  // the pointer-sized one included
  bool IsFloat() const;
  // Signed, unsigned (not pointer-sized) and floating kinds.
  bool IsNumeric() const;
  // A numeric value as a 64-bit float; 0 for anything else.
  double ToDouble() const;

  // Accessors; each is meaningful only for values of its kind.
  bool bool_value() const { return bool_; }
  std::int64_t int_value() const { return int_; }
  std::uint64_t uint_value() const { return uint_; }
  double float_value() const { return float_; }
  // Inline: conditions call them on every evaluation.
  std::string_view string_value() const {
    return kind() == Kind::kString ? std::string_view(*static_cast<const std::string*>(ptr_.get()))
                                   : std::string_view();
  }
  const List& list() const {
    return kind() == Kind::kList ? *static_cast<const List*>(ptr_.get()) : EmptyList();
  }
  const Map& map() const {
    return kind() == Kind::kMap ? *static_cast<const Map*>(ptr_.get()) : EmptyMap();
  }
  const Object* object() const {
    return kind() == Kind::kRecord ? static_cast<const Object*>(ptr_.get()) : nullptr;
  }

  // Deep equality with identical exact types at every level.
  bool DeepEquals(const Value& other) const;

 private:
  static const List& EmptyList();
  static const Map& EmptyMap();

  Value(const Type* type, std::shared_ptr<const void> ptr) : type_(type), ptr_(std::move(ptr)) {}

  const Type* type_ = &types::kNull;
  union {
    bool bool_;
    std::int64_t int_;
    std::uint64_t uint_;
    double float_ = 0;
  };
  std::shared_ptr<const void> ptr_;  // std::string, List, Map or Object
};

// The interface of everything a rule is asked about.
class Subject : public Object {
 public:
  // The field's value; null for a field the subject does not have.
  virtual Value GetField(std::string_view name) const = 0;
  // The subject-type name that rules are indexed by.
  virtual std::string_view SubjectType() const = 0;

  const Subject* AsSubject() const override { return this; }

 private:
  friend class FieldReader;
  friend class MapSubject;
  // The map a MapSubject views, so that conditions read its fields in place
  // rather than through GetField's copies; null for every other subject.
  const Map* stored_fields_ = nullptr;
};

// A map used as a subject: fields are its keys, the subject type is empty. It
// views the map; the map must outlive it.
class MapSubject final : public Subject {
 public:
  explicit MapSubject(const Map& entries) { stored_fields_ = &entries; }
  Value GetField(std::string_view name) const override;
  std::string_view SubjectType() const override { return {}; }
};

}  // namespace tavrel

#endif  // TAVREL_VALUE_H_
