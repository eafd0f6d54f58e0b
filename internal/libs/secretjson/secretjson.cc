#include "internal/libs/secretjson/secretjson.h"

#include <openssl/crypto.h>

#include <new>

#include <boost/json/parser.hpp>

namespace kolvarine::secretjson {

// Boost.JSON may give back a block with another alignment than it asked for
// (within the default one), so only over-aligned blocks take the aligned forms.
void* WipingResource::do_allocate(std::size_t bytes, std::size_t align) {
  if (upstream_ != nullptr) return upstream_->allocate(bytes, align);
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
    return ::operator new(bytes, std::align_val_t(align));
  return ::operator new(bytes);
}

void WipingResource::do_deallocate(void* p, std::size_t bytes, std::size_t align) {
  OPENSSL_cleanse(p, bytes);
  if (upstream_ != nullptr) return upstream_->deallocate(p, bytes, align);
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
    return ::operator delete(p, std::align_val_t(align));
  ::operator delete(p);
}

boost::json::value Parse(std::string_view text, boost::system::error_code& ec, std::size_t* read,
                         boost::json::memory_resource* upstream) {
  // One resource for the parser's scratch space and the value; the value keeps
  // it alive for as long as it lives.
  boost::json::storage_ptr storage = boost::json::make_shared_resource<WipingResource>(upstream);
  boost::json::parser parser(storage);
  parser.reset(storage);
  const std::size_t n = parser.write(text.data(), text.size(), ec);
  if (read != nullptr) *read = n;
  if (ec) return nullptr;
  return parser.release();
}

}  // namespace kolvarine::secretjson
