/*
 * Turns JavaScript calls on PKCS#11 objects, their attributes and searches into calls on the
 * loaded module. The methods share one path: get the function list, check the argument count,
 * convert the arguments, call through call.Run, then turn the return code into an exception or a
 * result. A failed step returns nullptr at once, leaving its exception for JavaScript. Templates
 * live in an AttributesWrapper held by the method, so their memory outlasts the synchronous call.
 * Searches keep their state in the module's session, so C_FindObjectsInit must come before
 * C_FindObjects, and C_FindObjectsFinal ends the search.
 */
#include "pkcs11-addon/object_methods.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "pkcs11-addon/pkcs11.h"
#include "pkcs11-addon/values.h"

namespace kolvarine::pkcs11addon {
namespace {

// The list C_FindObjects fills. calloc, so that an absurd maximum fails as
// "out of host memory" instead of ending the process, and untouched pages of
// a large one cost nothing.
struct HandleList {
  // A count of zero and a failed allocation both leave handles null, so the user of the list has
  // to look at the count to tell them apart. calloc also fails when count times the handle size
  // would overflow, where a plain multiplication would wrap to a small block.
  explicit HandleList(CK_ULONG count)
      : handles(count > 0 ? static_cast<CK_OBJECT_HANDLE_PTR>(
                                std::calloc(count, sizeof(CK_OBJECT_HANDLE)))
                          : nullptr) {}
  // The destructor frees handles, so a copied list would free the same block twice.
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() { std::free(handles); }
  CK_OBJECT_HANDLE_PTR handles;
};

// The longest value a Buffer can hold; a module reporting more is wrong, and
// trying to make room for it would end the process.
constexpr CK_ULONG kMaxValueLength = 0xFFFFFFFFUL;

// allocAllValues for the lengths the module reported, or false when one of
// them cannot be held.
bool AllocateValues(AttributesWrapper& attrs) {
  // All lengths are checked before anything is allocated, so one impossible length refuses the
  // whole template.
  for (CK_ULONG i = 0; i < attrs.size(); ++i) {
    const CK_ULONG length = attrs[i].ulValueLen;
    // CK_UNAVAILABLE_INFORMATION is the largest CK_ULONG and would fail the size test, yet it only
    // marks an attribute without a value, so it is exempt. With a 64-bit CK_ULONG, 0xFFFFFFFF
    // passes and 0x100000000 is refused.
    if (length != CK_UNAVAILABLE_INFORMATION && length > kMaxValueLength) return false;
  }
  // The exception is caught here because the method must not let it out through the C callback;
  // the caller reports it as CKR_HOST_MEMORY.
  try {
    attrs.allocAllValues();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

// Entry i of attrs belongs to element i of array, so both must keep the order in which the
// template was read. On false a TypeError is pending, and elements before the bad one already have
// their new value.
bool SetTemplateValues(napi_env env, napi_value array, AttributesWrapper& attrs) {
  for (CK_ULONG i = 0; i < attrs.size(); ++i) {
    const CK_ATTRIBUTE& a = attrs[i];
    napi_value value = nullptr;
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
      // An attribute the module could not supply becomes undefined, which stays distinct from an
      // empty Buffer for a value of length 0.
      value = Undefined(env);
    } else {
      // Never read past the buffer that was handed to the module.
      const CK_ULONG length = std::min<CK_ULONG>(a.ulValueLen, attrs.Capacity(i));
      if (a.type == CKA_START_DATE || a.type == CKA_END_DATE) {
        // Both lengths must be 8 because NormaliseDate is handed no length. A reported 8 with a
        // capacity of 4 gives length 4 and is refused, as is a reported 10 with a capacity of 10.
        if (a.ulValueLen != 8 || length != 8) {
          ThrowTypeError(env, "Attribute 0x%08lX has wrong length. Should be %lu, but is %lu",
                         static_cast<unsigned long>(a.type), 8UL,
                         static_cast<unsigned long>(a.ulValueLen));
          return false;
        }
        uint8_t date[8];
        NormaliseDate(static_cast<const uint8_t*>(a.pValue), date);
        value = NewBufferCopy(env, date, sizeof date);
      } else {
        value = NewBufferCopy(env, a.pValue, length);
      }
    }
    napi_value element = nullptr;
    napi_get_element(env, array, static_cast<uint32_t>(i), &element);
    // An element that is not an object is skipped without an error.
    if (TypeOf(env, element) == napi_object) napi_set_named_property(env, element, "value", value);
  }
  return true;
}

napi_value Pkcs11::C_CreateObject(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<AttributesWrapper> attrs;
  // The || chain stops at the first converter that fails, so no later one runs with an exception
  // pending.
  if (!get_args_session_handle(call.args, 0, session) || !ReadTemplate(call.args, 1, attrs))
    return nullptr;
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  if (!Check(env, call.Run(f->C_CreateObject, session, attrs->data(), attrs->size(), &object)))
    return nullptr;
  return NewHandle(env, object);
}

napi_value Pkcs11::C_CopyObject(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE object = 0;
  std::unique_ptr<AttributesWrapper> attrs;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_handle(call.args, 1, object) ||
      !ReadTemplate(call.args, 2, attrs)) {
    return nullptr;
  }
  CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
  if (!Check(env, call.Run(f->C_CopyObject, session, object, attrs->data(), attrs->size(), &copy)))
    return nullptr;
  return NewHandle(env, copy);
}

napi_value Pkcs11::C_DestroyObject(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE object = 0;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_handle(call.args, 1, object))
    return nullptr;
  // Check's result is not needed: success and failure both return nullptr, and only the pending
  // exception sets them apart.
  Check(env, call.Run(f->C_DestroyObject, session, object));
  return nullptr;
}

napi_value Pkcs11::C_GetObjectSize(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE object = 0;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_handle(call.args, 1, object))
    return nullptr;
  CK_ULONG size = 0;
  if (!Check(env, call.Run(f->C_GetObjectSize, session, object, &size))) return nullptr;
  return NewUint32(env, size);
}

