// Abilities: compiled rule sets that answer whether an action on a subject is
// allowed.
//
//   auto ability = tavrel::LoadFromJSON(R"([{"action":"read","subject":"secrets"}])");
//   if (ability && tavrel::Can(*ability, kReadSecret, secret)) ...
//
// An action is allowed when at least one non-inverted rule for it matches and
// no inverted rule without fields matches. Field lists are carried but narrow
// nothing: a non-inverted rule with fields allows the whole action, and an
// inverted rule with fields denies nothing.
#ifndef TAVREL_ABILITY_H_
#define TAVREL_ABILITY_H_

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tavrel/error.h"
#include "tavrel/ops.h"
#include "tavrel/rules.h"
#include "tavrel/value.h"

namespace tavrel {

class AbilityIndex;

// A cheap copyable handle to a shared, immutable rule index; safe to use from
// several threads at once. A default-constructed ability allows nothing.
class Ability {
 public:
  Ability() = default;

  // Whether the rules allow action on subject, looked up by the subject's
  // SubjectType. Names match byte for byte; none is a wildcard.
  bool Allows(std::string_view action, const Subject& subject) const;

 private:
  friend class AbilityBuilder;
  explicit Ability(std::shared_ptr<const AbilityIndex> index) : index_(std::move(index)) {}

  std::shared_ptr<const AbilityIndex> index_;
};

// An action name bound to the subject type S, so that Can accepts only actions
// declared for the subject's own type. The name must outlive the value; actions
// are meant as constants:
//
//   inline constexpr tavrel::ActionFor<SecretSubject> kReadSecret{"read"};
template <class S>
class ActionFor {
 public:
  constexpr explicit ActionFor(std::string_view name) : name_(name) {}
  constexpr std::string_view Name() const { return name_; }

 private:
  std::string_view name_;
};

template <class S>
requires std::derived_from<S, Subject>
bool Can(const Ability& ability, const ActionFor<S>& action, const S& subject) {
  return ability.Allows(action.Name(), subject);
}

// An absent subject is allowed nothing.
template <class S>
requires std::derived_from<S, Subject>
bool Can(const Ability& ability, const ActionFor<S>& action, const S* subject) {
  return subject != nullptr && ability.Allows(action.Name(), *subject);
}

// Collects rules and operator sets until Build.
class AbilityBuilder {
 public:
  // A JSON rule names subject types times actions raw rules, so a short text
  // can ask for very many; past this many the build fails rather than the
  // process running out of memory.
  static constexpr std::size_t kMaxRules = 100'000;

  // The default field operators, the three condition operators, no variables
  // and no rules.
  AbilityBuilder();

  AbilityBuilder& WithFieldOps(FieldOps ops);
  AbilityBuilder& WithCondOps(CondOps ops);
  // The variables are shared, not copied; they must not change afterwards.
  AbilityBuilder& WithVars(std::shared_ptr<const Map> vars);

  // Appends one raw rule per subject type and action (a/x, a/y, b/x, b/y),
  // with the rule's conditions processed for variable references. Rules beyond
  // kMaxRules are not kept, and Build fails.
  AbilityBuilder& AddRule(const JSONRule& rule);
  AbilityBuilder& AddRules(const std::vector<JSONRule>& rules);
  // Appends one raw rule as it is.
  AbilityBuilder& AddRawRule(RawRule rule);

  const std::vector<RawRule>& rules() const { return rules_; }

  // Validates every rule's condition and indexes the rules. Fails with all
  // validation messages, when the operator sets are unusable (a field
  // operator set without "$eq", an operator without a compile step), or when
  // there were more than kMaxRules rules.
  Result<Ability> Build() const&;
  // The same, moving the rules into the ability instead of copying them.
  Result<Ability> Build() &&;

 private:
  FieldOps field_ops_;
  CondOps cond_ops_;
  std::shared_ptr<const Map> vars_;
  std::vector<RawRule> rules_;
  bool too_many_rules_ = false;
};

inline AbilityBuilder NewAbility() { return AbilityBuilder(); }

// Loads a JSON rule list into an ability. Each absent argument keeps the
// builder's default.
Result<Ability> LoadFromJSON(std::string_view data,
                             const std::optional<FieldOps>& field_ops = std::nullopt,
                             const std::optional<CondOps>& cond_ops = std::nullopt,
                             std::shared_ptr<const Map> vars = nullptr);

}  // namespace tavrel

#endif  // TAVREL_ABILITY_H_
