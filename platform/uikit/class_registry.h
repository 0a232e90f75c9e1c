// ClassRegistry: the app's classes that the system makes by their runtime name, such as the
// application delegate class named to `applicationMain`. Each class registers itself at load
// time, before `main`, with one registration object in its .cpp file:
//
//   UIKIT_REGISTER_CLASS(AppDelegate)
//
// (the executable links the app's objects whole, so that the linker keeps these objects).
//
// Threads: registration happens at load time; lookups may come from any thread afterwards (both
// are guarded by a mutex).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/uikit/responder.h"

namespace uikit {

using ClassFactory = std::function<std::shared_ptr<Responder>()>;

class ClassRegistry {
 public:
  static void registerClass(std::string name, ClassFactory factory);
  // A new object of the class registered under `name`, or null when there is none.
  static std::shared_ptr<Responder> makeObject(std::string_view name);
};

template <class T>
struct ClassRegistrar {
  explicit ClassRegistrar(const char* name) {
    ClassRegistry::registerClass(
        name, [] { return std::static_pointer_cast<Responder>(std::make_shared<T>()); });
  }
};

}  // namespace uikit

// Registers ClassName under its own name at load time. Use once, at namespace scope.
#define UIKIT_REGISTER_CLASS(ClassName) \
  static const ::uikit::ClassRegistrar<ClassName> uikitClassRegistrar_##ClassName { #ClassName }
