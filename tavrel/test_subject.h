// A subject for tests: a subject-type name and a map of fields.
#ifndef TAVREL_TEST_SUBJECT_H_
#define TAVREL_TEST_SUBJECT_H_

#include <string>
#include <utility>

#include "tavrel/value.h"

namespace tavrel::testing {

class FieldSubject : public Subject {
 public:
  explicit FieldSubject(std::string type, Map fields = {})
      : type_(std::move(type)), fields_(std::move(fields)) {}

  Value GetField(std::string_view name) const override {
    auto it = fields_.find(name);
    return it == fields_.end() ? Value() : it->second;
  }
  std::string_view SubjectType() const override { return type_; }

 private:
  std::string type_;
  Map fields_;
};

}  // namespace tavrel::testing

#endif  // TAVREL_TEST_SUBJECT_H_
