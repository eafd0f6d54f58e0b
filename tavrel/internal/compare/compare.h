// Loose comparison of values: loose across number kinds (a rule written in JSON
// holds 64-bit floats, while subject fields may hold integers), strict elsewhere.
#ifndef TAVREL_INTERNAL_COMPARE_COMPARE_H_
#define TAVREL_INTERNAL_COMPARE_COMPARE_H_

#include "tavrel/value.h"

namespace tavrel::compare {

inline constexpr int kNotComparable = -2;

// -1, 0 or 1 for less, equal or greater; kNotComparable when the two do not
// compare (a null against a non-null, a text against a number, ...).
int Compare(const Value& a, const Value& b);

// Deep equality of identical exact types, else equality of numbers by their
// 64-bit float values.
bool Equal(const Value& a, const Value& b);

// A list holding an element Equal to item, or a text holding item (exactly a
// plain string) as a substring.
bool Contains(const Value& collection, const Value& item);

}  // namespace tavrel::compare

#endif  // TAVREL_INTERNAL_COMPARE_COMPARE_H_
