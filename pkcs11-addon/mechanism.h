// Mechanism arguments: {mechanism, parameter} turned into a CK_MECHANISM whose
// parameter memory, including every byte array a parameter record points to, is
// owned by the wrapper. Copying the pointed bytes keeps them valid however long
// the call runs (asynchronous work outlives the JavaScript call that made it).
#ifndef KOLVARINE_PKCS11_ADDON_MECHANISM_H_
#define KOLVARINE_PKCS11_ADDON_MECHANISM_H_

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pkcs11-addon/convert.h"
#include "pkcs11/pkcs11.h"

namespace kolvarine::pkcs11addon {

class MechanismWrapper {
 public:
  MechanismWrapper() = default;
  MechanismWrapper(const MechanismWrapper&) = delete;
  MechanismWrapper& operator=(const MechanismWrapper&) = delete;
  ~MechanismWrapper();

  CK_MECHANISM_PTR get() { return &mechanism_; }
  void SetType(CK_MECHANISM_TYPE type) { mechanism_.mechanism = type; }
  // Copies the parameter (a record or raw bytes) into memory owned here.
  void SetParameter(const void* data, size_t size);
  // Keeps a copy of `size` bytes (at least `min_size`, zero-filled) that a
  // record points to; null for no bytes.
  CK_BYTE_PTR Keep(const uint8_t* data, size_t size, size_t min_size = 0);
  // Bytes the module writes into a parameter (the PBE initialisation vector)
  // are copied back into the caller's Buffer once the call has returned.
  void AddWriteBack(napi_env env, napi_value buffer, CK_BYTE_PTR copy, size_t size);
  // Copies those bytes back and drops the Buffer references; runs at the
  // latest when the wrapper goes (always on the JavaScript thread).
  void WriteBack();

 private:
  struct WriteBackEntry {
    napi_ref buffer;
    CK_BYTE_PTR copy;
    size_t size;
  };
  napi_env env_ = nullptr;
  CK_MECHANISM mechanism_{0, nullptr, 0};
  std::vector<uint8_t> parameter_;
  std::vector<std::vector<uint8_t>> kept_;
  std::vector<WriteBackEntry> write_back_;
};

// The mechanism argument at `index`: fills `wrapper` or throws a TypeError.
bool get_args_mechanism(const Args& args, size_t index, MechanismWrapper& wrapper);

}  // namespace kolvarine::pkcs11addon

#endif  // KOLVARINE_PKCS11_ADDON_MECHANISM_H_
