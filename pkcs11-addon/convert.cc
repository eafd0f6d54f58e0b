/*
 * Turns the arguments of a JavaScript call into native PKCS#11 values and builds JavaScript values
 * from native results. FetchArgs captures the receiver and arguments once, and the converters then
 * check presence and type before they read a value. A failed converter leaves an exception pending
 * and returns false, so callers have to stop there. Texts and attribute templates are read in two
 * steps, size first and contents second. Copies of text and attribute values live in storage that
 * is wiped before it is freed, while a Buffer argument is passed on as a pointer into the Buffer's
 * own memory.
 */
#include "pkcs11-addon/convert.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "pkcs11-addon/pkcs11.h"
#include "pkcs11-addon/values.h"

namespace kolvarine::pkcs11addon {
namespace {

// Returns true, with the TypeError pending, when there is nothing to read. The second test keeps
// index inside argv, since argc can be above kMaxArgs.
bool Missing(const Args& args, size_t index) {
  if (index < args.argc && index < kMaxArgs) return false;
  ThrowTypeError(args.env, "Argument %lu is required", static_cast<unsigned long>(index));
  return true;
}

void WrongType(const Args& args, size_t index, const char* what) {
  ThrowTypeError(args.env, "Argument %lu has wrong type. Should be %s",
                 static_cast<unsigned long>(index), what);
}

double NumberOf(napi_env env, napi_value value) {
  double d = 0;
  napi_get_value_double(env, value, &d);
  return d;
}

// Copies the UTF-8 text of a String value; `length` gets its byte count.
std::vector<uint8_t> Utf8Of(napi_env env, napi_value value) {
  size_t length = 0;
  napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  std::vector<uint8_t> text(length + 1, 0);
  size_t copied = 0;
  napi_get_value_string_utf8(env, value, reinterpret_cast<char*>(text.data()), text.size(),
                             &copied);
  // Keeps the NUL as the last element: "abc" gives copied = 3 and a vector of 4, so the text
  // length is size() - 1.
  text.resize(copied + 1);
  return text;
}

// An optimiser may remove a plain memset just before a free, but not explicit_bzero. Null or size
// 0 is skipped, so owners that hold nothing can call it too.
void Wipe(void* data, size_t size) {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

// A macro, so that it joins the literal after it into one format string. It takes the attribute
// type as an unsigned long.
#define KV_DATE_MESSAGE "Attribute with type 0x%08lX is not convertible to CK_DATE. "

}  // namespace

Args FetchArgs(napi_env env, napi_callback_info info) {
  Args args;
  args.env = env;
  // Goes in as the room in argv and comes back as the number of arguments passed. With two
  // arguments, argv[2] to argv[7] hold undefined; with ten, argc is 10 and argv holds the first
  // eight.
  size_t argc = kMaxArgs;
  napi_get_cb_info(env, info, &argc, args.argv, &args.self, nullptr);
  args.argc = argc;
  return args;
}

// The exception is merely pending when this returns and C++ control flow goes on, so the caller
// has to return by itself.
void ThrowTypeError(napi_env env, const char* format, ...) {
  char message[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  napi_throw_type_error(env, nullptr, message);
}

// Maps a null handle or a failed query to undefined, so the result of a failed GetProperty can be
// passed straight in.
napi_valuetype TypeOf(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (value == nullptr || napi_typeof(env, value, &type) != napi_ok) return napi_undefined;
  return type;
}

bool IsBuffer(napi_env env, napi_value value) {
  if (TypeOf(env, value) != napi_object) return false;
  bool is = false;
  napi_is_buffer(env, value, &is);
  return is;
}

bool get_args(const Args& args, size_t expected) {
  if (args.argc == expected) return true;
  ThrowTypeError(args.env, "Parameters are required. Expected %lu arguments, but received %lu.",
                 static_cast<unsigned long>(expected), static_cast<unsigned long>(args.argc));
  return false;
}

bool get_args_ulong(const Args& args, size_t index, CK_ULONG& out) {
  if (Missing(args, index)) return false;
  if (TypeOf(args.env, args.argv[index]) != napi_number) {
    WrongType(args, index, "a Number");
    return false;
  }
  out = ToUint32(NumberOf(args.env, args.argv[index]));
  return true;
}

bool get_args_mechanism_type(const Args& args, size_t index, CK_MECHANISM_TYPE& out) {
  return get_args_ulong(args, index, out);
}

bool get_args_buffer(const Args& args, size_t index, uint8_t*& data, size_t& length) {
  if (Missing(args, index)) return false;
  if (!IsBuffer(args.env, args.argv[index])) {
    WrongType(args, index, "a Buffer");
    return false;
  }
  // The pointer refers to the Buffer's own memory, so it holds while the Buffer is alive and not
  // detached. It may be null for an empty Buffer.
  void* p = nullptr;
  size_t n = 0;
  napi_get_buffer_info(args.env, args.argv[index], &p, &n);
  data = static_cast<uint8_t*>(p);
  length = n;
  return true;
}

bool get_args_buffer(const Args& args, size_t index, BufferArg& out) {
  uint8_t* data = nullptr;
  size_t length = 0;
  if (!get_args_buffer(args, index, data, length)) return false;
  out = BufferArg{args.argv[index], data, length};
  return true;
}

// A handle travels as the raw bytes of a CK_ULONG in host byte order, the layout NewHandle writes.
// With an 8-byte CK_ULONG on a little-endian machine, 05 00 00 00 00 00 00 00 reads as 5, and a
// 4-byte Buffer is refused.
bool get_args_handle(const Args& args, size_t index, CK_ULONG& out) {
  uint8_t* data = nullptr;
  size_t length = 0;
  if (!get_args_buffer(args, index, data, length)) return false;
  if (length != sizeof(CK_ULONG)) {
    ThrowTypeError(args.env, "Argument %lu has wrong length. Should be %lu bytes.",
                   static_cast<unsigned long>(index), static_cast<unsigned long>(sizeof(CK_ULONG)));
    return false;
  }
  std::memcpy(&out, data, sizeof out);  // Buffers may be unaligned
  return true;
}

bool get_args_slot_id(const Args& args, size_t index, CK_SLOT_ID& out) {
  return get_args_handle(args, index, out);
}

bool get_args_session_handle(const Args& args, size_t index, CK_SESSION_HANDLE& out) {
  return get_args_handle(args, index, out);
}

bool get_args_string(const Args& args, size_t index, char* buffer, size_t size, size_t& length) {
  if (Missing(args, index)) return false;
  if (TypeOf(args.env, args.argv[index]) != napi_string) {
    WrongType(args, index, "a String");
    return false;
  }
  size_t n = 0;
  if (buffer == nullptr) {
    napi_get_value_string_utf8(args.env, args.argv[index], nullptr, 0, &n);
  } else {
    if (size == 0) return true;
    buffer[0] = '\0';
    // Stops at size - 1 bytes and adds the NUL: "hello" with size 4 gives "hel" and n = 3.
    // ReadString avoids the cut by passing the measured length + 1.
    napi_get_value_string_utf8(args.env, args.argv[index], buffer, size, &n);
  }
  length = n;
  return true;
}

bool get_args_bool(const Args& args, size_t index, bool& out) {
  if (Missing(args, index)) return false;
  if (TypeOf(args.env, args.argv[index]) != napi_boolean) {
    WrongType(args, index, "a Boolean");
    return false;
  }
  bool b = false;
  napi_get_value_bool(args.env, args.argv[index], &b);
  out = b;
  return true;
}

bool get_args_function(const Args& args, size_t index, napi_value& out) {
  if (Missing(args, index)) return false;
  if (TypeOf(args.env, args.argv[index]) != napi_function) {
    WrongType(args, index, "a Function");
    return false;
  }
  out = args.argv[index];
  return true;
}

// The + 1 covers the closing NUL. If Resize was never called, bytes_ is null and Wipe does
// nothing.
SecureText::~SecureText() { Wipe(bytes_.get(), length_ + 1); }

void SecureText::Resize(size_t length) {
  // Has to come first: it needs the old length_, and the assignment below frees the old block
  // without clearing it.
  Wipe(bytes_.get(), length_ + 1);
  bytes_ = std::make_unique<char[]>(length + 1);  // zeroed
  length_ = length;
}

bool ReadString(const Args& args, size_t index, SecureText& out) {
  size_t length = 0;
  if (!get_args_string(args, index, nullptr, 0, length)) return false;
  out.Resize(length);
  size_t copied = 0;
  if (!get_args_string(args, index, out.data(), length + 1, copied)) return false;
  return true;
}

// Three vectors run in parallel: attrs_[i] is what the module sees, values_[i] owns the bytes its
// pValue points to, and capacity_[i] holds the allocated size. Moving the wrapper keeps pValue
// valid, since the value blocks stay where they are on the heap.
AttributesWrapper::AttributesWrapper(size_t count)
    : attrs_(count), values_(count), capacity_(count, 0) {
  for (CK_ATTRIBUTE& a : attrs_) a = CK_ATTRIBUTE{0, nullptr, 0};
}

AttributesWrapper::~AttributesWrapper() {
  for (size_t i = 0; i < values_.size(); ++i) Release(i);
}

// Wipes by capacity_ because ulValueLen may differ from the allocated size. It leaves ulValueLen
// alone, which is how allocAllValues keeps CK_UNAVAILABLE_INFORMATION in an entry.
void AttributesWrapper::Release(size_t index) {
  Wipe(values_[index].get(), capacity_[index]);
  values_[index].reset();
  capacity_[index] = 0;
  attrs_[index].pValue = nullptr;
}

void AttributesWrapper::allocValue(size_t index, size_t size) {
  Release(index);
  if (size > 0) {
    values_[index] = std::make_unique<uint8_t[]>(size);
    capacity_[index] = size;
  }
  attrs_[index].pValue = values_[index].get();
  attrs_[index].ulValueLen = size;
}

// Fits between two C_GetAttributeValue calls: the first, with null pValue, has the module fill in
// the lengths, and the second writes into the buffers made here.
void AttributesWrapper::allocAllValues() {
  for (size_t i = 0; i < attrs_.size(); ++i) {
    CK_ULONG reported = attrs_[i].ulValueLen;
    if (reported == CK_UNAVAILABLE_INFORMATION) {
      Release(i);
      continue;
    }
    allocValue(i, reported);
  }
}

// Fills entries in Array order and stops at the first bad one, which leaves the wrapper partly
// filled; the caller then has to drop it, as ReadTemplate does.
bool get_args_attributes(const Args& args, size_t index, AttributesWrapper* wrapper,
                         size_t& count) {
  if (Missing(args, index)) return false;
  napi_env env = args.env;
  napi_value array = args.argv[index];
  bool is_array = false;
  napi_is_array(env, array, &is_array);
  if (!is_array) {
    WrongType(args, index, "an Array");
    return false;
  }
  uint32_t length = 0;
  napi_get_array_length(env, array, &length);
  if (wrapper == nullptr) {
    count = length;
    return true;
  }
  if (length != wrapper->size()) {
    ThrowTypeError(env, "Parameter 'attrs' has wrong length. Should be %lu.",
                   static_cast<unsigned long>(wrapper->size()));
    return false;
  }
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    napi_get_element(env, array, i, &element);
    if (TypeOf(env, element) != napi_object) {
      ThrowTypeError(env, "Element %d has wrong type. Should be an Object", static_cast<int>(i));
      return false;
    }
    napi_value type = GetProperty(env, element, "type");
    if (TypeOf(env, type) != napi_number) {
      ThrowTypeError(env, "Element %d has wrong type. Property 'type' should be a Number",
                     static_cast<int>(i));
      return false;
    }
    CK_ATTRIBUTE_TYPE attr_type = ToUint32(NumberOf(env, type));
    (*wrapper)[i].type = attr_type;
    napi_value value = GetProperty(env, element, "value");
    napi_valuetype kind = TypeOf(env, value);
    bool buffer = kind == napi_object && IsBuffer(env, value);
    // undefined and null pass this test and become an empty entry below. Other objects, such as a
    // nested Array, are refused.
    if (kind != napi_undefined && kind != napi_null && kind != napi_boolean &&
        kind != napi_number && kind != napi_string && !buffer) {
      ThrowTypeError(env,
                     "Element %d has wrong type. Property 'value' should be a Number, Boolean, "
                     "String or Buffer",
                     static_cast<int>(i));
      return false;
    }
    if (kind == napi_undefined || kind == napi_null) {
      wrapper->allocValue(i, 0);
      continue;
    }
    const bool date = attr_type == CKA_START_DATE || attr_type == CKA_END_DATE;
    if (date && (kind == napi_boolean || kind == napi_number)) {
      ThrowTypeError(env, KV_DATE_MESSAGE "Should be a String, Buffer or Date",
                     static_cast<unsigned long>(attr_type));
      return false;
    }
    if (kind == napi_number) {
      // Stored at the full width of CK_ULONG, whatever the number's size: where that is 8 bytes,
      // the value 3 gets a length of 8.
      CK_ULONG v = ToUint32(NumberOf(env, value));
      wrapper->allocValue(i, sizeof v);
      std::memcpy((*wrapper)[i].pValue, &v, sizeof v);
    } else if (kind == napi_boolean) {
      bool b = false;
      napi_get_value_bool(env, value, &b);
      wrapper->allocValue(i, 1);
      *static_cast<CK_BBOOL*>((*wrapper)[i].pValue) = b ? CK_TRUE : CK_FALSE;
    } else {
      std::vector<uint8_t> text;
      const uint8_t* data = nullptr;
      size_t n = 0;
      if (kind == napi_string) {
        text = Utf8Of(env, value);
        data = text.data();
        n = text.size() - 1;
      } else {
        void* p = nullptr;
        napi_get_buffer_info(env, value, &p, &n);
        data = static_cast<const uint8_t*>(p);
      }
      if (date) {
        // PackDate gets a pointer without a length, so the size is checked here: "20240115" has 8
        // bytes and passes, "2024-1" has 6 and is refused.
        if (n < 8) {
          ThrowTypeError(env, KV_DATE_MESSAGE "The length of the data should be at least 8 bytes.",
                         static_cast<unsigned long>(attr_type));
          // The vector would free its copy of the text without clearing it, so this early exit
          // wipes it as well. For a Buffer value the vector is empty.
          Wipe(text.data(), text.size());
          return false;
        }
        wrapper->allocValue(i, 8);
        PackDate(data, static_cast<uint8_t*>((*wrapper)[i].pValue));
      } else if (kind == napi_string) {
        // The text keeps a closing NUL that its length does not count.
        wrapper->allocValue(i, n + 1);
        // For "key", n is 3: 4 bytes are allocated and copied, then the length is set back to 3.
        // The capacity stays 4, so the later wipe takes in the NUL.
        std::memcpy((*wrapper)[i].pValue, data, n + 1);
        (*wrapper)[i].ulValueLen = n;
      } else {
        wrapper->allocValue(i, n);
        // allocValue(i, 0) leaves pValue null, which must not go to memcpy.
        if (n > 0) std::memcpy((*wrapper)[i].pValue, data, n);
      }
      Wipe(text.data(), text.size());
    }
  }
  return true;
}

bool ReadTemplate(const Args& args, size_t index, std::unique_ptr<AttributesWrapper>& out) {
  size_t count = 0;
  if (!get_args_attributes(args, index, nullptr, count)) return false;
  // An Array's length alone may ask for more entries than memory holds.
  std::unique_ptr<AttributesWrapper> wrapper;
  try {
    wrapper = std::make_unique<AttributesWrapper>(count);
  } catch (const std::bad_alloc&) {
    // Reported as a PKCS#11 return value because the argument's type was right. The C++ exception
    // has to end here, as it must not unwind into the runtime that called the method.
    throw_rv_error(args.env, CKR_HOST_MEMORY);
    return false;
  }
  if (!get_args_attributes(args, index, wrapper.get(), count)) return false;
  out = std::move(wrapper);
  return true;
}

napi_value create_version(napi_env env, const CK_VERSION& version) {
  napi_value object = nullptr;
  napi_create_object(env, &object);
  napi_set_named_property(env, object, "major", NewUint32(env, version.major));
  napi_set_named_property(env, object, "minor", NewUint32(env, version.minor));
  return object;
}

napi_value create_date_utc_property(napi_env env, const CK_CHAR utc_time[16]) {
  std::string_view text = UntilNul(utc_time, 16);
  return NewText(env, text.data(), text.size());
}

napi_value NewHandle(napi_env env, CK_ULONG handle) {
  return NewBufferCopy(env, &handle, sizeof handle);
}

// 0x100000005 comes out as 5, and CK_UNAVAILABLE_INFORMATION as 4294967295. NewBigUint64 keeps all
// 64 bits.
napi_value NewUint32(napi_env env, CK_ULONG value) {
  napi_value number = nullptr;
  napi_create_uint32(env, static_cast<uint32_t>(value), &number);
  return number;
}

napi_value NewBigUint64(napi_env env, CK_ULONG value) {
  napi_value big = nullptr;
  napi_create_bigint_uint64(env, value, &big);
  return big;
}

napi_value NewText(napi_env env, const void* data, size_t length) {
  napi_value text = nullptr;
  napi_create_string_utf8(env, static_cast<const char*>(data), length, &text);
  return text;
}

napi_value NewBufferCopy(napi_env env, const void* data, size_t length) {
  napi_value buffer = nullptr;
  void* copy = nullptr;
  // An empty source may come with a null pointer; this byte gives the runtime a valid address from
  // which 0 bytes are copied.
  static const uint8_t kNothing = 0;
  napi_create_buffer_copy(env, length, length > 0 ? data : &kNothing, &copy, &buffer);
  return buffer;
}

napi_value Undefined(napi_env env) {
  napi_value v = nullptr;
  napi_get_undefined(env, &v);
  return v;
}

napi_value Null(napi_env env) {
  napi_value v = nullptr;
  napi_get_null(env, &v);
  return v;
}

napi_value True(napi_env env) {
  napi_value v = nullptr;
  napi_get_boolean(env, true, &v);
  return v;
}

napi_value NewWritten(napi_env env, CK_ULONG written, const BufferArg& output) {
  return NewUint32(env, std::min<CK_ULONG>(written, output.length));
}

// The read can run a JavaScript getter, which may change other objects, including a Buffer whose
// pointer was taken earlier.
napi_value GetProperty(napi_env env, napi_value object, const char* name) {
  napi_value value = nullptr;
  if (napi_get_named_property(env, object, name, &value) != napi_ok) return nullptr;
  return value;
}

bool IsMissing(napi_env env, napi_value value) {
  napi_valuetype t = TypeOf(env, value);
  return t == napi_undefined || t == napi_null;
}

}  // namespace kolvarine::pkcs11addon
