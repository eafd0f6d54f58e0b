// Fuzz target for the loaders: any text given to LoadFromJSON, DecodeRules or
// DecodePackedRules either fails with an error or loads, and what loads can be
// asked, written out and read back without a crash, a leak or a hang. Rules load
// with "$glob" among their field operators, and the text is also translated as
// a glob pattern and matched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel/ability.h"
#include "tavrel/glob.h"
#include "tavrel/json.h"

namespace {

using tavrel::Map;
using tavrel::Value;

// Answers every field name with one of a fixed set of values of every kind,
// picked by the name, so that fuzzed field names meet all of them.
class AnySubject final : public tavrel::Subject {
 public:
  explicit AnySubject(std::string type) : type_(std::move(type)) {}

  Value GetField(std::string_view name) const override {
    static const std::vector<Value>* const kValues = new std::vector<Value>{
        Value(),
        Value::Bool(true),
        Value::Int(2),
        Value::Uint8(7),
        Value::Float32(1.5f),
        Value::Float64(-0.0),
        Value::String("dev"),
        Value::String("/app/api/v1"),
        Value::String(""),
        Value::StringList({"a", "b"}),
        Value::PlainList({Value::PlainMap({{"slug", Value::String("a")}}), Value::Int(1)}),
        Value::PlainMap({{"k", Value::Float64(1)}}),
        Value::VarRef("user"),
    };
    std::size_t h = std::hash<std::string_view>{}(name);
    return (*kValues)[h % kValues->size()];
  }
  std::string_view SubjectType() const override { return type_; }

 private:
  std::string type_;
};

void Ask(const tavrel::Ability& ability, const std::vector<tavrel::JSONRule>& rules) {
  for (const tavrel::JSONRule& rule : rules) {
    if (rule.subject.empty() || rule.action.empty()) continue;
    AnySubject subject(rule.subject.front());
    ability.Allows(rule.action.front(), subject);
    ability.Allows(rule.action.back(), subject);
  }
}

// A pattern either is refused or compiles and matches without a crash or a hang;
// the text is also matched against itself.
void MatchAsGlob(std::string_view text) {
  const std::optional<std::string> regex = tavrel::GlobToRegex(text);
  std::unique_ptr<const tavrel::Glob> glob = tavrel::Glob::Compile(text);
  if (glob != nullptr && !regex) std::abort();  // compiled what translation refused
  if (glob == nullptr) return;
  for (std::string_view path : {std::string_view("/"), std::string_view("/app/api/v1"), text}) {
    glob->Match(path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto* const vars = new std::shared_ptr<const Map>(std::make_shared<const Map>(
      Map{{"user", Value::String("u1")},
          {"ops", Value::Op({{"$in", Value::PlainList({Value::String("dev")})}})}}));

  static const auto* const field_ops =
      new tavrel::FieldOps(tavrel::DefaultFieldOps().With("$glob", tavrel::GlobFieldOp()));

  MatchAsGlob(text);
  auto rules = tavrel::DecodeRules(text);
  auto ability = tavrel::LoadFromJSON(text, *field_ops, std::nullopt, *vars);
  if (ability && !rules) std::abort();  // the loader read what the decoder refused
  if (rules && ability) Ask(*ability, *rules);

  // Writing what was read and reading it again gives the same rules.
  if (rules) {
    std::string written = tavrel::EncodeRules(*rules);
    auto again = tavrel::DecodeRules(written);
    if (!again || tavrel::EncodeRules(*again) != written) std::abort();
  }

  // The same text as stored packed rules.
  if (auto packed = tavrel::DecodePackedRules(text)) {
    std::vector<tavrel::JSONRule> unpacked = tavrel::UnpackRules(*packed);
    if (auto loaded =
            tavrel::LoadFromJSON(tavrel::EncodeRules(unpacked), *field_ops, std::nullopt, *vars)) {
      Ask(*loaded, unpacked);
    }
  }
  return 0;
}