napi_value Pkcs11::C_GetAttributeValue(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE object = 0;
  std::unique_ptr<AttributesWrapper> attrs;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_handle(call.args, 1, object) ||
      !ReadTemplate(call.args, 2, attrs)) {
    return nullptr;
  }
  // First the lengths, then the values into buffers of those lengths.
  if (!Check(env, call.Run(f->C_GetAttributeValue, session, object, attrs->data(), attrs->size())))
    return nullptr;
  // AllocateValues throws nothing into JavaScript itself, so the error is raised here, before the
  // second call could write into missing buffers.
  if (!AllocateValues(*attrs)) {
    throw_rv_error(env, CKR_HOST_MEMORY);
    return nullptr;
  }
  if (!Check(env, call.Run(f->C_GetAttributeValue, session, object, attrs->data(), attrs->size())))
    return nullptr;
  // The caller's own template array is updated in place and returned, not a new one.
  napi_value array = call.args.argv[2];
  if (!SetTemplateValues(env, array, *attrs)) return nullptr;
  return array;
}

napi_value Pkcs11::C_SetAttributeValue(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE object = 0;
  std::unique_ptr<AttributesWrapper> attrs;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_handle(call.args, 1, object) ||
      !ReadTemplate(call.args, 2, attrs)) {
    return nullptr;
  }
  Check(env, call.Run(f->C_SetAttributeValue, session, object, attrs->data(), attrs->size()));
  return nullptr;
}

napi_value Pkcs11::C_FindObjectsInit(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<AttributesWrapper> attrs;
  if (!get_args_session_handle(call.args, 0, session) || !ReadTemplate(call.args, 1, attrs))
    return nullptr;
  Check(env, call.Run(f->C_FindObjectsInit, session, attrs->data(), attrs->size()));
  return nullptr;
}

napi_value Pkcs11::C_FindObjects(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_ULONG max = 0;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_ulong(call.args, 1, max))
    return nullptr;
  HandleList list(max);
  // A maximum of 0 legitimately has no list and still goes to the module; null is a failure only
  // when handles were asked for.
  if (max > 0 && list.handles == nullptr) {
    throw_rv_error(env, CKR_HOST_MEMORY);
    return nullptr;
  }
  CK_ULONG found = 0;
  if (!Check(env, call.Run(f->C_FindObjects, session, list.handles, max, &found))) return nullptr;
  found = std::min(found, max);  // a module may not claim more than it could write
  napi_value array = nullptr;
  // The array is as long as the number found, not the maximum: with max 10 and 3 found it has 3
  // elements. An empty array tells the caller that the search has no more matches.
  napi_create_array_with_length(env, found, &array);
  for (CK_ULONG i = 0; i < found; ++i) {
    napi_set_element(env, array, static_cast<uint32_t>(i), NewHandle(env, list.handles[i]));
  }
  return array;
}

napi_value Pkcs11::C_FindObjectsFinal(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 1)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  if (!get_args_session_handle(call.args, 0, session)) return nullptr;
  // Until this succeeds the session still has its search active, and the module refuses another
  // C_FindObjectsInit on it.
  Check(env, call.Run(f->C_FindObjectsFinal, session));
  return nullptr;
}

}  // namespace kolvarine::pkcs11addon
