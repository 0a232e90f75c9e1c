/*
 * Checks which window is key, how a window loads its root controller's view, when the home
 * indicator changes, and that registered classes can be made by name. The window tests go through
 * the shared `Screen` and `Application`, so what one window does shows up in state that outlives
 * it.
 */
#include "platform/uikit/window.h"

#include <gtest/gtest.h>

#include "platform/uikit/application.h"
#include "platform/uikit/class_registry.h"
#include "platform/uikit/screen.h"

using namespace uikit;

namespace {

// Answers from a plain field, so changing the field tells nobody; the screen changes only once the
// controller asks for an update.
class AutoHidingController : public ViewController {
 public:
  bool prefersHomeIndicatorAutoHidden() const override { return autoHidden; }
  bool autoHidden = false;
};

TEST(Window, StartsHiddenAndBecomesTheKeyWindow) {
  const Rect bounds = Screen::mainScreen()->bounds();
  auto first = std::make_shared<Window>(bounds);
  auto second = std::make_shared<Window>(bounds);
  EXPECT_TRUE(first->isHidden());
  EXPECT_FALSE(first->isKeyWindow());
  EXPECT_EQ(first->rootViewController(), nullptr);

  first->makeKeyAndVisible();
  EXPECT_FALSE(first->isHidden());
  EXPECT_TRUE(first->isKeyWindow());
  EXPECT_EQ(Application::sharedApplication()->keyWindow(), first);

  // Nothing is called on `first`: making another window key is enough to take the role from it.
  second->makeKeyAndVisible();
  EXPECT_FALSE(first->isKeyWindow());
  EXPECT_TRUE(second->isKeyWindow());
}

TEST(Window, ShowsItsRootViewControllersViewAtItsBounds) {
  auto window = std::make_shared<Window>(Rect{{0, 0}, {300, 500}});
  auto controller = std::make_shared<ViewController>();
  EXPECT_FALSE(controller->isViewLoaded());
  // Setting the root controller loads its view and sizes it at once, although this window is never
  // made visible.
  window->setRootViewController(controller);
  EXPECT_EQ(window->rootViewController(), controller);
  ASSERT_TRUE(controller->isViewLoaded());
  EXPECT_EQ(controller->view()->frame(), (Rect{{0, 0}, {300, 500}}));
}

TEST(Window, HomeIndicatorFollowsTheKeyWindowsRootController) {
  auto window = std::make_shared<Window>(Screen::mainScreen()->bounds());
  auto root = std::make_shared<AutoHidingController>();
  auto other = std::make_shared<AutoHidingController>();
  window->setRootViewController(root);
  // The window must be key before `root` can affect the screen; `other` belongs to no window and
  // serves as the counterexample.
  window->makeKeyAndVisible();

  other->autoHidden = true;
  other->setNeedsUpdateOfHomeIndicatorAutoHidden();  // not on screen: no effect
  EXPECT_FALSE(Screen::mainScreen()->isHomeIndicatorAutoHidden());

  root->autoHidden = true;
  EXPECT_FALSE(Screen::mainScreen()->isHomeIndicatorAutoHidden());  // not asked yet
  root->setNeedsUpdateOfHomeIndicatorAutoHidden();
  EXPECT_TRUE(Screen::mainScreen()->isHomeIndicatorAutoHidden());
  // Goes back to false to show that an update works in both directions.
  root->autoHidden = false;
  root->setNeedsUpdateOfHomeIndicatorAutoHidden();
  EXPECT_FALSE(Screen::mainScreen()->isHomeIndicatorAutoHidden());
}

class RegisteredDelegate : public Responder, public ApplicationDelegate {};
// The registered name is the class name as text, which is the string `makeObject` is given below.
UIKIT_REGISTER_CLASS(RegisteredDelegate);

TEST(ClassRegistry, MakesRegisteredClassesByName) {
  auto first = ClassRegistry::makeObject("RegisteredDelegate");
  auto second = ClassRegistry::makeObject("RegisteredDelegate");
  ASSERT_TRUE(std::dynamic_pointer_cast<ApplicationDelegate>(first));
  // Each call makes a new object rather than handing out a shared one.
  EXPECT_NE(first, second);
  EXPECT_EQ(ClassRegistry::makeObject("NoSuchClass"), nullptr);
}

}  // namespace
