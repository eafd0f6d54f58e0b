#ifndef KOLVARINE_INTERNAL_SERVER_CONNECTION_LIST_H_
#define KOLVARINE_INTERNAL_SERVER_CONNECTION_LIST_H_

// The connections of one I/O thread, split into those waiting for their next
// request (idle, the longest waiting first) and those busy with one. Only that
// I/O thread touches it, so it needs no lock.

#include <cstddef>
#include <list>
#include <vector>

namespace kolvarine::server {

class Session;

class ConnectionList {
 public:
  // Where a connection sits in the list; kept by the connection.
  struct Place {
    std::list<Session*>::iterator it;
    bool idle = false;
    bool listed = false;
  };

  void Add(Session* s, Place& place) {
    busy_.push_back(s);
    place = {std::prev(busy_.end()), false, true};
  }
  // Moves to the end of the idle list, or to the busy list.
  void SetIdle(Place& place, bool idle) {
    if (!place.listed || place.idle == idle) return;
    auto& from = place.idle ? idle_ : busy_;
    auto& to = idle ? idle_ : busy_;
    to.splice(to.end(), from, place.it);
    place.idle = idle;
  }
  void Remove(Place& place) {
    if (!place.listed) return;
    (place.idle ? idle_ : busy_).erase(place.it);
    place.listed = false;
  }
  // The connection that has waited longest for its next request, or nullptr.
  Session* LongestIdle() const { return idle_.empty() ? nullptr : idle_.front(); }

  // A copy, so that a caller may close connections while going through it.
  std::vector<Session*> All() const {
    std::vector<Session*> out(idle_.begin(), idle_.end());
    out.insert(out.end(), busy_.begin(), busy_.end());
    return out;
  }
  size_t size() const { return idle_.size() + busy_.size(); }

 private:
  std::list<Session*> idle_;
  std::list<Session*> busy_;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_CONNECTION_LIST_H_
