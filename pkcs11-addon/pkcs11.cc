#include "pkcs11-addon/pkcs11.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "pkcs11-addon/constants.h"

namespace kolvarine::pkcs11addon {
namespace {

// Marks objects made by this class, so that a foreign `this` is never taken
// for a record.
constexpr napi_type_tag kRecordTag = {0x6b6f6c7661726e65ULL, 0x706b637331317265ULL};

// The initialisation record that carries a library parameter text: the
// standard record with the text in place of the reserved pointer and one more
// reserved pointer after it.
struct InitArgsWithParameters {
  CK_CREATEMUTEX CreateMutex;
  CK_DESTROYMUTEX DestroyMutex;
  CK_LOCKMUTEX LockMutex;
  CK_UNLOCKMUTEX UnlockMutex;
  CK_FLAGS flags;
  CK_CHAR_PTR LibraryParameters;
  CK_VOID_PTR pReserved;
};
static_assert(sizeof(CK_C_INITIALIZE_ARGS) == 48);
static_assert(sizeof(InitArgsWithParameters) == 56);

void ThrowError(napi_env env, const char* message) { napi_throw_error(env, nullptr, message); }

void DeleteConstructorRef(napi_env env, void* data, void*) {
  napi_delete_reference(env, static_cast<napi_ref>(data));
}

// A new library replaced this one, which stays open (work made from it may
// still run, and its module may still be initialised).
void Retire(Record& record) {
  if (record.library) record.library->unload = false;
  record.library.reset();
}

}  // namespace

Library::~Library() {
  // Let go of the lock first: a load of the same file in between then gets a
  // fresh lock, which serialises (safe), never this one's state.
  lock.reset();
  if (handle != nullptr && unload) dlclose(handle);
}

Call::Call(napi_env env, napi_callback_info info) : args(FetchArgs(env, info)) {
  bool tagged = false;
  if (TypeOf(env, args.self) == napi_object &&
      napi_check_object_type_tag(env, args.self, &kRecordTag, &tagged) == napi_ok && tagged) {
    void* data = nullptr;
    if (napi_unwrap(env, args.self, &data) == napi_ok) record = static_cast<Record*>(data);
  }
}

CK_FUNCTION_LIST_PTR Call::Loaded() {
  if (record == nullptr || !record->library) {
    ThrowError(args.env, "PKCS11 module not loaded yet");
    return nullptr;
  }
  library = record->library;
  return library->functions;
}

void FormatRvError(CK_RV rv, char (&message)[100]) {
  std::snprintf(message, sizeof message, "%s:%lu", get_error_name(rv),
                static_cast<unsigned long>(rv));
}

void throw_rv_error(napi_env env, CK_RV rv) {
  char message[100];
  FormatRvError(rv, message);
  ThrowError(env, message);
}

bool Check(napi_env env, CK_RV rv) {
  if (rv == CKR_OK) return true;
  throw_rv_error(env, rv);
  return false;
}

void Pkcs11::SetConstructor(napi_env env, napi_value constructor) {
  napi_ref ref = nullptr;
  napi_create_reference(env, constructor, 1, &ref);
  napi_set_instance_data(env, ref, DeleteConstructorRef, nullptr);
}

napi_value Pkcs11::Constructor(napi_env env, napi_callback_info info) {
  napi_value target = nullptr;
  napi_get_new_target(env, info, &target);
  if (target == nullptr) {
    void* data = nullptr;
    napi_get_instance_data(env, &data);
    napi_value constructor = nullptr;
    napi_get_reference_value(env, static_cast<napi_ref>(data), &constructor);
    napi_value instance = nullptr;
    napi_new_instance(env, constructor, 0, nullptr, &instance);
    return instance;
  }
  napi_value self = nullptr;
  napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr);
  auto* record = new Record();
  if (napi_wrap(env, self, record, Destructor, nullptr, nullptr) != napi_ok) {
    delete record;
    return self;
  }
  napi_type_tag_object(env, self, &kRecordTag);
  return self;
}

void Pkcs11::Destructor(napi_env, void* record, void*) { delete static_cast<Record*>(record); }

