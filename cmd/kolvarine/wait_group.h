#ifndef KOLVARINE_CMD_KOLVARINE_WAIT_GROUP_H_
#define KOLVARINE_CMD_KOLVARINE_WAIT_GROUP_H_

// The threads that the run waits for before it closes anything (the queue worker
// and the HTTP supervisor). Each is a plain function run on a thread of its own.

#include <functional>
#include <thread>
#include <vector>

namespace kolvarine::main {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;
  ~WaitGroup() { Wait(); }

  void Go(std::function<void()> fn) { threads_.emplace_back(std::move(fn)); }

  // Returns once every function started with Go has returned.
  void Wait() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace kolvarine::main

#endif  // KOLVARINE_CMD_KOLVARINE_WAIT_GROUP_H_
