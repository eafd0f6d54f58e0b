// Keeps calls into one PKCS#11 library from overlapping while the library may
// assume that they never do.
//
// A library initialised without CKF_OS_LOCKING_OK and without mutex functions
// may take every call to be the only one in progress. The callback forms run
// calls on the runtime's worker pool, several at once, beside the synchronous
// methods on the JavaScript thread; so until the library is initialised for
// concurrent use, every call into it holds this lock for the call alone (never
// while JavaScript runs: arguments are converted before, results built after).
// Once it is initialised for concurrent use, Enter() takes nothing.
//
// The lock belongs to the library as the process has it loaded: every load of
// one file, by any PKCS11 object in any of the process's JavaScript threads,
// gets the same loader handle and so the same library state and the same
// LibraryLock. All members are thread-safe.
#ifndef KOLVARINE_PKCS11_ADDON_LIBRARY_LOCK_H_
#define KOLVARINE_PKCS11_ADDON_LIBRARY_LOCK_H_

#include <atomic>
#include <memory>
#include <mutex>

namespace kolvarine::pkcs11addon {

class LibraryLock {
 public:
  // The lock of the library opened as `handle` (a dlopen handle), made on the
  // first request and shared until its last holder lets it go.
  static std::shared_ptr<LibraryLock> ForHandle(void* handle);

  // Held across one call into the library: owns the mutex unless the library
  // was initialised for concurrent use.
  std::unique_lock<std::mutex> Enter() {
    if (concurrent_.load(std::memory_order_acquire)) return {};
    return std::unique_lock<std::mutex>(mutex_);
  }

  // Called after a successful C_Initialize, with whether it allowed
  // concurrent use, and after a successful C_Finalize, with false.
  void SetConcurrent(bool concurrent) { concurrent_.store(concurrent, std::memory_order_release); }

 private:
  std::atomic<bool> concurrent_{false};  // a fresh library is not initialised
  std::mutex mutex_;
};

}  // namespace kolvarine::pkcs11addon

#endif  // KOLVARINE_PKCS11_ADDON_LIBRARY_LOCK_H_