napi_value Pkcs11::Load(napi_env env, napi_callback_info info) {
  Call call(env, info);
  if (call.record == nullptr) {
    ThrowError(env, "PKCS11 module not loaded yet");
    return nullptr;
  }
  SecureText path;
  if (!ReadString(call.args, 0, path)) return nullptr;
  Record& record = *call.record;
  Retire(record);

  auto library = std::make_shared<Library>();
  library->handle = dlopen(path.data(), RTLD_LAZY);
  if (library->handle == nullptr) {
    const char* error = dlerror();
    ThrowError(env, error != nullptr ? error : "dlopen failed");
    return nullptr;
  }
  library->lock = LibraryLock::ForHandle(library->handle);
  dlerror();
  auto get_function_list =
      reinterpret_cast<CK_C_GetFunctionList>(dlsym(library->handle, "C_GetFunctionList"));
  if (get_function_list == nullptr) {
    const char* error = dlerror();
    ThrowError(env, error != nullptr ? error : "C_GetFunctionList not found");
    return nullptr;  // the library goes with `library`
  }
  CK_FUNCTION_LIST_PTR functions = nullptr;
  CK_RV rv;
  {
    std::unique_lock<std::mutex> turn = library->lock->Enter();
    rv = get_function_list(&functions);
  }
  if (rv != CKR_OK) {
    throw_rv_error(env, rv);
    return nullptr;
  }
  if (functions == nullptr) {
    throw_rv_error(env, CKR_GENERAL_ERROR);
    return nullptr;
  }
  library->functions = functions;
  record.library = std::move(library);
  return nullptr;
}

napi_value Pkcs11::Close(napi_env env, napi_callback_info info) {
  Call call(env, info);
  // Work still running keeps its own share of the library; the library is
  // unloaded when the last share goes.
  if (call.record != nullptr) call.record->library.reset();
  return nullptr;
}

napi_value Pkcs11::C_Initialize(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr) return nullptr;
  CK_C_INITIALIZE_ARGS standard{};
  InitArgsWithParameters extended{};
  CK_RV rv;
  CK_FLAGS flags = 0;
  napi_value options = call.args.argc > 0 ? call.args.argv[0] : nullptr;
  if (IsMissing(env, options)) {
    rv = call.Run(f->C_Initialize, &standard);
  } else if (TypeOf(env, options) != napi_object) {
    ThrowTypeError(env, "Argument %lu has wrong type. Should be an Object", 0UL);
    return nullptr;
  } else {
    napi_value flag_value = GetProperty(env, options, "flags");
    if (TypeOf(env, flag_value) == napi_number) {
      Args one{env, nullptr, {flag_value}, 1};
      get_args_ulong(one, 0, flags);
    }
    bool has_parameters = false;
    napi_has_named_property(env, options, "libraryParameters", &has_parameters);
    if (has_parameters) {
      Args one{env, nullptr, {GetProperty(env, options, "libraryParameters")}, 1};
      if (TypeOf(env, one.argv[0]) != napi_string) {
        ThrowTypeError(
            env, "Argument %lu has wrong type. Property 'libraryParameters' should be a String",
            0UL);
        return nullptr;
      }
      SecureText text;
      ReadString(one, 0, text);
      extended.flags = flags;
      extended.LibraryParameters = reinterpret_cast<CK_CHAR_PTR>(text.data());
      rv = call.Run(f->C_Initialize, &extended);
    } else {
      standard.flags = flags;
      rv = call.Run(f->C_Initialize, &standard);
    }
  }
  if (rv != CKR_OK) {
    throw_rv_error(env, rv);
    return nullptr;
  }
  // The records never carry mutex functions, so the flag alone tells whether
  // the library now expects overlapping calls.
  call.library->lock->SetConcurrent((flags & CKF_OS_LOCKING_OK) != 0);
  return nullptr;
}

napi_value Pkcs11::C_Finalize(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr) return nullptr;
  CK_RV rv = call.Run(f->C_Finalize, nullptr);
  if (rv != CKR_OK) {
    throw_rv_error(env, rv);
    return nullptr;
  }
  call.library->lock->SetConcurrent(false);  // until the next C_Initialize
  return nullptr;
}

}  // namespace kolvarine::pkcs11addon
