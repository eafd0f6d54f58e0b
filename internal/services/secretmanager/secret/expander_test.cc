/*
 * Checks reference expansion on small lists with results worked out by hand, on inputs whose
 * expansion grows too fast to finish, and on random inputs compared with a second, simpler
 * expander. Make builds the secrets, Pointers passes them to SecretExpander, and Store answers the
 * fetches while recording what was asked. The expander rewrites values in place, so the tests read
 * results from their own list after Expand returns. The random test runs PlainExpander on a copy
 * of the same list and store first, then compares value by value.
 */
#include "internal/services/secretmanager/secret/expander.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "internal/libs/errutil/error.h"

namespace kolvarine::secret {
namespace {

// Copies the value into RawValue before the move into Value empties the parameter, so the order of
// those two lines matters. With the defaults, secrets built from a key and a value share the
// location dev:/.
ProcessedSecret Make(std::string key, std::string value, std::string env = "dev",
                     std::string path = "/") {
  ProcessedSecret s;
  s.Secret.Key = std::move(key);
  s.Environment = std::move(env);
  s.SecretPath = std::move(path);
  s.RawValue = value;
  s.Value = std::move(value);
  return s;
}

// The pointers lead into the vector's own storage, so the list must be complete before this call
// and must not grow while they are in use.
std::vector<ProcessedSecret*> Pointers(std::vector<ProcessedSecret>& list) {
  std::vector<ProcessedSecret*> out;
  for (auto& s : list) out.push_back(&s);
  return out;
}

// A store of secrets by location that the fetch answers from, recording what was
// asked.
struct Store {
  std::vector<ProcessedSecret> secrets;
  std::vector<std::vector<std::string>> rounds;  // cache keys asked, per call

  // The returned function holds a pointer to this Store, which must outlive it and stay in place.
  // A reference with no matching secret adds nothing to the result; that absence is how a missing
  // secret shows. Each call appends one entry to rounds, even when nothing was found.
  AbsoluteFetch Fetch() {
    return [this](const std::vector<AbsoluteSecretRef>& refs) {
      std::vector<std::string> asked;
      std::vector<ProcessedSecret> out;
      for (const auto& ref : refs) {
        asked.push_back(ref.CacheKey());
        for (const auto& s : secrets) {
          if (s.Environment == ref.Env && s.SecretPath == ref.Path && s.Secret.Key == ref.Key) {
            out.push_back(s);
          }
        }
      }
      rounds.push_back(asked);
      return out;
    };
  }
};

// want[i] is the value expected for list[i] after the whole list was expanded, in list order.
struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> list;  // key, value (dev:/)
  std::vector<std::string> want;
};

TEST(SecretExpanderTest, LocalReferences) {
  // S0 is expanded at depth 0, so S10 at depth 10 is still expanded, but S11 at depth 11 is
  // returned as its raw text ${S12}. S1 starts one link later, reaches S12 at depth 11, and that
  // is already the plain text "end".
  std::string chain_want = "${S12}";
  std::vector<std::pair<std::string, std::string>> chain;
  for (int i = 0; i < 12; ++i) {
    chain.emplace_back("S" + std::to_string(i), "${S" + std::to_string(i + 1) + "}");
  }
  chain.emplace_back("S12", "end");
  std::vector<std::string> chain_values = {chain_want};
  for (int i = 1; i <= 12; ++i) chain_values.push_back("end");

  // The top value does not count as being visited, so a self reference goes in once before it is
  // cut: the inner <${B}> gives <>, and the whole gives <<>>. In the cycle case A becomes a, then
  // b, then a, with the innermost ${B} emptied.
  const std::vector<Case> cases = {
      {"repeat", {{"A", "x"}, {"B", "${A}${A}"}}, {"x", "xx"}},
      {"self", {{"A", "${A}"}, {"B", "<${B}>"}}, {"", "<<>>"}},
      // B reads A as it stands after A's own expansion.
      {"cycle", {{"A", "a${B}"}, {"B", "b${A}"}}, {"aba", "baba"}},
      {"unknown", {{"A", "[${NOPE}]"}}, {"[]"}},
      {"first of a key wins", {{"K", "one"}, {"K", "two"}, {"R", "${K}"}}, {"one", "two", "one"}},
      {"not a reference", {{"A", "${} ${a b} $A {A} ${A"}}, {"${} ${a b} $A {A} ${A"}},
      {"nested", {{"A", "${B}-${C}"}, {"B", "${C}${C}"}, {"C", "c"}}, {"cc-c", "cc", "c"}},
      {"chain of twelve", chain, chain_values},
  };
  for (const Case& c : cases) {
    std::vector<ProcessedSecret> list;
    for (const auto& [k, v] : c.list) list.push_back(Make(k, v));
    SecretExpander expander(Pointers(list), nullptr, nullptr);
    ASSERT_TRUE(expander.Expand().has_value()) << c.name;
    // Stops here on a size mismatch, since the loop below indexes want by list position.
    ASSERT_EQ(list.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].Value, c.want[i]) << c.name << i;
    EXPECT_FALSE(expander.HasDeniedRefs());
  }
}

