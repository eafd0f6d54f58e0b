// How the operators read a subject's fields.
#ifndef TAVREL_INTERNAL_FIELD_H_
#define TAVREL_INTERNAL_FIELD_H_

#include <string_view>

#include "tavrel/value.h"

namespace tavrel {

class FieldReader {
 public:
  // The field's value (null when the subject lacks it). A MapSubject's field
  // is viewed in place; any other subject's is fetched by GetField into
  // scratch. Viewing spares the copy's reference-count round trip, which costs
  // more than the look-up itself.
  static const Value& Get(const Subject& subject, std::string_view name, Value& scratch) {
    if (subject.stored_fields_ != nullptr) {
      const Value* value = Find(*subject.stored_fields_, name);
      return value != nullptr ? *value : Null();
    }
    scratch = subject.GetField(name);
    return scratch;
  }

  // The entry of fields named name, or null.
  static const Value* Find(const Map& fields, std::string_view name);

 private:
  static const Value& Null();
};

}  // namespace tavrel

#endif  // TAVREL_INTERNAL_FIELD_H_
