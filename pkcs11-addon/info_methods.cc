#include "pkcs11-addon/info_methods.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pkcs11-addon/convert.h"
#include "pkcs11-addon/pkcs11.h"

namespace kolvarine::pkcs11addon {
namespace {

void Set(napi_env env, napi_value object, const char* name, napi_value value) {
  napi_set_named_property(env, object, name, value);
}

template <size_t N>
napi_value Field(napi_env env, const CK_UTF8CHAR (&field)[N]) {
  return NewText(env, field, N);
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// The two-call list pattern of C_GetSlotList and C_GetMechanismList: the
// count, then the list, as an Array made by `make` from each entry. `list` is
// called as list(entries, &count). calloc, so that a count no memory can hold
// fails as "out of host memory" instead of ending the process.
template <typename List, typename Make>
napi_value ReadList(napi_env env, List list, Make make) {
  CK_ULONG count = 0;
  if (!Check(env, list(nullptr, &count))) return nullptr;
  napi_value array = nullptr;
  if (count == 0) {
    napi_create_array_with_length(env, 0, &array);
    return array;
  }
  std::unique_ptr<CK_ULONG, FreeDeleter> entries(
      static_cast<CK_ULONG*>(std::calloc(count, sizeof(CK_ULONG))));
  if (entries == nullptr) {
    throw_rv_error(env, CKR_HOST_MEMORY);
    return nullptr;
  }
  const CK_ULONG capacity = count;
  if (!Check(env, list(entries.get(), &count))) return nullptr;
  count = std::min(count, capacity);  // never read past what was allocated
  napi_create_array_with_length(env, count, &array);
  for (CK_ULONG i = 0; i < count; ++i) {
    napi_set_element(env, array, static_cast<uint32_t>(i), make(env, entries.get()[i]));
  }
  return array;
}

}  // namespace

void PadLabel(const char* text, size_t length, CK_UTF8CHAR (&label)[32]) {
  std::memset(label, ' ', sizeof label);
  std::memcpy(label, text, std::min(length, sizeof label));
}

napi_value NewInfo(napi_env env, const CK_INFO& info) {
  napi_value object = nullptr;
  napi_create_object(env, &object);
  Set(env, object, "cryptokiVersion", create_version(env, info.cryptokiVersion));
  Set(env, object, "manufacturerID", Field(env, info.manufacturerID));
  Set(env, object, "flags", NewUint32(env, info.flags));
  Set(env, object, "libraryDescription", Field(env, info.libraryDescription));
  Set(env, object, "libraryVersion", create_version(env, info.libraryVersion));
  return object;
}

napi_value NewSlotInfo(napi_env env, const CK_SLOT_INFO& info) {
  napi_value object = nullptr;
  napi_create_object(env, &object);
  Set(env, object, "slotDescription", Field(env, info.slotDescription));
  Set(env, object, "manufacturerID", Field(env, info.manufacturerID));
  Set(env, object, "flags", NewUint32(env, info.flags));
  Set(env, object, "hardwareVersion", create_version(env, info.hardwareVersion));
  Set(env, object, "firmwareVersion", create_version(env, info.firmwareVersion));
  return object;
}

napi_value NewTokenInfo(napi_env env, const CK_TOKEN_INFO& info) {
  napi_value object = nullptr;
  napi_create_object(env, &object);
  Set(env, object, "label", Field(env, info.label));
  Set(env, object, "manufacturerID", Field(env, info.manufacturerID));
  Set(env, object, "model", Field(env, info.model));
  Set(env, object, "serialNumber", NewText(env, info.serialNumber, sizeof info.serialNumber));
  Set(env, object, "flags", NewUint32(env, info.flags));
  Set(env, object, "maxSessionCount", NewUint32(env, info.ulMaxSessionCount));
  Set(env, object, "sessionCount", NewUint32(env, info.ulSessionCount));
  Set(env, object, "maxRwSessionCount", NewUint32(env, info.ulMaxRwSessionCount));
  Set(env, object, "rwSessionCount", NewUint32(env, info.ulRwSessionCount));
  Set(env, object, "maxPinLen", NewUint32(env, info.ulMaxPinLen));
  Set(env, object, "minPinLen", NewUint32(env, info.ulMinPinLen));
  Set(env, object, "hardwareVersion", create_version(env, info.hardwareVersion));
  Set(env, object, "firmwareVersion", create_version(env, info.firmwareVersion));
  Set(env, object, "utcTime", create_date_utc_property(env, info.utcTime));
  Set(env, object, "totalPublicMemory", NewBigUint64(env, info.ulTotalPublicMemory));
  Set(env, object, "freePublicMemory", NewBigUint64(env, info.ulFreePublicMemory));
  Set(env, object, "totalPrivateMemory", NewBigUint64(env, info.ulTotalPrivateMemory));
  Set(env, object, "freePrivateMemory", NewBigUint64(env, info.ulFreePrivateMemory));
  return object;
}

napi_value NewMechanismInfo(napi_env env, const CK_MECHANISM_INFO& info) {
  napi_value object = nullptr;
  napi_create_object(env, &object);
  Set(env, object, "minKeySize", NewUint32(env, info.ulMinKeySize));
  Set(env, object, "maxKeySize", NewUint32(env, info.ulMaxKeySize));
  Set(env, object, "flags", NewUint32(env, info.flags));
  return object;
}

napi_value Pkcs11::C_GetInfo(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr) return nullptr;  // extra arguments are ignored
  CK_INFO result;
  std::memset(&result, 0, sizeof result);
  if (!Check(env, call.Run(f->C_GetInfo, &result))) return nullptr;
  return NewInfo(env, result);
}

napi_value Pkcs11::C_GetSlotList(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr) return nullptr;
  // Optional: absent means every slot; present (undefined too) must be a
  // Boolean. Further arguments are ignored.
  bool present = false;
  if (call.args.argc > 0 && !get_args_bool(call.args, 0, present)) return nullptr;
  const CK_BBOOL token_present = present ? CK_TRUE : CK_FALSE;
  return ReadList(
      env,
      [&](CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
        return call.Run(f->C_GetSlotList, token_present, list, count);
      },
      NewHandle);
}

