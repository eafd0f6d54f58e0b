#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_SECRET_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_SECRET_H_

// A password held only as long as needed: wiped on destruction and never
// printable. Reveal() is for the one place that sends it to the server.

#include <string>
#include <string_view>

namespace kolvarine::redis {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view value) : value_(value) {}
  Secret(const Secret& other) : value_(other.value_) {}
  Secret& operator=(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  bool empty() const { return value_.empty(); }
  const std::string& Reveal() const { return value_; }

 private:
  void Wipe();
  std::string value_;
};

// Wipes a string holding secret bytes (an encoded AUTH command, say).
void WipeString(std::string& s);

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_SECRET_H_