TEST(SecretExpanderTest, AbsoluteReferencesAreFetchedOnceAndChecked) {
  Store store;
  // Two secrets share the key KEY in different folders of dev, so a lookup that ignored the path
  // would give the wrong value for one of them.
  store.secrets = {Make("KEY", "root-key", "dev", "/"), Make("KEY", "api-key", "dev", "/app/api"),
                   Make("b", "b-in-a", "a", "/"),
                   Make("NESTED", "${dev.KEY}+${LOCAL}", "prod", "/"),
                   Make("SECRET", "classified", "prod", "/vault")};
  std::vector<ProcessedSecret> list = {
      Make("ROOT", "${dev.KEY}"),
      Make("API", "${dev.app.api.KEY}|${dev.app.api.KEY}"),
      Make("DOT", "${a.b}"),
      Make("MISSING", "<${dev.NOPE}>"),
      Make("DEEP", "${prod.NESTED}"),
      Make("LOCAL", "local"),
      Make("DENIED", "[${prod.vault.SECRET}]"),
  };
  int asked = 0;
  ReadableTest readable = [&](std::string_view env, std::string_view path, std::string_view key,
                              const std::vector<std::string>&) {
    ++asked;
    return !(env == "prod" && path == "/vault" && key == "SECRET");
  };
  SecretExpander expander(Pointers(list), readable, store.Fetch());
  ASSERT_TRUE(expander.Expand().has_value());
  EXPECT_EQ(list[0].Value, "root-key");
  EXPECT_EQ(list[1].Value, "api-key|api-key");
  EXPECT_EQ(list[2].Value, "b-in-a");
  EXPECT_EQ(list[3].Value, "<>");  // does not exist: empty, not denied
  // The fetched NESTED lives in prod, yet its ${LOCAL} is answered from the caller's list, because
  // a reference without an environment is looked up there by key.
  EXPECT_EQ(list[4].Value, "root-key+local");
  // A refused secret leaves the same empty text as a missing one; the two differ in DeniedRefs.
  EXPECT_EQ(list[6].Value, "[]");
  ASSERT_TRUE(expander.HasDeniedRefs());
  EXPECT_EQ(expander.DeniedRefs(), std::vector<std::string>{"prod:/vault:SECRET"});
  // One round for what the list names, one for what the fetched secret names;
  // dev:/:KEY is asked once although two values name it.
  ASSERT_EQ(store.rounds.size(), 1u);
  // Keys are asked in the order the list first names them, without repeats. NESTED names dev.KEY,
  // which this round already brought in, so no further round follows.
  EXPECT_EQ(store.rounds[0],
            (std::vector<std::string>{"dev:/:KEY", "dev:/app/api:KEY", "a:/:b", "dev:/:NOPE",
                                      "prod:/:NESTED", "prod:/vault:SECRET"}));
  // Six keys were asked for, but NOPE is not in the store, so the test ran on five fetched
  // secrets.
  EXPECT_EQ(asked, 5);
}

TEST(SecretExpanderTest, AFetchedSecretNamingAnotherLocationTakesAnotherRound) {
  Store store;
  store.secrets = {Make("A", "${prod.B}", "dev", "/"), Make("B", "b", "prod", "/")};
  std::vector<ProcessedSecret> list = {Make("X", "${dev.A}")};
  SecretExpander expander(Pointers(list), nullptr, store.Fetch());
  ASSERT_TRUE(expander.Expand().has_value());
  EXPECT_EQ(list[0].Value, "b");
  // The name prod.B becomes known when the value of dev.A arrives, so it cannot be part of the
  // first request.
  ASSERT_EQ(store.rounds.size(), 2u);
  EXPECT_EQ(store.rounds[1], std::vector<std::string>{"prod:/:B"});
}

