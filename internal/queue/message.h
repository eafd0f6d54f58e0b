#ifndef KOLVARINE_INTERNAL_QUEUE_MESSAGE_H_
#define KOLVARINE_INTERNAL_QUEUE_MESSAGE_H_

// A task as it is kept in Redis: one JSON object carrying the payload text and
// the delivery state. Zero and empty fields are left out.
//
//   {"id":"<uuid>","type":"audit:log","payload":"{...}","queue":"default",
//    "maxRetry":3,"retried":1,"timeoutMs":1800000,"deadlineMs":0,
//    "uniqueKey":"...","retentionMs":0,"lastError":"...","lastFailedAtMs":...}

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/libs/errutil/err.h"

namespace kolvarine::queue {

struct TaskMessage {
  std::string id{};
  std::string type{};
  std::string payload{};  // the payload's JSON text, as the producer wrote it
  std::string queue{};
  int maxRetry = 0;
  int retried = 0;          // failed attempts so far
  int64_t timeoutMs = 0;    // per attempt; 0: none
  int64_t deadlineMs = 0;   // Unix ms; 0: none
  std::string uniqueKey{};  // the lock to release when the task is done
  int64_t retentionMs = 0;  // how long a completed task is kept
  std::string lastError{};
  int64_t lastFailedAtMs = 0;
};

std::string EncodeMessage(const TaskMessage& message);
// Fails with "invalid task message: <reason>".
errutil::Result<TaskMessage> DecodeMessage(std::string_view text);

}  // namespace kolvarine::queue

#endif  // KOLVARINE_INTERNAL_QUEUE_MESSAGE_H_
