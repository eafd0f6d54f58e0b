/*
 * Implements the two basic error kinds, plain text and context plus cause, and the identity search
 * along the cause chain. Wrap puts a new node in front of the cause, so existing nodes stay
 * unchanged.
 */
#include "internal/libs/errutil/err.h"

namespace kolvarine::errutil {
namespace {

class PlainError final : public ErrorBase {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError final : public ErrorBase {
 public:
  WrappedError(std::string context, Err cause)
      : context_(std::move(context)), cause_(std::move(cause)) {}
  std::string Text() const override { return context_ + ": " + cause_.Text(); }
  const Err* Cause() const override { return &cause_; }

 private:
  std::string context_;
  Err cause_;
};

}  // namespace

Err::Err(std::string text) : impl_(std::make_shared<PlainError>(std::move(text))) {}

bool Err::Is(const Err& target) const {
  for (const Err* e = this; e != nullptr; e = e->Cause()) {
    // Compares the shared object, not the text, so two separate errors with equal texts do not
    // match.
    if (e->impl_ == target.impl_) return true;
  }
  return false;
}

Err Wrap(Err cause, std::string_view context) {
  return Err(std::make_shared<WrappedError>(std::string(context), std::move(cause)));
}

}  // namespace kolvarine::errutil
