#ifndef KOLVARINE_INTERNAL_LIBS_SECRETJSON_SECRETJSON_H_
#define KOLVARINE_INTERNAL_LIBS_SECRETJSON_SECRETJSON_H_

// Reading JSON that carries secrets (secret keys, private keys, tokens, data
// keys): every block that the parsed value or the parser itself allocates is
// overwritten with zeros before it is given back, as cipher::SecretBytes does
// for raw bytes. The parser's error texts name what went wrong, never the text.
//
// Any thread; a parsed value is used by one thread at a time.

#include <cstddef>
#include <string_view>

#include <boost/json/memory_resource.hpp>
#include <boost/json/value.hpp>

namespace kolvarine::secretjson {

// A memory resource that wipes each block before handing it back to
// `upstream` (operator new and delete when null).
class WipingResource final : public boost::json::memory_resource {
 public:
  explicit WipingResource(boost::json::memory_resource* upstream = nullptr) : upstream_(upstream) {}

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override;
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override {
    return this == &other;
  }

  boost::json::memory_resource* upstream_;
};

// Parses `text` as one JSON document into wiped storage. On failure `ec` is set
// and the result is null. `read`, when given, receives how many bytes were read
// (up to the error). `upstream` is where the blocks come from (see
// WipingResource); it must outlive the value.
boost::json::value Parse(std::string_view text, boost::system::error_code& ec,
                         std::size_t* read = nullptr,
                         boost::json::memory_resource* upstream = nullptr);

}  // namespace kolvarine::secretjson

#endif  // KOLVARINE_INTERNAL_LIBS_SECRETJSON_SECRETJSON_H_
