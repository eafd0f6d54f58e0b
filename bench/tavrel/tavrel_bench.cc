// The rule library's costs: Can on an ability the size of the admin role (219
// rules over 49 subject types), with and without conditions, from one and from
// eight threads; and LoadFromJSON plus Build of that rule list.
//
//   build/<dir>/bench/tavrel/tavrel_bench --benchmark_min_time=0.5
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "tavrel/ability.h"

namespace {

using tavrel::Map;
using tavrel::Value;

// The admin role's vocabulary: every subject type with its actions.
const std::vector<std::pair<std::string, std::vector<std::string>>>& Vocabulary() {
  // Built on the first call and never deleted, so the references handed out stay valid until the
  // process ends and no destructor runs at exit. A vector, not a map, keeps the entries in the
  // order written here, so AdminRules gives the same text on every call.
  static const auto* const kVocabulary =
      new std::vector<std::pair<std::string, std::vector<std::string>>>{
          {"secret-folders", {"read", "create", "edit", "delete"}},
          {"secret-imports", {"read", "create", "edit", "delete"}},
          {"role", {"read", "create", "edit", "delete"}},
          {"integrations", {"read", "create", "edit", "delete"}},
          {"webhooks", {"read", "create", "edit", "delete"}},
          {"service-tokens", {"read", "create", "edit", "delete"}},
          {"settings", {"read", "create", "edit", "delete"}},
          {"environments", {"read", "create", "edit", "delete"}},
          {"tags", {"read", "create", "edit", "delete"}},
          {"ip-allowlist", {"read", "create", "edit", "delete"}},
          {"pki-alerts", {"read", "create", "edit", "delete"}},
          {"pki-collections", {"read", "create", "edit", "delete"}},
          {"pam-folders", {"read", "create", "edit", "delete"}},
          {"pam-resources", {"read", "create", "edit", "delete"}},
          {"audit-logs", {"read"}},
          {"certificate-authorities",
           {"read", "create", "edit", "delete", "issue-ca-certificate", "sign-intermediate"}},
          {"certificate-templates",
           {"read", "create", "edit", "delete", "issue-cert", "list-certs"}},
          {"certificate-policies", {"read", "create", "edit", "delete"}},
          {"secret-approval", {"read", "create", "edit", "delete"}},
          {"certificates", {"read", "create", "edit", "delete", "read-private-key", "import"}},
          {"certificate-profiles",
           {"read", "create", "edit", "delete", "issue-cert", "reveal-acme-eab-secret",
            "rotate-acme-eab-secret"}},
          {"commits", {"read", "perform-rollback"}},
          {"pki-subscribers", {"read", "create", "edit", "delete", "issue-cert", "list-certs"}},
          {"member",
           {"read", "create", "edit", "delete", "grant-privileges", "assign-role",
            "assign-additional-privileges", "assume-privileges"}},
          {"groups", {"read", "create", "edit", "delete", "grant-privileges", "assign-role"}},
          {"identity",
           {"read", "create", "edit", "delete", "grant-privileges", "assign-role",
            "assign-additional-privileges", "assume-privileges", "get-token", "create-token",
            "delete-token", "revoke-auth"}},
          {"secrets", {"read", "describeSecret", "readValue", "create", "edit", "delete"}},
          {"dynamic-secrets",
           {"read-root-credential", "create-root-credential", "edit-root-credential",
            "delete-root-credential", "lease"}},
          {"workspace", {"edit", "delete"}},
          {"secret-rollback", {"read", "create"}},
          {"kms", {"edit"}},
          {"cmek",
           {"read", "create", "edit", "delete", "encrypt", "decrypt", "sign", "verify",
            "export-private-key"}},
          {"secret-syncs",
           {"read", "create", "edit", "delete", "sync-secrets", "import-secrets",
            "remove-secrets"}},
          {"pki-syncs",
           {"read", "create", "edit", "delete", "sync-certificates", "import-certificates",
            "remove-certificates"}},
          {"pki-discovery", {"read", "create", "edit", "delete", "run-scan"}},
          {"pki-certificate-installations", {"read", "edit", "delete"}},
          {"kmip",
           {"create-clients", "update-clients", "delete-clients", "read-clients",
            "generate-client-certificates"}},
          {"secret-rotation",
           {"read", "create", "edit", "delete", "read-generated-credentials", "rotate-secrets"}},
          {"secret-scanning-data-sources",
           {"read-data-sources", "create-data-sources", "edit-data-sources", "delete-data-sources",
            "trigger-data-source-scans", "read-data-source-scans", "read-data-source-resources"}},
          {"secret-scanning-findings", {"read-findings", "update-findings"}},
          {"secret-scanning-configs", {"read-configs", "update-configs"}},
          {"secret-event-subscriptions",
           {"subscribe-to-creation-events", "subscribe-to-deletion-events",
            "subscribe-to-update-events", "subscribe-to-import-mutation-events"}},
          {"app-connections",
           {"read-app-connections", "create-app-connections", "edit-app-connections",
            "delete-app-connections", "connect-app-connections", "rotate-credentials"}},
          {"pam-accounts", {"access", "read", "create", "edit", "delete"}},
          {"pam-sessions", {"read"}},
          {"pam-discovery", {"read", "create", "edit", "delete", "run-scan"}},
          {"approval-requests", {"read", "create"}},
          {"approval-request-grants", {"read", "revoke"}},
          {"secret-approval-request", {"read"}},
      };
  return *kVocabulary;
}

// Adds the quotes but no escaping, so names passed in must hold no quote, backslash or control
// character.
std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The admin role as a JSON rule list: one entry per subject type, 219 raw rules.
std::string AdminRules() {
  // Builds the list as text. The entry for kms, for example, comes out as
  // {"subject":"kms","action":["edit"]}.
  std::string json = "[";
  for (const auto& [subject, actions] : Vocabulary()) {
    // The opening bracket is one character, so a longer string means an entry is already there and
    // a comma must come first.
    if (json.size() > 1) json += ",";
    json += R"({"subject":)" + Quoted(subject) + R"(,"action":[)";
    for (std::size_t i = 0; i < actions.size(); ++i) {
      if (i > 0) json += ",";
      json += Quoted(actions[i]);
    }
    json += "]}";
  }
  return json + "]";
}

// Additional privileges of the usual shape: an environment, a path pattern and
// tags. The benchmark's secret passes the environment and the path and fails
// on the tags, so Can evaluates every condition of every one.
std::string ConditionalRule(int i) {
  // The number makes the rules differ from one another. For i = 3 the environment list is
  // "staging-3" and "dev", and the wanted tag slug is "team-3".
  const std::string n = std::to_string(i);
  // The raw strings need the delimiter j because the pattern ends in a parenthesis followed by a
  // quote, which would close a plain R"( string early.
  return R"j({"subject":"secrets","action":["readValue","describeSecret"],"conditions":{)j"
         R"j("environment":{"$in":["staging-)j" +
         n +
         R"j(","dev"]},"secretPath":{"$regex":"^/app/(web|db)(/|$)"},)j"
         R"j("secretTags":{"$elemMatch":{"slug":{"$in":["team-)j" +
         n + R"j("]}}}}})j";
}

