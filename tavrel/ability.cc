#include "tavrel/ability.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "tavrel/compiler.h"
#include "tavrel/json.h"

namespace tavrel {

// One raw rule with its condition, compiled at the first evaluation by any
// caller; later callers wait until the first has finished.
class CompiledRule {
 public:
  CompiledRule(RawRule rule, const CondCompiler* compiler)
      : rule_(std::move(rule)), compiler_(compiler) {}

  const RawRule& rule() const { return rule_; }

  bool Match(const Subject& subject) const {
    if (!compiled_.load(std::memory_order_acquire)) CompileOnce();
    return condition_(subject);
  }

 private:
  void CompileOnce() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (compiled_.load(std::memory_order_relaxed)) return;
    if (rule_.conditions == nullptr || rule_.conditions->empty()) {
      condition_ = [](const Subject&) { return true; };
    } else {
      condition_ = compiler_->Compile(*rule_.conditions);
    }
    compiled_.store(true, std::memory_order_release);
  }

  const RawRule rule_;
  const CondCompiler* const compiler_;
  mutable std::mutex mu_;
  mutable std::atomic<bool> compiled_{false};
  mutable Condition condition_;  // written once, under mu_, before compiled_
};

// The rule lists by subject type and action, each in the order of the raw
// rules. The lists lie end to end in one array, found through an open-addressing
// table keyed by views of the rules' own names: building costs one allocation
// per rule, and a look-up one hash and one comparison of each name.
class AbilityIndex {
 public:
  AbilityIndex(CondCompiler compiler, std::vector<RawRule> rules) : compiler_(std::move(compiler)) {
    rules_.reserve(rules.size());
    for (RawRule& raw : rules) {
      rules_.push_back(std::make_unique<const CompiledRule>(std::move(raw), &compiler_));
    }
    if (rules_.empty()) return;
    std::size_t size = 8;
    while (size < 2 * rules_.size()) size *= 2;
    slots_.resize(size);
    std::vector<std::size_t> slot_of(rules_.size());
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      const RawRule& raw = rules_[i]->rule();
      Slot& slot = slots_[Find(raw.subject_type, raw.action)];
      if (slot.count == 0) {
        slot.subject_type = raw.subject_type;
        slot.action = raw.action;
      }
      ++slot.count;
      slot_of[i] = static_cast<std::size_t>(&slot - slots_.data());
    }
    std::uint32_t begin = 0;
    for (Slot& slot : slots_) {
      slot.begin = begin;
      begin += slot.count;
      slot.count = 0;  // counts again while the lists fill
    }
    lists_.resize(rules_.size());
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      Slot& slot = slots_[slot_of[i]];
      lists_[slot.begin + slot.count++] = rules_[i].get();
    }
  }

  bool Allows(std::string_view action, const Subject& subject) const {
    if (slots_.empty()) return false;
    const Slot& slot = slots_[Find(subject.SubjectType(), action)];
    bool allowed = false;
    for (std::uint32_t i = slot.begin; i < slot.begin + slot.count; ++i) {
      const CompiledRule* rule = lists_[i];
      if (!rule->Match(subject)) continue;
      if (!rule->rule().inverted) {
        allowed = true;
      } else if (rule->rule().fields == nullptr || rule->rule().fields->empty()) {
        return false;  // a field-less inverted rule forbids the whole action
      }
      // An inverted rule that lists fields narrows nothing here.
    }
    return allowed;
  }

 private:
  // An unused slot has no rules (count 0); names alone cannot tell, since the
  // empty string is a name too.
  struct Slot {
    std::string_view subject_type;
    std::string_view action;
    std::uint32_t begin = 0;
    std::uint32_t count = 0;
  };

  // The slot holding the key, or the unused slot where it would go. The table
  // is never full, so the probe ends.
  std::size_t Find(std::string_view subject_type, std::string_view action) const {
    std::size_t h = std::hash<std::string_view>{}(subject_type);
    h ^= std::hash<std::string_view>{}(action) + 0x9e3779b97f4a7c15 + (h << 6) + (h >> 2);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.count == 0 || (slot.subject_type == subject_type && slot.action == action)) {
        return i;
      }
    }
  }

  const CondCompiler compiler_;
  std::vector<std::unique_ptr<const CompiledRule>> rules_;  // in raw rule order
  std::vector<const CompiledRule*> lists_;
  std::vector<Slot> slots_;
};

bool Ability::Allows(std::string_view action, const Subject& subject) const {
  return index_ != nullptr && index_->Allows(action, subject);
}

