#ifndef KOLVARINE_INTERNAL_LIBS_CONTEXT_CONTEXT_H_
#define KOLVARINE_INTERNAL_LIBS_CONTEXT_CONTEXT_H_

// A Context carries, across API boundaries and between threads, a cancellation
// signal, an optional deadline and request-scoped values (request id, caller
// identity). Contexts are immutable and cheap to copy; deriving one never changes
// its parent. Cancelling a parent cancels every context derived from it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>

namespace kolvarine::context {

using Clock = std::chrono::steady_clock;

namespace internal {
struct CancelState;
struct ValueNode {
  std::type_index key;
  const void* value;  // held by `owner`, or by the node itself (owner empty)
  std::shared_ptr<const void> owner;
  std::shared_ptr<const ValueNode> parent;
};
// A node that holds its value itself: one allocation for both.
template <typename T>
struct HeldValueNode final : ValueNode {
  HeldValueNode(std::type_index k, T v, std::shared_ptr<const ValueNode> p)
      : ValueNode{k, nullptr, nullptr, std::move(p)}, held(std::move(v)) {
    value = &held;
  }
  const T held;
};
}  // namespace internal

enum class DoneReason { kNotDone, kCanceled, kDeadlineExceeded };

class Context {
 public:
  // The root of every context tree: never cancelled, no deadline, no values.
  static Context Background();

  // A context whose value for type T is `value` (shadowing any earlier one).
  template <typename T>
  Context WithValue(std::shared_ptr<const T> value) const {
    return WithValueAt<T, T>(std::move(value));
  }

  // The value stored for type T, or nullptr.
  template <typename T>
  std::shared_ptr<const T> Value() const {
    return ValueAt<T, T>();
  }

  // The same under a separate key type. A key type declared where only one file
  // can name it keeps the value private to that file, even when its type T is
  // public: nobody else can store or read a value under that key.
  template <typename Key, typename T>
  Context WithValueAt(std::shared_ptr<const T> value) const {
    Context c = *this;
    const void* raw = value.get();
    c.values_ = std::make_shared<const internal::ValueNode>(
        internal::ValueNode{std::type_index(typeid(Key)), raw, std::move(value), values_});
    return c;
  }
  // The same with `value` held in the context's own memory: one allocation
  // rather than two, for a value made only to be stored.
  template <typename Key, typename T>
  Context WithHeldValueAt(T value) const {
    Context c = *this;
    c.values_ = std::make_shared<const internal::HeldValueNode<T>>(std::type_index(typeid(Key)),
                                                                   std::move(value), values_);
    return c;
  }
  template <typename Key, typename T>
  std::shared_ptr<const T> ValueAt() const {
    for (const auto* n = &values_; *n != nullptr; n = &(*n)->parent) {
      if ((*n)->key != std::type_index(typeid(Key))) continue;
      if ((*n)->owner) return std::static_pointer_cast<const T>((*n)->owner);
      return std::shared_ptr<const T>(*n, static_cast<const T*>((*n)->value));
    }
    return nullptr;
  }
  // The value without taking a share of it: valid while this context (or one
  // derived from it) lives. nullptr when there is none.
  template <typename Key, typename T>
  const T* FindAt() const {
    for (auto* n = values_.get(); n != nullptr; n = n->parent.get()) {
      if (n->key == std::type_index(typeid(Key))) return static_cast<const T*>(n->value);
    }
    return nullptr;
  }

  bool Done() const { return Reason() != DoneReason::kNotDone; }
  DoneReason Reason() const;
  // "context canceled", "context deadline exceeded", or empty while not done.
  std::string ErrText() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done or `timeout` passes; returns Done().
  bool WaitFor(Clock::duration timeout) const;
  // Blocks until the context is done.
  void Wait() const;

 private:
  friend class Canceler;
  friend std::pair<Context, class Canceler> WithCancel(const Context& parent);
  friend std::pair<Context, class Canceler> WithDeadline(const Context& parent,
                                                         Clock::time_point deadline);
  std::shared_ptr<internal::CancelState> cancel_;
  std::shared_ptr<const internal::ValueNode> values_;
};

// Cancels the context it was made with. Copyable; cancelling twice is harmless.
class Canceler {
 public:
  Canceler() = default;
  void operator()() const;

 private:
  friend std::pair<Context, Canceler> WithCancel(const Context& parent);
  friend std::pair<Context, Canceler> WithDeadline(const Context& parent,
                                                   Clock::time_point deadline);
  explicit Canceler(std::shared_ptr<internal::CancelState> s) : state_(std::move(s)) {}
  std::shared_ptr<internal::CancelState> state_;
};

std::pair<Context, Canceler> WithCancel(const Context& parent);
// A context that is done at `deadline` (or earlier, when its parent's is earlier).
std::pair<Context, Canceler> WithDeadline(const Context& parent, Clock::time_point deadline);
inline std::pair<Context, Canceler> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

}  // namespace kolvarine::context

#endif  // KOLVARINE_INTERNAL_LIBS_CONTEXT_CONTEXT_H_
