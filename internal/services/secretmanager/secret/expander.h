#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_EXPANDER_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_EXPANDER_H_

// SecretExpander rewrites the shown values of a list of decrypted secrets in place,
// replacing every secret reference by the referenced value, itself expanded:
//
//   ${KEY}            a secret of the same list (the first of that key wins)
//   ${env.KEY}        KEY in the root folder of environment env
//   ${env.a.b.KEY}    KEY in the folder /a/b of environment env
//
// References nest ten levels deep; deeper ones stay as text. Absolute references
// that the list cannot answer are fetched through the caller's function, each
// fetched secret first offered to the caller's readability test; refused ones are
// reported by DeniedRefs. Unknown references, cycles and refused references become
// the empty text. Hidden values are neither expanded nor rewritten.
//
// Bounded for hostile values. The expansion of a secret at a nesting depth is
// computed once per value and reused wherever it gives the same result: for every
// secret that is not on a reference cycle (cycles make a result depend on the
// path that led there). So values whose references fan out over ten levels cost
// time linear in the distinct (secret, depth) pairs, not in the paths. Whatever
// the data, one Expand scans and writes at most `max_work_bytes` of text and
// builds no value longer than `max_value_bytes` (ExpansionLimits); past either it
// stops with the 400 "BadRequest" "Secret references take too much work to
// expand" or "Secret references expand a value beyond N bytes".
//
// One expander serves one expansion and is used by one thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/libs/errutil/err.h"
#include "internal/services/secretmanager/secret/processed.h"

namespace kolvarine::secret {

// Whether the caller may read the value of a fetched secret: its environment
// slug, folder path, key and tag slugs.
using ReadableTest =
    std::function<bool(std::string_view env, std::string_view path, std::string_view key,
                       const std::vector<std::string>& tag_slugs)>;
// The secrets at the locations of `refs` (FetchAbsoluteSecrets).
using AbsoluteFetch =
    std::function<std::vector<ProcessedSecret>(const std::vector<AbsoluteSecretRef>& refs)>;

struct ExpansionLimits {
  // Text scanned and written by one Expand, all values together (a bound on its
  // time: about a second).
  size_t max_work_bytes = size_t{1} << 30;
  // The longest value an expansion may produce, at any depth (a bound on memory).
  size_t max_value_bytes = size_t{16} << 20;
  // Reused expansions kept at once; past it, results are no longer kept.
  size_t max_memo_bytes = size_t{64} << 20;
};

class SecretExpander {
 public:
  // References nest this deep; a value at a greater depth stays as it is.
  static constexpr int kMaxDepth = 10;

  // `secrets` are changed in place and must outlive the expander. `readable` and
  // `fetch` may be empty: then nothing is refused, or nothing fetched.
  SecretExpander(std::vector<ProcessedSecret*> secrets, ReadableTest readable, AbsoluteFetch fetch,
                 ExpansionLimits limits = {});
  ~SecretExpander();
  SecretExpander(const SecretExpander&) = delete;
  SecretExpander& operator=(const SecretExpander&) = delete;

  // Rewrites the values. Fails only past the work limit (the values are then left
  // part-way).
  errutil::Status Expand();

  bool HasDeniedRefs() const { return !denied_.empty(); }
  // The cache keys ("env:/path:KEY") of the fetched secrets the test refused.
  std::vector<std::string> DeniedRefs() const {
    return std::vector<std::string>(denied_.begin(), denied_.end());
  }

 private:
  struct Ref;
  struct Node;
  struct Expansion;
  using ExpansionPtr = std::shared_ptr<const Expansion>;

  int Intern(std::string_view match);
  // The references of `text`, left to right (repeats included).
  std::vector<int> Matches(std::string_view text);
  const std::vector<int>& NodeRefs(int node);
  // The node a reference names now, or -1.
  int Resolve(int ref) const;
  int GroupOf(const ProcessedSecret& s);
  int AddNode(ProcessedSecret* s, bool referable);
  bool Visiting(int group) const;

  bool Charge(size_t bytes);
  void ReplaceAll(std::string& value, std::string_view from, std::string_view to);
  // Marks the groups on reference cycles among those reachable from `refs`.
  void MarkCycles(const std::vector<int>& refs);
  bool Cyclic(int group) const;

  ExpansionPtr ExpandNode(int node, int depth);
  Expansion ExpandText(std::string value, int depth);
  // One pass over the list; gathers the unresolved absolute references.
  void Pass(std::vector<int>& unresolved);
  void ClearUnanswered();

  std::vector<ProcessedSecret*> list_;
  ReadableTest readable_;
  AbsoluteFetch fetch_;
  ExpansionLimits limits_;

  std::vector<Ref> refs_;
  std::unordered_map<std::string, int> ref_ids_;
  std::vector<Node> nodes_;
  std::deque<ProcessedSecret> fetched_;  // stable addresses for the nodes
  // Cache key -> group; the referable nodes of each group.
  std::unordered_map<std::string, int> group_ids_;
  std::vector<std::vector<int>> group_nodes_;
  std::unordered_map<std::string, int> key_map_;  // key -> list node
  // "env:/path" -> key -> fetched node
  std::unordered_map<std::string, std::unordered_map<std::string, int>> location_map_;
  std::vector<bool> done_;
  std::unordered_set<std::string> denied_, requested_;

  // Per top-level value: the cache keys being expanded, reused expansions by
  // (node, depth), and the groups found on cycles (valid while stamped with the
  // current epoch).
  std::vector<int> visiting_;
  std::unordered_map<uint64_t, ExpansionPtr> memo_;
  uint32_t epoch_ = 0;
  std::vector<uint32_t> cycle_epoch_;
  std::vector<bool> cyclic_;

  ExpansionPtr empty_;  // the replacement of an unknown or cyclic reference
  size_t work_ = 0;
  size_t memo_bytes_ = 0;
  bool over_work_ = false, over_value_ = false;
  bool over_limit_ = false;  // either of the two
};

}  // namespace kolvarine::secret

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_EXPANDER_H_
