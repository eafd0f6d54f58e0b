// Argument converters and result builders shared by every method. A converter
// fills its out place and returns true, or throws a TypeError and returns false
// (the method then returns at once). Arguments are named by 0-based position.
#ifndef KOLVARINE_PKCS11_ADDON_CONVERT_H_
#define KOLVARINE_PKCS11_ADDON_CONVERT_H_

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkcs11/pkcs11.h"

namespace kolvarine::pkcs11addon {

// The most arguments any method takes (C_UnwrapKeyCallback has six).
inline constexpr size_t kMaxArgs = 8;

// A method's receiver and arguments as the runtime handed them over.
struct Args {
  napi_env env = nullptr;
  napi_value self = nullptr;
  napi_value argv[kMaxArgs] = {};
  size_t argc = 0;  // the real count, which may exceed kMaxArgs
};

Args FetchArgs(napi_env env, napi_callback_info info);

// Throws a TypeError with a printf-formatted message.
void ThrowTypeError(napi_env env, const char* format, ...) __attribute__((format(printf, 2, 3)));

napi_valuetype TypeOf(napi_env env, napi_value value);
bool IsBuffer(napi_env env, napi_value value);

// Exactly `expected` arguments, else the count TypeError.
bool get_args(const Args& args, size_t expected);
bool get_args_ulong(const Args& args, size_t index, CK_ULONG& out);
bool get_args_mechanism_type(const Args& args, size_t index, CK_MECHANISM_TYPE& out);
bool get_args_buffer(const Args& args, size_t index, uint8_t*& data, size_t& length);
// A Buffer argument with its JavaScript value, which asynchronous work holds on to.
struct BufferArg {
  napi_value value = nullptr;
  CK_BYTE_PTR data = nullptr;
  size_t length = 0;
};
bool get_args_buffer(const Args& args, size_t index, BufferArg& out);
bool get_args_handle(const Args& args, size_t index, CK_ULONG& out);
bool get_args_slot_id(const Args& args, size_t index, CK_SLOT_ID& out);
bool get_args_session_handle(const Args& args, size_t index, CK_SESSION_HANDLE& out);
// Without a buffer: the UTF-8 length (no terminator). With one: the text with a
// closing NUL, at most size-1 bytes, and the length copied.
bool get_args_string(const Args& args, size_t index, char* buffer, size_t size, size_t& length);
bool get_args_bool(const Args& args, size_t index, bool& out);
bool get_args_function(const Args& args, size_t index, napi_value& out);

// Text that is wiped from memory when it goes (PINs, labels, parameters).
class SecureText {
 public:
  SecureText() = default;
  SecureText(const SecureText&) = delete;
  SecureText& operator=(const SecureText&) = delete;
  ~SecureText();
  void Resize(size_t length);  // length bytes plus a closing NUL, zeroed
  char* data() { return bytes_.get(); }
  CK_UTF8CHAR_PTR utf8() { return reinterpret_cast<CK_UTF8CHAR_PTR>(bytes_.get()); }
  size_t size() const { return length_; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t length_ = 0;
};

// The two-step string read: the length first, then the whole text.
bool ReadString(const Args& args, size_t index, SecureText& out);

// The native form of an attribute template: entries made by count, each value
// buffer owned here and wiped when released.
class AttributesWrapper {
 public:
  explicit AttributesWrapper(size_t count);
  AttributesWrapper(const AttributesWrapper&) = delete;
  AttributesWrapper& operator=(const AttributesWrapper&) = delete;
  AttributesWrapper(AttributesWrapper&&) = default;
  AttributesWrapper& operator=(AttributesWrapper&&) = default;
  ~AttributesWrapper();

  // Gives entry `index` a fresh zeroed value buffer of `size` bytes (none for 0)
  // and sets its length to `size`; an earlier buffer of the entry goes.
  void allocValue(size_t index, size_t size);
  // Gives each entry a buffer of the length the module reported; an entry
  // reported as unavailable gets none and keeps its length.
  void allocAllValues();
  // The size of the buffer entry `index` owns, for clamping what a module says.
  size_t Capacity(size_t index) const { return capacity_[index]; }

  CK_ATTRIBUTE_PTR data() { return attrs_.empty() ? nullptr : attrs_.data(); }
  CK_ULONG size() const { return attrs_.size(); }
  CK_ATTRIBUTE& operator[](size_t index) { return attrs_[index]; }

 private:
  void Release(size_t index);
  std::vector<CK_ATTRIBUTE> attrs_;
  std::vector<std::unique_ptr<uint8_t[]>> values_;
  std::vector<size_t> capacity_;
};

// Without a wrapper: the Array's length in `count`. With one: its entries filled.
bool get_args_attributes(const Args& args, size_t index, AttributesWrapper* wrapper, size_t& count);
// Both steps at once: count, make the wrapper, fill it.
bool ReadTemplate(const Args& args, size_t index, std::unique_ptr<AttributesWrapper>& out);

napi_value create_version(napi_env env, const CK_VERSION& version);
napi_value create_date_utc_property(napi_env env, const CK_CHAR utc_time[16]);

// Result values.
napi_value NewHandle(napi_env env, CK_ULONG handle);
napi_value NewUint32(napi_env env, CK_ULONG value);  // the low 32 bits
napi_value NewBigUint64(napi_env env, CK_ULONG value);
napi_value NewText(napi_env env, const void* data, size_t length);  // UTF-8
napi_value NewBufferCopy(napi_env env, const void* data, size_t length);
napi_value Undefined(napi_env env);
napi_value Null(napi_env env);
napi_value True(napi_env env);
// The bytes a module reports written into `output`, never more than it holds.
napi_value NewWritten(napi_env env, CK_ULONG written, const BufferArg& output);

// Property helpers for reading Objects; missing means undefined or null.
napi_value GetProperty(napi_env env, napi_value object, const char* name);
bool IsMissing(napi_env env, napi_value value);

}  // namespace kolvarine::pkcs11addon

#endif  // KOLVARINE_PKCS11_ADDON_CONVERT_H_
