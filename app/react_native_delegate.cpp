/*
 * Locates the JavaScript bundle and makes the root view controller; both location methods end in
 * one main-bundle lookup, so overriding `bundleURL` changes the answer of both.
 */
#include "app/react_native_delegate.h"

#include "platform/dispatch/queue_check.h"
#include "platform/foundation/bundle.h"
#include "platform/sdk/home_indicator.h"

std::optional<foundation::Url> ReactNativeDelegate::sourceURLForBridge(
    const std::shared_ptr<rn::Bridge>&) {
  return bundleURL();  // virtual: a subclass's location is honoured
}

std::optional<foundation::Url> ReactNativeDelegate::bundleURL() {
  return foundation::Bundle::mainBundle()->urlForResource(kBundleResourceName,
                                                          kBundleResourceExtension);
}

std::shared_ptr<uikit::ViewController> ReactNativeDelegate::createRootViewController() {
  // Unlike the lookups above, this creates a UIKit object, hence the main-queue check.
  DCHECK_ON_QUEUE(dispatch::mainQueue());
  return std::make_shared<sdk::HomeIndicatorViewController>();
}