// The simplest conditional rule: one environment that is not the secret's.
std::string SimpleRule(int i) {
  // For i = 3 the rule asks for the environment "prod-3". The benchmark's secret is in "dev", so
  // no value of i makes it match.
  return R"({"subject":"secrets","action":"readValue","conditions":{"environment":"prod-)" +
         std::to_string(i) + R"("}})";
}

// Puts n generated rules, numbered from 0, behind the admin list. That list already grants
// readValue on secrets without conditions, so the added rules change the work of a check, not the
// access that the admin rules describe.
std::string WithConditionalRules(int n, std::string (*rule)(int) = ConditionalRule) {
  std::string json = AdminRules();
  // Takes off the closing bracket so that the array can go on. The admin list is not empty, so
  // each added rule can start with a comma.
  json.pop_back();
  for (int i = 0; i < n; ++i) json += "," + rule(i);
  return json + "]";
}

// The subject checked against the rules on secrets. Its field values are chosen to fit
// ConditionalRule and SimpleRule, so changing one can change which conditions are reached and what
// the conditional benchmarks measure.
class Secret final : public tavrel::Subject {
 public:
  Secret() = default;
  // Replaces the default path only; the other fields keep their initial values.
  explicit Secret(std::string path) : path_(Value::String(std::move(path))) {}

