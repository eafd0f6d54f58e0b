/*
 * Builds the application error's full text through its causes and copies the error into an Err.
 */
#include "internal/libs/errutil/error.h"

#include <memory>

namespace kolvarine::errutil {

std::string Error::Text() const {
  if (!cause_) return message_;
  return message_ + ": " + cause_->Text();
}

Err Error::ToErr() const { return Err(std::make_shared<const Error>(*this)); }

}  // namespace kolvarine::errutil
