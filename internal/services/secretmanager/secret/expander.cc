/*
 * Replaces "${...}" references inside secret values in place, in rounds. Expand alternates Pass,
 * which substitutes what it can resolve and gathers the absolute references it cannot, with the
 * caller's fetch, whose readable secrets become nodes for the next round. ClearUnanswered finally
 * blanks absolute references that were denied or not returned. References, secrets and cache keys
 * are kept as integer ids into shared tables. Nearly every step is charged against the limits; the
 * first one crossed stops all further work and makes Expand fail.
 */
#include "internal/services/secretmanager/secret/expander.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/libs/errutil/error.h"

namespace kolvarine::secret {
namespace {

// Each expansion step costs this much beside the text it touches, so that even
// tiny values cannot make an unbounded number of steps.
constexpr size_t kStepCost = 64;

bool InRefClass(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// The next reference "${[a-zA-Z0-9-_.]+}" at or after `pos`: its start and length,
// or npos.
std::pair<size_t, size_t> NextMatch(std::string_view text, size_t pos) {
  // A "${" that does not lead to a full reference is stepped over by one character, so a real one
  // behind it is still found. In "${a ${b}" the scan stops at the space, resumes at 1 and returns
  // start 4 and length 4. "${}" never matches, since at least one character is needed.
  while (true) {
    size_t start = text.find("${", pos);
    if (start == std::string_view::npos) return {start, 0};
    size_t end = start + 2;
    while (end < text.size() && InRefClass(text[end])) ++end;
    if (end > start + 2 && end < text.size() && text[end] == '}') return {start, end + 1 - start};
    pos = start + 1;
  }
}

bool HasMatch(std::string_view text) { return NextMatch(text, 0).first != std::string_view::npos; }

std::string CacheKeyOf(const ProcessedSecret& s) {
  return s.Environment + ":" + s.SecretPath + ":" + s.Secret.Key;
}

}  // namespace

// One distinct reference text.
struct SecretExpander::Ref {
  std::string text;  // "${...}"
  bool local = false;
  AbsoluteSecretRef absolute;  // for a local one only Key is set
  std::string location;        // "env:/path" (absolute only)
  std::string cache_key;       // (absolute only)
};

// One secret, from the caller's list or fetched. Its group is shared by all nodes with the same
// cache key.
struct SecretExpander::Node {
  ProcessedSecret* secret = nullptr;
  int group = 0;
  // The references of the value; invalid once the value is rewritten.
  bool refs_valid = false;
  std::vector<int> refs;
};

// The expanded text of one value. The unresolved references travel up with it, so that the secret
// being expanded learns of those met deep inside the others.
struct SecretExpander::Expansion {
  std::string text;
  std::vector<int> unresolved;  // absolute references left as text, each once
};

SecretExpander::SecretExpander(std::vector<ProcessedSecret*> secrets, ReadableTest readable,
                               AbsoluteFetch fetch, ExpansionLimits limits)
    : list_(std::move(secrets)),
      readable_(std::move(readable)),
      fetch_(std::move(fetch)),
      limits_(limits),
      done_(list_.size(), false),
      empty_(std::make_shared<Expansion>()) {
  // Nodes are added in list order before any other, so node i is list_[i]; Pass depends on this.
  // When a key occurs twice, the first secret is the one that references find, and the later one
  // is expanded but never referred to.
  for (ProcessedSecret* s : list_) {
    const bool first = !key_map_.contains(s->Secret.Key);
    const int node = AddNode(s, first);
    if (first) key_map_.emplace(s->Secret.Key, node);
  }
}

SecretExpander::~SecretExpander() = default;

int SecretExpander::GroupOf(const ProcessedSecret& s) {
  // The new id is the current number of groups, so the three tables below must grow together, by
  // one entry for each new group.
  auto [it, fresh] = group_ids_.try_emplace(CacheKeyOf(s), static_cast<int>(group_nodes_.size()));
  if (fresh) {
    group_nodes_.emplace_back();
    cycle_epoch_.push_back(0);
    cyclic_.push_back(false);
  }
  return it->second;
}

int SecretExpander::AddNode(ProcessedSecret* s, bool referable) {
  const int id = static_cast<int>(nodes_.size());
  Node& node = nodes_.emplace_back();
  node.secret = s;
  node.group = GroupOf(*s);
  // Only nodes that a reference can reach count as part of the group when cycles are searched.
  if (referable) group_nodes_[node.group].push_back(id);
  return id;
}

// Gives equal reference texts one id and parses each text once. "${KEY}" is local.
// "${dev.app.db.KEY}" becomes environment "dev", path "/app/db" and key "KEY"; "${dev.KEY}" has no
// middle parts and gets the path "/".
int SecretExpander::Intern(std::string_view match) {
  auto [it, fresh] = ref_ids_.try_emplace(std::string(match), static_cast<int>(refs_.size()));
  if (!fresh) return it->second;
  Ref& ref = refs_.emplace_back();
  ref.text = std::string(match);
  std::string_view inner = match.substr(2, match.size() - 3);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = inner.find('.', start);
    parts.push_back(inner.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() == 1) {
    ref.local = true;
    ref.absolute.Key = std::string(parts[0]);
    return it->second;
  }
  ref.absolute.Env = std::string(parts.front());
  ref.absolute.Key = std::string(parts.back());
  std::string path;
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    path += '/';
    path += parts[i];
  }
  if (path.empty()) path.push_back('/');
  ref.absolute.Path = std::move(path);
  ref.location = ref.absolute.Env + ":" + ref.absolute.Path;
  ref.cache_key = ref.absolute.CacheKey();
  return it->second;
}

// Lists the references from left to right without overlap. Repeats are kept, so "${A}${A}" gives
// the same id twice, and unseen texts are added to refs_.
std::vector<int> SecretExpander::Matches(std::string_view text) {
  std::vector<int> out;
  for (size_t pos = 0;;) {
    auto [start, len] = NextMatch(text, pos);
    if (start == std::string_view::npos) return out;
    out.push_back(Intern(text.substr(start, len)));
    pos = start + len;
  }
}

const std::vector<int>& SecretExpander::NodeRefs(int id) {
  Node& node = nodes_[id];
  if (!node.refs_valid) {
    // The scan is reused until Pass rewrites the value and clears refs_valid; a rewrite that left
    // the flag set would make the cycle search follow old references.
    node.refs = Matches(node.secret->Value);
    Charge(node.secret->Value.size());
    node.refs_valid = true;
  }
  return node.refs;
}

// Finds the node behind a reference, or -1. Local ones are looked up by key alone, absolute ones
// among the secrets that Expand has fetched.
int SecretExpander::Resolve(int ref_id) const {
  const Ref& ref = refs_[ref_id];
  if (ref.local) {
    auto it = key_map_.find(ref.absolute.Key);
    return it == key_map_.end() ? -1 : it->second;
  }
  auto at = location_map_.find(ref.location);
  if (at == location_map_.end()) return -1;
  auto it = at->second.find(ref.absolute.Key);
  return it == at->second.end() ? -1 : it->second;
}

// visiting_ holds one group for each ExpandNode call still open, so it is no longer than the
// nesting depth and a linear search is enough.
bool SecretExpander::Visiting(int group) const {
  return std::find(visiting_.begin(), visiting_.end(), group) != visiting_.end();
}

// Once any limit has been crossed the answer stays false, whichever limit it was, so callers can
// use it as a signal to stop.
bool SecretExpander::Charge(size_t bytes) {
  work_ += bytes;
  if (work_ > limits_.max_work_bytes) over_work_ = over_limit_ = true;
  return !over_limit_;
}

// The result is built apart and assigned at the end, so crossing a limit leaves `value` unchanged.
// The search goes on in the old text, which means inserted text is not searched again: replacing
// "${X}" by "1" in "a${X}b${X}" gives "a1b1", and a replacement containing "${X}" cannot loop.
void SecretExpander::ReplaceAll(std::string& value, std::string_view from, std::string_view to) {
  size_t at = value.find(from);
  Charge(value.size());
  if (at == std::string::npos) return;
  std::string out;
  size_t last = 0;
  for (; at != std::string::npos; at = value.find(from, last)) {
    out.append(value, last, at - last);
    out.append(to);
    last = at + from.size();
    if (!Charge(to.size())) return;
    if (out.size() > limits_.max_value_bytes) {
      over_value_ = over_limit_ = true;
      return;
    }
  }
  out.append(value, last, std::string::npos);
  if (out.size() > limits_.max_value_bytes) {
    over_value_ = over_limit_ = true;
    return;
  }
  value = std::move(out);
}

// A group that the latest MarkCycles did not reach counts as cyclic. That costs a repeated
// expansion at worst, whereas the opposite guess could reuse a wrong one.
bool SecretExpander::Cyclic(int group) const {
  return cycle_epoch_[group] != epoch_ || cyclic_[group];
}

// Tarjan's strongly connected components over the groups reachable from `start`,
// iteratively. Groups stand for cache keys: the visiting set compares those, so
// two secrets of one cache key count as one vertex with the edges of both.
void SecretExpander::MarkCycles(const std::vector<int>& start) {
  // Raising the epoch makes all earlier marks stale at once, without a walk over the tables.
  ++epoch_;
  struct Frame {
    int group;
    std::vector<int> targets;
    size_t next = 0;
  };
  std::unordered_map<int, std::pair<int, int>> order;  // group -> (index, low)
  std::vector<int> stack;
  std::unordered_set<int> on_stack;
  int counter = 0;
  auto edges = [&](int group) {
    std::vector<int> targets;
    for (int node : group_nodes_[group]) {
      for (int ref : NodeRefs(node)) {
        int target = Resolve(ref);
        if (target >= 0) targets.push_back(nodes_[target].group);
      }
    }
    Charge(kStepCost + targets.size() * sizeof(int));
    return targets;
  };
  auto open = [&](std::vector<Frame>& frames, int group) {
    order[group] = {counter, counter};
    ++counter;
    stack.push_back(group);
    on_stack.insert(group);
    cycle_epoch_[group] = epoch_;
    cyclic_[group] = false;
    frames.push_back(Frame{group, edges(group)});
  };
  for (int ref : start) {
    int node = Resolve(ref);
    if (node < 0 || order.contains(nodes_[node].group)) continue;
    std::vector<Frame> frames;
    open(frames, nodes_[node].group);
    // Stopping at a limit leaves the marks incomplete, which does no harm because Pass then
    // discards the expansion.
    while (!frames.empty() && !over_limit_) {
      Frame& f = frames.back();
      if (f.next < f.targets.size()) {
        int target = f.targets[f.next++];
        // A group that refers to itself forms a component of one, which the size test below would
        // not see as a cycle.
        if (target == f.group) cyclic_[f.group] = true;
        auto seen = order.find(target);
        if (seen == order.end()) {
          open(frames, target);
        } else if (on_stack.contains(target)) {
          // For A -> B -> A, A gets index 0 and B index 1. B's edge back to A lowers B's low to 0,
          // so B is no root; A is, and the two on the stack are both marked cyclic.
          order[f.group].second = std::min(order[f.group].second, seen->second.first);
        }
        continue;
      }
      const int group = f.group;
      const auto [index, low] = order[group];
      frames.pop_back();
      if (!frames.empty()) {
        int& parent_low = order[frames.back().group].second;
        parent_low = std::min(parent_low, low);
      }
      if (low != index) continue;
      // `group` roots a component: everything above it on the stack.
      auto first = std::find(stack.begin(), stack.end(), group);
      const bool cycle = stack.end() - first > 1;
      for (auto it = first; it != stack.end(); ++it) {
        on_stack.erase(*it);
        if (cycle) cyclic_[*it] = true;
      }
      stack.erase(first, stack.end());
    }
  }
}

SecretExpander::ExpansionPtr SecretExpander::ExpandNode(int node, int depth) {
  const int group = nodes_[node].group;
  // A secret on no cycle expands the same whatever path led to it: no secret of
  // that path is reachable from it, so none is ever found being visited.
  const bool reusable = !Cyclic(group);
  // Depth is part of the key because the depth limit can cut the same secret short at one level
  // and not at another. Node 3 at depth 2 gives 3 * 256 + 2 = 770; depths must stay below 256 to
  // keep keys apart.
  const uint64_t key = (static_cast<uint64_t>(node) << 8) | static_cast<uint64_t>(depth);
  if (reusable) {
    auto it = memo_.find(key);
    if (it != memo_.end()) return it->second;
  }
  visiting_.push_back(group);
  auto expansion = std::make_shared<Expansion>(ExpandText(nodes_[node].secret->Value, depth));
  visiting_.pop_back();
  // A text cut short by a limit is never stored, and a full memo only means that later uses expand
  // again.
  if (reusable && !over_limit_ && memo_bytes_ + expansion->text.size() <= limits_.max_memo_bytes) {
    memo_bytes_ += expansion->text.size();
    memo_.emplace(key, expansion);
  }
  return expansion;
}

SecretExpander::Expansion SecretExpander::ExpandText(std::string value, int depth) {
  Expansion out;
  // Past the depth limit the text comes back with its references unexpanded, which is not an
  // error.
  if (depth > kMaxDepth || !Charge(kStepCost + value.size())) {
    out.text = std::move(value);
    return out;
  }
  // The list is taken from the value before any replacement, so the loop has a fixed length even
  // if inserted text brings references with it.
  const std::vector<int> matches = Matches(value);
  // The replacement of each reference text already met in this value.
  std::unordered_map<int, std::optional<ExpansionPtr>> done;
  auto keep_unresolved = [&](const std::vector<int>& refs) {
    for (int ref : refs) {
      if (std::find(out.unresolved.begin(), out.unresolved.end(), ref) == out.unresolved.end()) {
        out.unresolved.push_back(ref);
      }
    }
  };
  for (int ref_id : matches) {
    if (over_limit_) break;
    auto seen = done.find(ref_id);
    if (seen == done.end()) {
      std::optional<ExpansionPtr> replacement;  // none: left as text
      const int node = Resolve(ref_id);
      if (node < 0) {
        // An unknown local reference becomes empty; an absolute one waits for
        // the fetch.
        if (refs_[ref_id].local) {
          replacement = empty_;
        } else {
          keep_unresolved({ref_id});
        }
      } else if (Visiting(nodes_[node].group)) {
        // The secret is already being expanded further up, so the reference becomes empty and the
        // cycle ends here.
        replacement = empty_;
      } else {
        replacement = ExpandNode(node, depth + 1);
        keep_unresolved((*replacement)->unresolved);
      }
      seen = done.emplace(ref_id, std::move(replacement)).first;
    }
    // Every occurrence of the reference text is replaced, in the value as it
    // stands after the replacements before it.
    if (seen->second) ReplaceAll(value, refs_[ref_id].text, (*seen->second)->text);
  }
  out.text = std::move(value);
  return out;
}

// Expands each unfinished, visible secret of the list once and appends the absolute references
// still waiting for a fetch.
void SecretExpander::Pass(std::vector<int>& unresolved) {
  std::unordered_set<std::string> gathered;
  for (size_t i = 0; i < list_.size() && !over_limit_; ++i) {
    ProcessedSecret& s = *list_[i];
    if (done_[i] || s.ValueHidden) continue;
    const std::vector<int>& refs = NodeRefs(static_cast<int>(i));
    if (refs.empty()) {
      done_[i] = true;
      continue;
    }
    // Expansions from the previous secret cannot be kept: its value may have been rewritten since,
    // and the cycle marks are made afresh for each starting secret.
    memo_.clear();
    memo_bytes_ = 0;
    visiting_.clear();
    MarkCycles(refs);
    Expansion expanded = ExpandText(s.Value, 0);
    // Leaving before the assignment keeps the half-expanded text out of the secret.
    if (over_limit_) break;
    if (expanded.text != s.Value) {
      s.Value = std::move(expanded.text);
      nodes_[i].refs_valid = false;
    }
    if (expanded.unresolved.empty() && !HasMatch(s.Value)) done_[i] = true;
    for (int ref : expanded.unresolved) {
      // Duplicates are dropped by cache key rather than by text, since two spellings can name one
      // secret: "${dev.KEY}" and "${dev..KEY}" both give the path "/".
      if (gathered.insert(refs_[ref].cache_key).second) unresolved.push_back(ref);
    }
  }
  memo_.clear();
  memo_bytes_ = 0;
}

// Blanks the absolute references that will get no answer, first the denied ones, then those
// requested but not found. Hidden values are left alone.
void SecretExpander::ClearUnanswered() {
  auto clear = [&](const std::function<bool(const Ref&)>& unanswered) {
    for (size_t i = 0; i < list_.size() && !over_limit_; ++i) {
      ProcessedSecret& s = *list_[i];
      if (s.ValueHidden) continue;
      for (int ref_id : Matches(s.Value)) {
        const Ref& ref = refs_[ref_id];
        if (!ref.local && unanswered(ref)) ReplaceAll(s.Value, ref.text, "");
      }
    }
  };
  clear([&](const Ref& ref) { return denied_.contains(ref.cache_key); });
  clear([&](const Ref& ref) {
    if (!requested_.contains(ref.cache_key) || denied_.contains(ref.cache_key)) return false;
    auto at = location_map_.find(ref.location);
    return at == location_map_.end() || !at->second.contains(ref.absolute.Key);
  });
}

// Runs rounds until nothing is left to ask for. Each further round needs a cache key not requested
// before, so secrets that keep referring to missing ones cannot keep the loop going.
errutil::Status SecretExpander::Expand() {
  while (!over_limit_) {
    std::vector<int> unresolved;
    Pass(unresolved);
    if (over_limit_ || unresolved.empty()) break;
    std::vector<AbsoluteSecretRef> wanted;
    for (int ref : unresolved) {
      // Keys are recorded even when there is no fetch function, so that ClearUnanswered still
      // blanks their references.
      if (requested_.insert(refs_[ref].cache_key).second) wanted.push_back(refs_[ref].absolute);
    }
    if (wanted.empty() || !fetch_) break;
    for (ProcessedSecret& s : fetch_(wanted)) {
      if (readable_ && !readable_(s.Environment, s.SecretPath, s.Secret.Key, s.TagSlugs())) {
        // A denied secret never becomes a node, so its value cannot enter another one; the key is
        // kept for ClearUnanswered.
        denied_.insert(CacheKeyOf(s));
        continue;
      }
      auto& at = location_map_[s.Environment + ":" + s.SecretPath];
      // If the fetch returns a secret twice, the first copy stays, as with duplicate keys in the
      // list.
      if (at.contains(s.Secret.Key)) continue;
      ProcessedSecret& kept = fetched_.emplace_back(std::move(s));
      at.emplace(kept.Secret.Key, AddNode(&kept, /*referable=*/true));
    }
    for (size_t i = 0; i < list_.size(); ++i) {
      if (HasMatch(list_[i]->Value)) done_[i] = false;
    }
  }
  if (!over_limit_) ClearUnanswered();
  // When both limits were crossed, the value size is the one reported. Values rewritten before the
  // stop are not restored.
  if (over_value_) {
    return errutil::Fail(errutil::BadRequest("Secret references expand a value beyond {} bytes",
                                             limits_.max_value_bytes));
  }
  if (over_work_)
    return errutil::Fail(errutil::BadRequest("Secret references take too much work to expand"));
  return {};
}

}  // namespace kolvarine::secret
