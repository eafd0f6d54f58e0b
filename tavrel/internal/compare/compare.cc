/*
 * Puts two values in order, tests them for equality and looks one up inside another. Nulls are
 * settled first, then pairs of matching types, and the remaining numbers go through 64-bit floats.
 * A zero from Compare does not imply Equal: a NaN, or two text types holding the same bytes, tie
 * without being equal.
 */
#include "tavrel/internal/compare/compare.h"

namespace tavrel::compare {
namespace {

int Order(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int Compare(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null() ? 0 : kNotComparable;
  if (a.Is(types::kString) && b.Is(types::kString)) return Order(a.string_value(), b.string_value());
  // Exact integer order: as floats, 2^53 + 1 and 2^53 would tie.
  if (a.Is(types::kInt) && b.Is(types::kInt)) {
    return a.int_value() < b.int_value() ? -1 : (a.int_value() > b.int_value() ? 1 : 0);
  }
  if (a.kind() == Kind::kString && b.kind() == Kind::kString) {
    return Order(a.string_value(), b.string_value());
  }
  if (a.kind() == Kind::kBool && b.kind() == Kind::kBool) {
    if (a.bool_value() == b.bool_value()) return 0;
    return a.bool_value() ? 1 : -1;
  }
  if (!a.IsNumeric() || !b.IsNumeric()) return kNotComparable;
  double x = a.ToDouble();
  double y = b.ToDouble();
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;  // equal, or a NaN on either side
}

bool Equal(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  if (a.DeepEquals(b)) return true;
  // DeepEquals has already failed, so two default ints differ here; the float test below would
  // call 2^53 + 1 and 2^53 equal.
  if (a.Is(types::kInt) && b.Is(types::kInt)) return false;
  if (a.IsNumeric() && b.IsNumeric()) return a.ToDouble() == b.ToDouble();
  return false;
}

bool Contains(const Value& collection, const Value& item) {
  if (collection.kind() == Kind::kList) {
    for (const Value& element : collection.list()) {
      if (Equal(element, item)) return true;
    }
    return false;
  }
  if (collection.kind() == Kind::kString && item.Is(types::kString)) {
    // An empty item is found at position 0, so every text holds it.
    return collection.string_value().find(item.string_value()) != std::string_view::npos;
  }
  return false;
}

}  // namespace tavrel::compare