napi_value Pkcs11::C_GetSlotInfo(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 1)) return nullptr;
  CK_SLOT_ID slot = 0;
  if (!get_args_slot_id(call.args, 0, slot)) return nullptr;
  CK_SLOT_INFO result;
  std::memset(&result, 0, sizeof result);
  if (!Check(env, call.Run(f->C_GetSlotInfo, slot, &result))) return nullptr;
  return NewSlotInfo(env, result);
}

napi_value Pkcs11::C_GetTokenInfo(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 1)) return nullptr;
  CK_SLOT_ID slot = 0;
  if (!get_args_slot_id(call.args, 0, slot)) return nullptr;
  CK_TOKEN_INFO result;
  std::memset(&result, 0, sizeof result);
  if (!Check(env, call.Run(f->C_GetTokenInfo, slot, &result))) return nullptr;
  return NewTokenInfo(env, result);
}

napi_value Pkcs11::C_GetMechanismList(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 1)) return nullptr;
  CK_SLOT_ID slot = 0;
  if (!get_args_slot_id(call.args, 0, slot)) return nullptr;
  return ReadList(
      env,
      [&](CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
        return call.Run(f->C_GetMechanismList, slot, list, count);
      },
      NewUint32);
}

napi_value Pkcs11::C_GetMechanismInfo(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SLOT_ID slot = 0;
  CK_MECHANISM_TYPE type = 0;
  if (!get_args_slot_id(call.args, 0, slot) || !get_args_mechanism_type(call.args, 1, type))
    return nullptr;
  CK_MECHANISM_INFO result;
  std::memset(&result, 0, sizeof result);
  if (!Check(env, call.Run(f->C_GetMechanismInfo, slot, type, &result))) return nullptr;
  return NewMechanismInfo(env, result);
}

napi_value Pkcs11::C_InitToken(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SLOT_ID slot = 0;
  SecureText pin, text;
  if (!get_args_slot_id(call.args, 0, slot) || !ReadString(call.args, 1, pin) ||
      !ReadString(call.args, 2, text)) {
    return nullptr;
  }
  CK_UTF8CHAR label[32];
  PadLabel(text.data(), text.size(), label);
  Check(env, call.Run(f->C_InitToken, slot, pin.utf8(), pin.size(), label));
  return nullptr;
}

napi_value Pkcs11::C_InitPIN(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  SecureText pin;
  if (!get_args_session_handle(call.args, 0, session) || !ReadString(call.args, 1, pin))
    return nullptr;
  Check(env, call.Run(f->C_InitPIN, session, pin.utf8(), pin.size()));
  return nullptr;
}

napi_value Pkcs11::C_SetPIN(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  SecureText old_pin, new_pin;
  if (!get_args_session_handle(call.args, 0, session) || !ReadString(call.args, 1, old_pin) ||
      !ReadString(call.args, 2, new_pin)) {
    return nullptr;
  }
  Check(env, call.Run(f->C_SetPIN, session, old_pin.utf8(), old_pin.size(), new_pin.utf8(),
                      new_pin.size()));
  return nullptr;
}

napi_value Pkcs11::C_WaitForSlotEvent(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 1)) return nullptr;
  CK_FLAGS flags = 0;
  if (!get_args_ulong(call.args, 0, flags)) return nullptr;
  // Blocks the JavaScript thread unless the flags ask the module not to (and,
  // while the library takes one call at a time, every other call into it).
  CK_SLOT_ID slot = 0;
  CK_RV rv = call.Run(f->C_WaitForSlotEvent, flags, &slot, nullptr);
  if (rv == CKR_NO_EVENT) return Null(env);
  if (!Check(env, rv)) return nullptr;
  return NewHandle(env, slot);
}

}  // namespace kolvarine::pkcs11addon