AbilityBuilder::AbilityBuilder() : field_ops_(DefaultFieldOps()), cond_ops_(DefaultCondOps()) {}

AbilityBuilder& AbilityBuilder::WithFieldOps(FieldOps ops) {
  field_ops_ = std::move(ops);
  return *this;
}

AbilityBuilder& AbilityBuilder::WithCondOps(CondOps ops) {
  cond_ops_ = std::move(ops);
  return *this;
}

AbilityBuilder& AbilityBuilder::WithVars(std::shared_ptr<const Map> vars) {
  vars_ = std::move(vars);
  return *this;
}

AbilityBuilder& AbilityBuilder::AddRule(const JSONRule& rule) {
  if (rule.subject.empty() || rule.action.empty()) return *this;
  // Both lists are far below 2^32 names in any memory, so the product fits.
  if (rule.subject.size() * rule.action.size() > kMaxRules - rules_.size()) {
    too_many_rules_ = true;
    return *this;
  }
  std::shared_ptr<const Map> conditions;
  if (rule.conditions.has_value()) {
    conditions = std::make_shared<const Map>(ProcessConditions(*rule.conditions));
  }
  std::shared_ptr<const std::vector<std::string>> fields;
  if (!rule.fields.empty()) fields = std::make_shared<const std::vector<std::string>>(rule.fields);
  for (const std::string& subject_type : rule.subject) {
    for (const std::string& action : rule.action) {
      rules_.push_back(RawRule{.action = action,
                               .subject_type = subject_type,
                               .inverted = rule.inverted,
                               .conditions = conditions,
                               .fields = fields,
                               .reason = rule.reason});
    }
  }
  return *this;
}

AbilityBuilder& AbilityBuilder::AddRules(const std::vector<JSONRule>& rules) {
  for (const JSONRule& rule : rules) AddRule(rule);
  return *this;
}

AbilityBuilder& AbilityBuilder::AddRawRule(RawRule rule) {
  if (rules_.size() >= kMaxRules) {
    too_many_rules_ = true;
    return *this;
  }
  rules_.push_back(std::move(rule));
  return *this;
}

namespace {

// Operator sets that would fail at the first evaluation fail the build instead.
std::optional<std::string> CheckOperatorSets(const FieldOps& field_ops, const CondOps& cond_ops) {
  const FieldOp* eq = field_ops.Find("$eq");
  if (eq == nullptr) return "ability build: the field operator set has no \"$eq\"";
  for (const auto& [name, op] : field_ops.entries()) {
    if (!op.compile) return "ability build: field operator " + Quote(name) + " cannot compile";
  }
  for (const auto& [name, op] : cond_ops.entries()) {
    if (!op.compile) return "ability build: condition operator " + Quote(name) + " cannot compile";
  }
  return std::nullopt;
}

}  // namespace

Result<Ability> AbilityBuilder::Build() const& { return AbilityBuilder(*this).Build(); }

Result<Ability> AbilityBuilder::Build() && {
  if (too_many_rules_) {
    return std::unexpected(
        Error("ability build: more than " + std::to_string(kMaxRules) + " rules"));
  }
  if (auto problem = CheckOperatorSets(field_ops_, cond_ops_)) {
    return std::unexpected(Error(std::move(*problem)));
  }
  CondCompiler compiler(std::move(field_ops_), std::move(cond_ops_), std::move(vars_));
  std::vector<std::string> errs = compiler.Validate(rules_);
  if (!errs.empty()) {
    std::string message = "ability build validation failed:";
    for (const std::string& err : errs) message.append("\n  - ").append(err);
    return std::unexpected(Error(std::move(message)));
  }
  return Ability(std::make_shared<const AbilityIndex>(std::move(compiler), std::move(rules_)));
}

Result<Ability> LoadFromJSON(std::string_view data, const std::optional<FieldOps>& field_ops,
                             const std::optional<CondOps>& cond_ops,
                             std::shared_ptr<const Map> vars) {
  Result<std::vector<JSONRule>> rules = DecodeRules(data);
  if (!rules) return std::unexpected(std::move(rules.error()));
  AbilityBuilder builder = NewAbility();
  if (field_ops) builder.WithFieldOps(*field_ops);
  if (cond_ops) builder.WithCondOps(*cond_ops);
  if (vars) builder.WithVars(std::move(vars));
  builder.AddRules(*rules);
  return std::move(builder).Build();
}

}  // namespace tavrel
