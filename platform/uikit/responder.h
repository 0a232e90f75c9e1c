// Responder: the base of the objects that take part in handling events (the application, its
// delegate, view controllers). It carries no state; `nextResponder` is the next object in the
// chain, none by default.
//
// Owned through std::shared_ptr by whoever holds the object. Main thread only.
#pragma once

#include <memory>

namespace uikit {

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  Responder() = default;
  virtual ~Responder() = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }
};

}  // namespace uikit
