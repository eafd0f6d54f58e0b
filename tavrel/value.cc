/*
 * Builds, compares and looks up dynamically typed values. The named factories pass a fixed exact
 * type to a few general ones, which check the type's kind and return null when it does not fit.
 * Scalars are stored in the value's union, while strings, lists, maps and records sit behind a
 * shared pointer to const. Readers must go by the kind, since nothing else records which storage
 * is in use. FieldReader and MapSubject look up fields in such maps.
 */
#include "tavrel/value.h"

#include <utility>

#include "tavrel/internal/field.h"

namespace tavrel {
namespace {

// These range tests rely on the order of the Kind enumerators: a kind inserted between kInt and
// kInt64, or between kUint and kUintptr, would be classed with its neighbours.
bool IsSignedKind(Kind k) { return k >= Kind::kInt && k <= Kind::kInt64; }
bool IsUnsignedKind(Kind k) { return k >= Kind::kUint && k <= Kind::kUintptr; }
bool IsFloatKind(Kind k) { return k == Kind::kFloat32 || k == Kind::kFloat64; }

// Equal-length byte comparison; field names are short, where a loop beats a
// call to memcmp.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() > 16) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

Value Value::Bool(bool b) {
  Value v(&types::kBool, nullptr);
  v.bool_ = b;
  return v;
}

Value Value::Signed(const Type& type, std::int64_t i) {
  if (!IsSignedKind(type.kind())) return Value();
  Value v(&type, nullptr);
  switch (type.kind()) {  // keep the value within the width of its kind
    case Kind::kInt8:
      // The cast wraps modulo 256, so 300 is stored as 44. Comparisons and conversions then see
      // only values that the kind can hold.
      v.int_ = static_cast<std::int8_t>(i);
      break;
    case Kind::kInt16:
      v.int_ = static_cast<std::int16_t>(i);
      break;
    case Kind::kInt32:
      v.int_ = static_cast<std::int32_t>(i);
      break;
    default:
      v.int_ = i;
  }
  return v;
}

Value Value::Unsigned(const Type& type, std::uint64_t u) {
  if (!IsUnsignedKind(type.kind())) return Value();
  Value v(&type, nullptr);
  switch (type.kind()) {
    case Kind::kUint8:
      v.uint_ = static_cast<std::uint8_t>(u);
      break;
    case Kind::kUint16:
      v.uint_ = static_cast<std::uint16_t>(u);
      break;
    case Kind::kUint32:
      v.uint_ = static_cast<std::uint32_t>(u);
      break;
    // The 64-bit kinds and the pointer-sized one keep all bits.
    default:
      v.uint_ = u;
  }
  return v;
}

Value Value::Floating(const Type& type, double f) {
  if (!IsFloatKind(type.kind())) return Value();
  Value v(&type, nullptr);
  // Rounds to float precision first, so a kFloat32 value made from the double 0.1 equals one made
  // from 0.1f, although both are stored as doubles.
  v.float_ = type.kind() == Kind::kFloat32 ? static_cast<double>(static_cast<float>(f)) : f;
  return v;
}

Value Value::Text(const Type& type, std::string s) {
  if (type.kind() != Kind::kString) return Value();
  return Value(&type, std::make_shared<const std::string>(std::move(s)));
}

Value Value::ListOf(const Type& type, List elements) {
  if (type.kind() != Kind::kList) return Value();
  return Value(&type, std::make_shared<const List>(std::move(elements)));
}

Value Value::MapOf(const Type& type, Map entries) {
  if (type.kind() != Kind::kMap) return Value();
  return Value(&type, std::make_shared<const Map>(std::move(entries)));
}

Value Value::Record(const Type& type, std::shared_ptr<const Object> object) {
  if (type.kind() != Kind::kRecord || object == nullptr) return Value();
  // The stored pointer must be an Object pointer and not one to a derived class, because object()
  // casts the untyped pointer straight back to Object.
  return Value(&type, std::shared_ptr<const void>(std::move(object)));
}

Value Value::Int(std::int64_t i) { return Signed(types::kInt, i); }
Value Value::Int8(std::int8_t i) { return Signed(types::kInt8, i); }
Value Value::Int16(std::int16_t i) { return Signed(types::kInt16, i); }
Value Value::Int32(std::int32_t i) { return Signed(types::kInt32, i); }
Value Value::Int64(std::int64_t i) { return Signed(types::kInt64, i); }
Value Value::Uint(std::uint64_t u) { return Unsigned(types::kUint, u); }
Value Value::Uint8(std::uint8_t u) { return Unsigned(types::kUint8, u); }
Value Value::Uint16(std::uint16_t u) { return Unsigned(types::kUint16, u); }
Value Value::Uint32(std::uint32_t u) { return Unsigned(types::kUint32, u); }
Value Value::Uint64(std::uint64_t u) { return Unsigned(types::kUint64, u); }
Value Value::Uintptr(std::uintptr_t u) { return Unsigned(types::kUintptr, u); }
Value Value::Float32(float f) { return Floating(types::kFloat32, f); }
Value Value::Float64(double f) { return Floating(types::kFloat64, f); }
Value Value::String(std::string s) { return Text(types::kString, std::move(s)); }
Value Value::PlainList(List elements) { return ListOf(types::kList, std::move(elements)); }
Value Value::PlainMap(Map entries) { return MapOf(types::kMap, std::move(entries)); }
Value Value::Cond(Map entries) { return MapOf(types::kCond, std::move(entries)); }
Value Value::Op(Map entries) { return MapOf(types::kOp, std::move(entries)); }
Value Value::VarRef(std::string name) { return Text(types::kVarRef, std::move(name)); }
Value Value::MapSubject(Map entries) { return MapOf(types::kMapSubject, std::move(entries)); }

Value Value::StringList(std::vector<std::string> elements) {
  List list;
  list.reserve(elements.size());
  // Elements are plain strings; only the list itself carries the kStringList type, which keeps it
  // distinct from a plain list with equal content.
  for (auto& s : elements) list.push_back(String(std::move(s)));
  return ListOf(types::kStringList, std::move(list));
}

bool Value::IsSignedInt() const { return IsSignedKind(kind()); }
bool Value::IsUnsignedInt() const { return IsUnsignedKind(kind()); }
bool Value::IsFloat() const { return IsFloatKind(kind()); }

bool Value::IsNumeric() const {
  Kind k = kind();
  return IsSignedKind(k) || (IsUnsignedKind(k) && k != Kind::kUintptr) || IsFloatKind(k);
}

// Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes 9007199254740992.
double Value::ToDouble() const {
  if (IsSignedInt()) return static_cast<double>(int_);
  if (IsUnsignedInt()) return static_cast<double>(uint_);
  if (IsFloat()) return float_;
  return 0;
}

// list() returns a reference even for a value of another kind, so the empty fallback needs static
// storage; EmptyMap does the same for map().
const List& Value::EmptyList() {
  static const List empty;
  return empty;
}

const Map& Value::EmptyMap() {
  static const Map empty;
  return empty;
}

bool Value::DeepEquals(const Value& other) const {
  // Types are compared by address, so Int(1) differs from Int64(1), and a Cond from a plain map
  // with the same entries. Past this line both sides have the same kind and use the same storage.
  if (type_ != other.type_) return false;
  switch (kind()) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return bool_ == other.bool_;
    case Kind::kFloat32:
    case Kind::kFloat64:
      return float_ == other.float_;  // NaN is unequal to itself
    case Kind::kString:
      return string_value() == other.string_value();
    case Kind::kList: {
      const List& a = list();
      const List& b = other.list();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a[i].DeepEquals(b[i])) return false;
      }
      return true;
    }
    case Kind::kMap: {
      const Map& a = map();
      const Map& b = other.map();
      if (a.size() != b.size()) return false;
      // Both maps are sorted by key, so equal maps agree pair by pair. The size check above keeps
      // ib from running past its end.
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !ia->second.DeepEquals(ib->second)) return false;
      }
      return true;
    }
    case Kind::kRecord: {
      const Object* a = object();
      const Object* b = other.object();
      return a != nullptr && b != nullptr && a->Equals(*b);
    }
    // Only integer kinds reach this point, and the shared type means that testing this side's
    // signedness is enough for both.
    default:
      if (IsSignedInt()) return int_ == other.int_;
      return uint_ == other.uint_;
  }
}

