/*
 * Tables that pin how the names JavaScript sees are derived from native ones: a method's from its
 * declaration, a module's from its class or declared name, and a view component's from the module
 * name.
 */
#include <gtest/gtest.h>

#include "platform/react_native/method_record.h"
#include "platform/react_native/module_registry.h"

namespace {

// A given JavaScript name wins. Otherwise the text before the first colon is taken and its
// surrounding whitespace trimmed, so " \n\t destroyAds \r\n:(nonnull NSNumber *)node" gives
// "destroyAds". If nothing is left, as in " \n :x", there is no name.
TEST(Names, JavaScriptMethodNameOfARecord) {
  struct Case {
    const char* jsName;
    const char* nativeMethod;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", "createRelay:reject:", "createRelay"},
      {"", "convertUrl:resolve:reject:", "convertUrl"},
      {"", "stop", "stop"},
      {"", "contentDidFinishPlaying:(nonnull NSNumber *)node", "contentDidFinishPlaying"},
      {"", " \n\t destroyAds \r\n:(nonnull NSNumber *)node", "destroyAds"},
      {"", "  open  ", "open"},
      {"resolveRequestWithData", "resolveRequest:data:contentType:", "resolveRequestWithData"},
      {"", ":reject:", std::nullopt},
      {"", " \n :x", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rn::jsMethodName({c.jsName, c.nativeMethod, false}), c.expected) << c.nativeMethod;
  }
}

// A declared name replaces the class name, and a leading RCT or RK is dropped from either, while
// RN stays.
TEST(Names, ModuleAndComponentNames) {
  struct Case {
    const char* className;
    const char* declared;
    const char* moduleName;
    const char* componentName;
  };
  const Case cases[] = {
      {"ZmConfigFetcher", "", "ZmConfigFetcher", "ZmConfigFetcher"},
      {"VastPlayerManager", "", "VastPlayerManager", "VastPlayer"},
      {"RNExternalLinkAccount", "", "RNExternalLinkAccount", "RNExternalLinkAccount"},
      {"RCTLinkingManager", "", "LinkingManager", "Linking"},
      {"RKThing", "", "Thing", "Thing"},
      {"Whatever", "RCTDeclared", "Declared", "Declared"},
      {"Whatever", "Named", "Named", "Named"},
      {"RCTViewManager", "", "ViewManager", "View"},
      {"ManagerOfThings", "", "ManagerOfThings", "ManagerOfThings"},
  };
  for (const auto& c : cases) {
    // The component name is made from the finished module name, and "Manager" is cut only at its
    // end: RCTViewManager becomes ViewManager, then View, but ManagerOfThings keeps its name.
    const std::string moduleName = rn::moduleNameFor(c.className, c.declared);
    EXPECT_EQ(moduleName, c.moduleName) << c.className;
    EXPECT_EQ(rn::componentNameFor(moduleName), c.componentName) << c.className;
  }
}

}  // namespace
