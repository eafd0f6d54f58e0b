#ifndef KOLVARINE_INTERNAL_TESTUTIL_EVENTUALLY_H_
#define KOLVARINE_INTERNAL_TESTUTIL_EVENTUALLY_H_

// For tests of work done on other threads (worker pools, background loops).

#include <chrono>
#include <functional>
#include <thread>

namespace kolvarine::testutil {

// Asks `done` every 20 ms until it holds or `timeout` passes; its last answer.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace kolvarine::testutil

#endif  // KOLVARINE_INTERNAL_TESTUTIL_EVENTUALLY_H_
