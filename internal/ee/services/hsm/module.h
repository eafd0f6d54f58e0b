#ifndef KOLVARINE_INTERNAL_EE_SERVICES_HSM_MODULE_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_HSM_MODULE_H_

// A vendor's PKCS#11 module, loaded by path at run time and initialised for
// use from several threads at once (the module locks with the operating
// system's primitives). One Module per process and library: a module that is
// already initialised in this process is refused rather than shared, so that
// one owner's Close never pulls the module from under another.

#include <memory>
#include <string>

#include "internal/libs/errutil/err.h"
#include "pkcs11/pkcs11.h"

namespace kolvarine::hsm {

class Module {
 public:
  // dlopen, C_GetFunctionList, then C_Initialize with CKF_OS_LOCKING_OK.
  static errutil::Result<std::unique_ptr<Module>> Load(const std::string& path);
  // Closes the module when Close was not called.
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The module's entry points; valid until Close.
  CK_FUNCTION_LIST* functions() const { return functions_; }

  // C_Finalize, then unloads the library. Every session must be closed first.
  // Safe to call more than once; only the first call does anything.
  errutil::Status Close();

 private:
  Module(void* library, CK_FUNCTION_LIST* functions) : library_(library), functions_(functions) {}

  void* library_;
  CK_FUNCTION_LIST* functions_;
};

}  // namespace kolvarine::hsm

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_HSM_MODULE_H_
