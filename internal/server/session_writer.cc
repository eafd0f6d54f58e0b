/*
 * The first status to arrive sticks, whether WriteHeader sets it or the first Write implies 200,
 * and Finish empties the buffers under the lock.
 */
#include "internal/server/session_writer.h"

#include "internal/server/session.h"

namespace kolvarine::server {

void SessionWriter::WriteHeader(int status) {
  auto lock = Lock();
  if (!finished_ && status_ == 0) status_ = status;
}

void SessionWriter::Write(std::string_view data) {
  auto lock = Lock();
  if (finished_) return;
  if (status_ == 0) status_ = 200;
  body_.append(data);
}

int SessionWriter::status() const {
  auto lock = Lock();
  return status_;
}

void SessionWriter::Finish() {
  Answer answer;
  {
    auto lock = Lock();
    if (finished_) return;
    finished_ = true;
    answer.status = status_ == 0 ? 200 : status_;
    answer.header = std::move(header_);
    answer.body = std::move(body_);
  }
  // Called with the lock released, so the session never runs under this mutex.
  session_->Deliver(std::move(answer));
}

}  // namespace kolvarine::server
