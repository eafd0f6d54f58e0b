#include "pkcs11-addon/library_lock.h"

#include <unordered_map>

namespace kolvarine::pkcs11addon {

std::shared_ptr<LibraryLock> LibraryLock::ForHandle(void* handle) {
  // One table for the process, as the libraries it maps are the process's.
  // Never destroyed: a JavaScript thread may still load a library while the
  // process exits.
  static auto* const table_mutex = new std::mutex;
  static auto* const table = new std::unordered_map<void*, std::weak_ptr<LibraryLock>>;
  std::lock_guard<std::mutex> guard(*table_mutex);
  std::erase_if(*table, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<LibraryLock>& entry = (*table)[handle];
  std::shared_ptr<LibraryLock> lock = entry.lock();
  if (lock == nullptr) {
    lock = std::make_shared<LibraryLock>();
    entry = lock;
  }
  return lock;
}

}  // namespace kolvarine::pkcs11addon