  // The values are built once with the object, so a lookup costs a few name comparisons and the
  // returned Value, not the making of a string or list. An unknown name gives a default Value.
  Value GetField(std::string_view name) const override {
    if (name == "environment") return environment_;
    if (name == "secretPath") return path_;
    if (name == "secretName") return name_;
    if (name == "secretTags") return tags_;
    return Value();
  }
  std::string_view SubjectType() const override { return "secrets"; }

 private:
  // "dev" is the second entry in ConditionalRule's list, so that condition passes, while
  // SimpleRule's "prod-" names all fail on it.
  Value environment_ = Value::String("dev");
  // These 15 bytes match ^/app/(web|db)(/|$) through "/app/web/". The length matters too: it stays
  // under the 16-byte limit that BM_CanSharedLongPath goes past.
  Value path_ = Value::String("/app/web/config");
  Value name_ = Value::String("DATABASE_URL");
  // Neither slug equals "team-" followed by a number, so no element satisfies the $elemMatch.
  // "team-web" shares the prefix and differs only after it.
  Value tags_ = Value::PlainList({Value::PlainMap({{"slug", Value::String("team-web")}}),
                                  Value::PlainMap({{"slug", Value::String("backend")}})});
};

// A subject without fields, enough for the member rules because the admin list puts no conditions
// on them.
class Member final : public tavrel::Subject {
 public:
  Value GetField(std::string_view) const override { return Value(); }
  std::string_view SubjectType() const override { return "member"; }
};

constexpr tavrel::ActionFor<Secret> kReadValue{"readValue"};
// No action list in the vocabulary contains "manage", so no generated rule names it.
constexpr tavrel::ActionFor<Secret> kManage{"manage"};
// The last of the eight actions in the member entry.
constexpr tavrel::ActionFor<Member> kAssume{"assume-privileges"};

const tavrel::Ability& Admin() {
  // Loaded on the first call and then shared by the benchmarks that need only the admin rules.
  // Initialization of a local static runs once even if several threads arrive together, which
  // BM_CanHitShared relies on. The result is dereferenced directly, so AdminRules must yield a
  // list that loads.
  static const auto* const kAbility = new tavrel::Ability(*tavrel::LoadFromJSON(AdminRules()));
  return *kAbility;
}

void BM_CanHit(benchmark::State& state) {
  // Fetched ahead of the loop so that the first call's loading is not timed.
  const tavrel::Ability& ability = Admin();
  Secret secret;
  for (auto _ : state) benchmark::DoNotOptimize(tavrel::Can(ability, kReadValue, secret));
}
BENCHMARK(BM_CanHit);

void BM_CanHitMember(benchmark::State& state) {
  const tavrel::Ability& ability = Admin();
  Member member;
  for (auto _ : state) benchmark::DoNotOptimize(tavrel::Can(ability, kAssume, member));
}
BENCHMARK(BM_CanHitMember);

void BM_CanMissAction(benchmark::State& state) {
  const tavrel::Ability& ability = Admin();
  Secret secret;
  // Same ability and subject as BM_CanHit; only the action differs, so the two times can be
  // compared directly.
  for (auto _ : state) benchmark::DoNotOptimize(tavrel::Can(ability, kManage, secret));
}
BENCHMARK(BM_CanMissAction);