TEST(SecretExpanderTest, HiddenValuesAndUnfetchableReferences) {
  std::vector<ProcessedSecret> list = {Make("H", "${A}"), Make("A", "a"),
                                       Make("ABS", "(${dev.X})")};
  // A is in the list and would resolve, so the unchanged text of H shows that the hidden flag
  // stopped the expansion, not a missing target.
  list[0].ValueHidden = true;
  SecretExpander expander(Pointers(list), nullptr, nullptr);
  ASSERT_TRUE(expander.Expand().has_value());
  EXPECT_EQ(list[0].Value, "${A}");
  EXPECT_EQ(list[2].Value, "()");  // nothing can fetch it: unresolved, so empty
}

// Every secret of a layer names every secret of the next, over more layers than
// the depth limit: the paths number 8^11, the distinct expansions a few hundred.
TEST(SecretExpanderTest, FanOutOverTenLevelsStaysLinear) {
  constexpr int kLayers = 13, kWidth = 8;
  std::vector<ProcessedSecret> list;
  for (int layer = 0; layer < kLayers; ++layer) {
    for (int i = 0; i < kWidth; ++i) {
      std::string value;
      if (layer + 1 < kLayers) {
        for (int j = 0; j < kWidth; ++j) {
          value += "${L" + std::to_string(layer + 1) + "_" + std::to_string(j) + "}";
        }
      } else {
        value = "x";
      }
      list.push_back(Make("L" + std::to_string(layer) + "_" + std::to_string(i), value));
    }
  }
  // The first layers would expand to 8^10 characters each.
  const auto start = std::chrono::steady_clock::now();
  SecretExpander expander(Pointers(list), nullptr, nullptr);
  auto status = expander.Expand();
  ASSERT_FALSE(status.has_value());
  const auto* app = status.error().As<errutil::Error>();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->status(), 400);
  // The number is the default max_value_bytes, 16 << 20.
  EXPECT_EQ(app->message(), "Secret references expand a value beyond 16777216 bytes");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // The last five layers alone expand to at most 8^4 characters: fine.
  std::vector<ProcessedSecret> tail(list.end() - 5 * kWidth, list.end());
  SecretExpander small(Pointers(tail), nullptr, nullptr);
  ASSERT_TRUE(small.Expand().has_value());
  // The tail is layers 8 to 12, and its references stay inside it. Lengths grow from 1 at layer 12
  // through 8, 64 and 512 to 4096 at layer 8.
  EXPECT_EQ(tail[0].Value, std::string(4096, 'x'));
}

