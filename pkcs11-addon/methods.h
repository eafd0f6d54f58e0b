// How a PKCS11 method is written, and which file holds each one.
//
// Every method is a static member of Pkcs11 (pkcs11.h) named after the
// JavaScript method, taking (env, callback info) and returning a value or
// nullptr (undefined). It never lets a C++ exception out. The synchronous form:
//
//   napi_value Pkcs11::C_Encrypt(napi_env env, napi_callback_info info) {
//     Call call(env, info);
//     CK_FUNCTION_LIST_PTR f = call.Loaded();  // throws "PKCS11 module not loaded yet"
//     if (f == nullptr || !get_args(call.args, 3)) return nullptr;
//     CK_SESSION_HANDLE session;
//     BufferArg data, output;
//     if (!get_args_session_handle(call.args, 0, session) ||
//         !get_args_buffer(call.args, 1, data) || !get_args_buffer(call.args, 2, output)) {
//       return nullptr;  // the converter has thrown its TypeError
//     }
//     CK_ULONG written = output.length;
//     // Every library call goes through call.Run, which holds the library's
//     // lock while its calls must not overlap (library_lock.h).
//     CK_RV rv = call.Run(f->C_Encrypt, session, data.data, data.length, output.data, &written);
//     if (rv != CKR_OK) {
//       throw_rv_error(env, rv);
//       return nullptr;
//     }
//     return NewUint32(env, written);
//   }
//
// The callback form converts exactly like its twin, with one argument more,
// then checks the function and queues a worker (worker.h); it returns nothing:
//
//   napi_value Pkcs11::C_EncryptCallback(napi_env env, napi_callback_info info) {
//     Call call(env, info);
//     CK_FUNCTION_LIST_PTR f = call.Loaded();
//     if (f == nullptr || !get_args(call.args, 4)) return nullptr;
//     ... the twin's converters, indexes 0 to 2 ...
//     napi_value callback;
//     if (!get_args_function(call.args, 3, callback)) return nullptr;
//     Queue(env, std::make_unique<Worker>(call, callback, f->C_Encrypt, session, data, output),
//           "Worker");
//     return nullptr;
//   }
//
// In crypto_methods.cc each twin pair shares one struct of its converted
// arguments (ReadArgs and ReadCallbackArgs read it), so both forms convert
// alike.
//
// Mechanisms (get_args_mechanism into a MechanismWrapper, mechanism.h) own copies
// of all their bytes; templates (ReadTemplate into an AttributesWrapper,
// convert.h) own theirs. Workers take both by unique_ptr. Handles are read
// with get_args_handle and returned with NewHandle (8-byte Buffers).
#ifndef KOLVARINE_PKCS11_ADDON_METHODS_H_
#define KOLVARINE_PKCS11_ADDON_METHODS_H_

#include "pkcs11-addon/constants.h"
#include "pkcs11-addon/convert.h"
#include "pkcs11-addon/mechanism.h"
#include "pkcs11-addon/pkcs11.h"
#include "pkcs11-addon/worker.h"

// The methods themselves are listed once, in registration order, by
// KV_PKCS11_METHODS (pkcs11.h). Where they are defined:
//   load, close, C_Initialize, C_Finalize: pkcs11.cc;
//   information, slot and token methods: info_methods.cc;
//   session, login, state and random methods: session_methods.cc;
//   object, attribute and search methods: object_methods.cc;
//   cryptographic operations and their callback forms: crypto_methods.cc.

#endif  // KOLVARINE_PKCS11_ADDON_METHODS_H_
