/*
 * Checks the two things the React Native delegate supplies: the location of the script to run, and
 * the root view controller. The script is looked up in the main bundle, which each location test
 * sets with a temporary package before it asks.
 */
#include "app/react_native_delegate.h"

#include <gtest/gtest.h>

#include "platform/sdk/home_indicator.h"
#include "tests/app/app_fixtures.h"

using apptest::TempPackage;

namespace {

TEST(ReactNativeDelegate, BundleLocationIsTheMainBundlesMainJsbundle) {
  TempPackage package;
  package.write("main.js", "");
  package.write("index.jsbundle", "");
  ReactNativeDelegate delegate;
  // `main.js` has the right name and `index.jsbundle` the right extension, but both must match in
  // one file.
  EXPECT_FALSE(delegate.bundleURL());  // only other names and extensions
  EXPECT_FALSE(delegate.sourceURLForBridge(nullptr));

  package.write("main.jsbundle", "// the app");  // looked up again on every call
  const auto expected = foundation::Url::fileUrl((package.path() / "main.jsbundle").string());
  EXPECT_EQ(delegate.bundleURL(), expected);
  EXPECT_EQ(delegate.sourceURLForBridge(nullptr), expected);
  dispatch::drainMainQueue();
  const auto bridge = rn::Bridge::create(rn::ModuleRegistry());
  // A real bridge gives the same answer as null: the location does not depend on it.
  EXPECT_EQ(delegate.sourceURLForBridge(bridge), expected);
}

TEST(ReactNativeDelegate, SourceUrlHonoursAnOverriddenBundleUrl) {
  class Elsewhere : public ReactNativeDelegate {
   public:
    // A subclass changes the location in this one place; `sourceURLForBridge` must return it even
    // though the package holds a `main.jsbundle`.
    std::optional<foundation::Url> bundleURL() override {
      return foundation::Url::parse("http://127.0.0.1:8081/index.bundle");
    }
  };
  TempPackage package;
  package.write("main.jsbundle", "");
  Elsewhere delegate;
  EXPECT_EQ(delegate.sourceURLForBridge(nullptr),
            foundation::Url::parse("http://127.0.0.1:8081/index.bundle"));
}

TEST(ReactNativeDelegate, EachRootViewControllerIsANewHomeIndicatorController) {
  ReactNativeDelegate delegate;
  const auto first = std::dynamic_pointer_cast<sdk::HomeIndicatorViewController>(
      delegate.createRootViewController());
  const auto second = std::dynamic_pointer_cast<sdk::HomeIndicatorViewController>(
      delegate.createRootViewController());
  // Both controllers are alive here, so different pointers do mean two objects and not one address
  // used again.
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_FALSE(first->prefersHomeIndicatorAutoHidden());
  EXPECT_FALSE(second->prefersHomeIndicatorAutoHidden());
}

}  // namespace