// range(0) conditional rules for (secrets, readValue) after the admin rules,
// each evaluated in full without matching; per_rule is the cost of one.
void RunConditional(benchmark::State& state, std::string (*rule)(int)) {
  const int n = static_cast<int>(state.range(0));
  auto ability = tavrel::LoadFromJSON(WithConditionalRules(n, rule));
  if (!ability) {
    // The benchmark is reported as failed with the loader's message. The return is needed because
    // the loop must not run after SkipWithError.
    state.SkipWithError(ability.error().message().c_str());
    return;
  }
  Secret secret;
  tavrel::Can(*ability, kReadValue, secret);  // compile outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(tavrel::Can(*ability, kReadValue, secret));
  // The rate is rule evaluations per second, and inverting it gives seconds per rule. With n = 8,
  // a million iterations in 2 s make 4,000,000 evaluations per second, shown as 250 ns. The fixed
  // cost of a Can call is included, and n must not be 0.
  state.counters["per_rule"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Rules with "$in", "$regex" and "$elemMatch" (with "$in" inside).
void BM_CanConditional(benchmark::State& state) { RunConditional(state, ConditionalRule); }
// With one rule the fixed cost of the call falls wholly on per_rule; with 32 it is spread out, so
// the larger counts come closer to the cost of the conditions themselves.
BENCHMARK(BM_CanConditional)->Arg(1)->Arg(8)->Arg(32);

// Rules with one plain field value (compared by "$eq").
void BM_CanConditionalEq(benchmark::State& state) { RunConditional(state, SimpleRule); }
// The same counts as BM_CanConditional, so that per_rule can be compared at equal n.
BENCHMARK(BM_CanConditionalEq)->Arg(1)->Arg(8)->Arg(32);

// One ability shared by all threads; items per second show the scaling.
void BM_CanShared(benchmark::State& state) {
  // The first thread to arrive builds the ability while the others wait. It is kept for later
  // runs, so the runs with one and with eight threads use the same object.
  static const auto* const kShared =
      new tavrel::Ability(*tavrel::LoadFromJSON(WithConditionalRules(4)));
  // Each thread has its own secret; only the ability is shared.
  Secret secret;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavrel::Can(*kShared, kReadValue, secret));
    benchmark::DoNotOptimize(tavrel::Can(*kShared, kManage, secret));
  }
  // Each iteration makes two checks, so 1,000 iterations count as 2,000 items.
  state.SetItemsProcessed(state.iterations() * 2);
}
// Real time makes the rate items per wall-clock second over all threads. With perfect scaling,
// eight threads would show eight times the figure of one.
BENCHMARK(BM_CanShared)->Threads(1)->Threads(8)->UseRealTime();

// The same with a secret path of more than 16 bytes: RE2 then searches with
// its DFA, whose cache every thread shares, rather than its one-pass matcher.
void BM_CanSharedLongPath(benchmark::State& state) {
  static const auto* const kShared =
      new tavrel::Ability(*tavrel::LoadFromJSON(WithConditionalRules(4)));
  // At 26 bytes the path is over the limit and still matches the pattern through "/app/web/", so
  // the tags are again what fails.
  Secret secret("/app/web/config/production");
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavrel::Can(*kShared, kReadValue, secret));
    benchmark::DoNotOptimize(tavrel::Can(*kShared, kManage, secret));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CanSharedLongPath)->Threads(1)->Threads(8)->UseRealTime();

// Sharing without conditions: no pattern is searched here, which gives a baseline for the scaling
// of the two benchmarks above.
void BM_CanHitShared(benchmark::State& state) {
  const tavrel::Ability& ability = Admin();
  Secret secret;
  for (auto _ : state) benchmark::DoNotOptimize(tavrel::Can(ability, kReadValue, secret));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanHitShared)->Threads(1)->Threads(8)->UseRealTime();

void BM_LoadAdmin(benchmark::State& state) {
  const std::string json = AdminRules();
  for (auto _ : state) {
    // The ability is destroyed at the end of each pass, inside the timed loop, so the figure
    // covers loading and freeing.
    auto ability = tavrel::LoadFromJSON(json);
    benchmark::DoNotOptimize(ability);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(json.size()));
}
BENCHMARK(BM_LoadAdmin)->Unit(benchmark::kMicrosecond);

void BM_LoadAdminWithConditions(benchmark::State& state) {
  // Uses the default ConditionalRule. The text is made before the loop, so only loading it is
  // timed.
  const std::string json = WithConditionalRules(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto ability = tavrel::LoadFromJSON(json);
    benchmark::DoNotOptimize(ability);
  }
}
BENCHMARK(BM_LoadAdminWithConditions)->Arg(16)->Unit(benchmark::kMicrosecond);

// A fresh ability's first Can: compiling the conditional rules on the way.
void BM_FirstCanCompiles(benchmark::State& state) {
  const std::string json = WithConditionalRules(8);
  Secret secret;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass needs an ability that has not answered a check yet, since a used one has its rules
    // compiled already. Loading it is kept out of the time by the pause.
    auto ability = tavrel::LoadFromJSON(json);
    state.ResumeTiming();
    benchmark::DoNotOptimize(tavrel::Can(*ability, kReadValue, secret));
  }
}
BENCHMARK(BM_FirstCanCompiles)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