// The result points into the map, so it stays valid only while that entry exists; a null pointer
// means the key is absent, unlike a pointer to a stored null value.
const Value* FieldReader::Find(const Map& fields, std::string_view name) {
  // Maps evaluated as subjects (list elements above all) hold a few keys: a
  // scan that compares lengths first, and bytes only on equal lengths, costs
  // less than the tree's ordered comparisons of every key on the way down.
  constexpr std::size_t kScanLimit = 8;
  if (fields.size() <= kScanLimit) {
    for (const auto& [key, value] : fields) {
      if (key.size() == name.size() && SameBytes(key, name)) return &value;
    }
    return nullptr;
  }
  // The map's transparent comparator accepts the string_view directly, without building a
  // temporary string for the key.
  auto it = fields.find(name);
  return it == fields.end() ? nullptr : &it->second;
}

const Value& FieldReader::Null() {
  // constinit makes the build fail if a null Value could no longer be initialised at compile time.
  static constinit const Value null;
  return null;
}

Value MapSubject::GetField(std::string_view name) const {
  // The constructor always sets stored_fields_, so the dereference needs no check. A missing field
  // and one that holds null both come back as a null value.
  const Value* value = FieldReader::Find(*stored_fields_, name);
  return value == nullptr ? Value() : *value;
}

}  // namespace tavrel