// Every secret names every other: the references form one big cycle, whose
// expansions depend on the path. A limit ends it.
TEST(SecretExpanderTest, DenseCyclesEndAtALimit) {
  std::vector<ProcessedSecret> list;
  for (int i = 0; i < 16; ++i) {
    std::string value;
    // j also takes the value i, so each secret names itself as well as the others.
    for (int j = 0; j < 16; ++j) value += "${C" + std::to_string(j) + "}";
    list.push_back(Make("C" + std::to_string(i), value));
  }
  const auto start = std::chrono::steady_clock::now();
  ExpansionLimits limits;
  limits.max_work_bytes = 64 << 20;
  SecretExpander expander(Pointers(list), nullptr, nullptr, limits);
  auto status = expander.Expand();
  ASSERT_FALSE(status.has_value());
  // Checks the status but not the message, so the test does not depend on which of the two limits
  // is reached first.
  EXPECT_EQ(status.error().As<errutil::Error>()->status(), 400);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The expander must give exactly what a plain, path-by-path expansion gives. This
// is one, written from the rules without any reuse of work.
class PlainExpander {
 public:
  PlainExpander(std::vector<ProcessedSecret>& list, Store& store) : list_(list), store_(store) {
    // try_emplace keeps the first secret of a repeated key. The map points into the caller's
    // vector, which must not be resized while this object is used.
    for (auto& s : list_) key_map_.try_emplace(s.Secret.Key, &s);
  }

  size_t longest() const { return longest_; }

  // Repeats passes over the list, fetching between them what the last pass could not resolve,
  // until a pass names no location that is new. Values are written back during the pass, so a
  // later secret reads an earlier one as already expanded.
  void Expand() {
    std::vector<bool> done(list_.size(), false);
    std::set<std::string> requested;
    while (true) {
      std::vector<AbsoluteSecretRef> unresolved;
      std::set<std::string> gathered;
      for (size_t i = 0; i < list_.size(); ++i) {
        if (done[i]) continue;
        std::vector<AbsoluteSecretRef> mine;
        list_[i].Value = Value(list_[i].Value, 0, {}, mine);
        // A value is finished when nothing is waiting for a fetch and no reference text is left,
        // for example from the depth limit.
        if (mine.empty() && !HasRef(list_[i].Value)) done[i] = true;
        for (auto& r : mine) {
          if (gathered.insert(r.CacheKey()).second) unresolved.push_back(r);
        }
      }
      std::vector<AbsoluteSecretRef> fresh;
      for (auto& r : unresolved) {
        // requested lasts across rounds, so a key the store lacks is asked for once and then no
        // longer counts as fresh, which lets the loop end.
        if (requested.insert(r.CacheKey()).second) fresh.push_back(r);
      }
      if (fresh.empty()) break;
      for (auto& s : store_.Fetch()(fresh)) {
        location_[s.Environment + ":" + s.SecretPath].try_emplace(s.Secret.Key, s);
      }
      for (size_t i = 0; i < list_.size(); ++i) {
        if (HasRef(list_[i].Value)) done[i] = false;
      }
    }
    // Empties references that were asked for but never found, so <${dev.NOPE}> becomes <>. Local
    // references and those whose secret was found stay as text if the depth limit left them there.
    for (auto& s : list_) {
      for (const std::string& m : Refs(s.Value)) {
        auto ref = Parse(m);
        if (ref.Env.empty() && ref.Path.empty()) continue;
        if (requested.contains(ref.CacheKey()) && !Found(ref)) Replace(s.Value, m, "");
      }
    }
  }

 private:
  // Returns each match with its delimiters, left to right, repeats included. A name needs at least
  // one character from letters, digits, '-', '_' and '.', followed directly by the closing brace.
  static std::vector<std::string> Refs(const std::string& v) {
    std::vector<std::string> out;
    for (size_t i = 0; (i = v.find("${", i)) != std::string::npos;) {
      size_t j = i + 2;
      while (j < v.size() && (isalnum(static_cast<unsigned char>(v[j])) || v[j] == '-' ||
                              v[j] == '_' || v[j] == '.')) {
        ++j;
      }
      if (j > i + 2 && j < v.size() && v[j] == '}') {
        out.push_back(v.substr(i, j + 1 - i));
        i = j + 1;
      } else {
        // Moves on by one character, so a reference inside a failed start is still found: ${${A}
        // yields ${A}.
        ++i;
      }
    }
    return out;
  }
  static bool HasRef(const std::string& v) { return !Refs(v).empty(); }
  // One part means a local reference with empty environment and path. Otherwise the first part is
  // the environment, the last the key, and those between form the path: ${env.a.b.KEY} gives env,
  // /a/b and KEY. The path is then at least "/", so an absolute reference is never mistaken for a
  // local one.
  static AbsoluteSecretRef Parse(const std::string& m) {
    std::vector<std::string> parts;
    std::string inner = m.substr(2, m.size() - 3), part;
    // The added dot closes the last part inside the loop.
    for (char c : inner + ".") {
      if (c == '.') {
        parts.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    if (parts.size() == 1) return {"", "", parts[0]};
    std::string path;
    for (size_t i = 1; i + 1 < parts.size(); ++i) path += "/" + parts[i];
    return {parts[0], path.empty() ? "/" : path, parts.back()};
  }
  // Inserted text is not searched again, so a replacement that contains the reference itself
  // cannot loop.
  static void Replace(std::string& v, const std::string& from, const std::string& to) {
    std::string out;
    size_t last = 0;
    for (size_t at; (at = v.find(from, last)) != std::string::npos; last = at + from.size()) {
      out += v.substr(last, at - last) + to;
    }
    v = out + v.substr(last);
  }
  bool Found(const AbsoluteSecretRef& r) {
    auto at = location_.find(r.Env + ":" + r.Path);
    return at != location_.end() && at->second.contains(r.Key);
  }
  // Identifies a secret by location, so a list entry and a fetched copy of the same environment,
  // path and key count as one when cycles are detected.
  static std::string Key(const ProcessedSecret& s) {
    return s.Environment + ":" + s.SecretPath + ":" + s.Secret.Key;
  }
  // Expands the references of v by recursion and adds those awaiting a fetch to unresolved. The
  // references are collected before any replacement, so text brought in by one is not scanned for
  // new names here; the recursive call has already expanded it.
  std::string Value(std::string v, int depth, std::set<std::string> visiting,
                    std::vector<AbsoluteSecretRef>& unresolved) {
    if (depth > 10) return v;
    for (const std::string& m : Refs(v)) {
      auto ref = Parse(m);
      const ProcessedSecret* target = nullptr;
      if (ref.Env.empty() && ref.Path.empty()) {
        auto it = key_map_.find(ref.Key);
        if (it != key_map_.end()) target = it->second;
      } else if (Found(ref)) {
        target = &location_[ref.Env + ":" + ref.Path][ref.Key];
      } else {
        bool seen = false;
        for (auto& u : unresolved) seen = seen || u.CacheKey() == ref.CacheKey();
        // The reference stays in the text, so that the next pass can resolve it after the fetch.
        if (!seen) unresolved.push_back(ref);
        continue;
      }
      if (target == nullptr || visiting.contains(Key(*target))) {
        Replace(v, m, "");
        continue;
      }
      // A copy for each reference keeps siblings apart: in ${B}-${C}, where B also names C, the
      // second C is not a cycle.
      auto inner = visiting;
      inner.insert(Key(*target));
      Replace(v, m, Value(target->Value, depth + 1, inner, unresolved));
      longest_ = std::max(longest_, v.size());
      // longest_ is never reset, so after this point the results are incomplete and the caller
      // must check longest() before using them.
      if (longest_ > (1 << 20)) return v;  // beyond what is compared
    }
    return v;
  }

  std::vector<ProcessedSecret>& list_;
  Store& store_;
  std::map<std::string, ProcessedSecret*> key_map_;
  std::map<std::string, std::map<std::string, ProcessedSecret>> location_;
  size_t longest_ = 0;
};

TEST(SecretExpanderTest, GivesWhatPlainExpansionGives) {
  // The fixed seed lets a failing round be run again with the same draws.
  std::mt19937 rng(20261231);
  const std::vector<std::string> local = {"A", "B", "C", "D", "E", "F"};
  const std::vector<std::string> absolute = {"dev.A", "dev.app.P", "prod.Q", "prod.R", "x.NONE"};
  auto random_value = [&](int refs) {
    std::string v;
    for (int i = 0; i < refs; ++i) {
      // Of ten picks, six give a local reference, three an absolute one and one a plain dash. Some
      // names match nothing, which covers unknown and missing secrets.
      int pick = static_cast<int>(rng() % 10);
      if (pick < 6) {
        v += "${" + local[rng() % local.size()] + "}";
      } else if (pick < 9) {
        v += "${" + absolute[rng() % absolute.size()] + "}";
      } else {
        v += "-";
      }
    }
    return v;
  };
  int compared = 0;
  for (int round = 0; round < 400; ++round) {
    Store store;
    store.secrets = {Make("A", random_value(2), "dev", "/"),
                     Make("P", random_value(2), "dev", "/app"),
                     Make("Q", random_value(2), "prod", "/"), Make("R", "r", "prod", "/")};
    std::vector<ProcessedSecret> list;
    const int n = 2 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
      // Keys are drawn with repetition, so lists with duplicate keys occur as well.
      list.push_back(Make(local[rng() % local.size()], random_value(1 + rng() % 3)));
    }
    // Copied before either expander runs, since both rewrite their list in place.
    std::vector<ProcessedSecret> plain = list;
    Store plain_store = store;
    PlainExpander plain_expander(plain, plain_store);
    plain_expander.Expand();
    // Some draws expand to megabytes on the way; those are the limits' business.
    if (plain_expander.longest() > (1 << 20)) continue;

    SecretExpander expander(Pointers(list), nullptr, store.Fetch());
    auto status = expander.Expand();
    ASSERT_TRUE(status.has_value()) << round << " " << status.error().Text();
    for (size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(list[i].Value, plain[i].Value) << "round " << round << " secret " << i;
    }
    ++compared;
  }
  // Skipped rounds do not count, so this keeps the test from passing with too few real
  // comparisons.
  EXPECT_GT(compared, 300);
}

}  // namespace
}  // namespace kolvarine::secret
