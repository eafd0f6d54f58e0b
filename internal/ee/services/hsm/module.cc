/*
 * Loads a PKCS#11 library, fetches its function table and initialises it; Close undoes this in
 * reverse order. A load that fails on the way unloads the library again before it returns the
 * error.
 */
#include "internal/ee/services/hsm/module.h"

#include <dlfcn.h>

#include "internal/ee/services/hsm/pkcs11_error.h"

namespace kolvarine::hsm {

using errutil::Fail;

errutil::Result<std::unique_ptr<Module>> Module::Load(const std::string& path) {
  // RTLD_NOW: a module that lacks a symbol fails here, not in the middle of a call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return Fail(errutil::Errorf("loading PKCS#11 module: {}", why != nullptr ? why : path));
  }
  auto get_function_list =
      reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
  if (get_function_list == nullptr) {
    dlclose(library);
    return Fail(errutil::Errorf("loading PKCS#11 module: {} has no C_GetFunctionList", path));
  }
  CK_FUNCTION_LIST* functions = nullptr;
  // Success with a null table is reported as CKR_GENERAL_ERROR, since an error naming CKR_OK would
  // mislead.
  if (CK_RV rv = get_function_list(&functions); rv != CKR_OK || functions == nullptr) {
    dlclose(library);
    return Fail(CallError("C_GetFunctionList", rv == CKR_OK ? CKR_GENERAL_ERROR : rv));
  }
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  if (CK_RV rv = functions->C_Initialize(&args); rv != CKR_OK) {
    dlclose(library);
    return Fail(CallError("C_Initialize", rv));
  }
  return std::unique_ptr<Module>(new Module(library, functions));
}

Module::~Module() { (void)Close(); }

errutil::Status Module::Close() {
  // A null library_ marks the module as closed.
  if (library_ == nullptr) return {};
  // Finalizing comes before dlclose because the function's code lives in the library; the library
  // is unloaded even when C_Finalize fails.
  CK_RV rv = functions_->C_Finalize(nullptr);
  functions_ = nullptr;
  dlclose(library_);
  library_ = nullptr;
  if (rv != CKR_OK) return Fail(CallError("C_Finalize", rv));
  return {};
}

}  // namespace kolvarine::hsm
