/*
 * Checks that Parse wipes memory and reports errors without leaking the input. A watching resource
 * sits upstream of the wiping one, so it sees the blocks as they come back, after the wipe should
 * have happened. The counts are only complete once the parsed value is gone.
 */
#include "internal/libs/secretjson/secretjson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

namespace kolvarine::secretjson {
namespace {

namespace json = boost::json;

// Hands out blocks from operator new and checks, as each comes back, whether
// it was wiped first.
class WatchingResource final : public json::memory_resource {
 public:
  int returned = 0;
  int returned_dirty = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t) override { return ::operator new(bytes); }
  void do_deallocate(void* p, std::size_t bytes, std::size_t) override {
    const auto* b = static_cast<const unsigned char*>(p);
    ++returned;
    // The bytes are read before the delete below, while the block still belongs to this resource.
    if (std::any_of(b, b + bytes, [](unsigned char c) { return c != 0; })) ++returned_dirty;
    ::operator delete(p);
  }
  bool do_is_equal(const json::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

TEST(SecretJsonTest, EveryBlockOfValueAndParserIsWipedWhenReleased) {
  // Declared outside the inner block so that it outlives the value, whose release must be counted
  // too.
  WatchingResource watch;
  {
    // A long escaped string is built in the parser's scratch space first.
    const std::string secret(3000, 'k');
    const std::string text =
        R"({"secretKey":")" + secret + R"(\u0041","list":[1,"two",{"x":null}]})";
    boost::system::error_code ec;
    size_t read = 0;
    json::value v = Parse(text, ec, &read, &watch);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(read, text.size());
    EXPECT_EQ(v.at("secretKey").as_string(), secret + "A");
    EXPECT_EQ(v.at("list").at(1).as_string(), "two");
  }
  // Without a returned block the next check would pass while proving nothing.
  EXPECT_GT(watch.returned, 0);
  EXPECT_EQ(watch.returned_dirty, 0);
}

TEST(SecretJsonTest, ErrorsNameThePlaceAndNotTheText) {
  struct Case {
    std::string text;
    size_t read;
  } cases[] = {{R"({"secretKey":"abc)", 17}, {R"({"a":1} trailing)", 8}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WatchingResource watch;
    boost::system::error_code ec;
    // A start value that no case expects, so a count left unset fails, even for the empty text,
    // which expects 0.
    size_t read = 99;
    json::value v = Parse(c.text, ec, &read, &watch);
    ASSERT_TRUE(ec);
    EXPECT_TRUE(v.is_null());
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(ec.message().find("abc"), std::string::npos);
    EXPECT_EQ(watch.returned_dirty, 0);
  }
}

}  // namespace
}  // namespace kolvarine::secretjson
