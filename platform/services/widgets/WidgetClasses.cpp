// The host's one set of widget classes and the fakes watching them.
#include "WidgetClasses.h"

#include <algorithm>
#include <memory>

#include "Classes.h"
#include "FormWidgets.h"
#include "Host.h"

namespace pelk {
namespace widgets {

void RegisterRootContainer(Host& host);  // RootContainer.cpp

WidgetClasses& WidgetClassesOf(Host& host) {
  auto* s = host.Extension<WidgetClasses>("widgetclasses");
  if (!s) s = host.SetExtension("widgetclasses", std::make_shared<WidgetClasses>());
  return *s;
}

void RegisterWidgetClasses(Host& host) {
  WidgetClassesOf(host);
  RegisterFormWidgets(host);
  RegisterRootContainer(host);
}

void Watch(Host& host, WidgetWatcher* watcher) {
  auto& v = WidgetClassesOf(host).watchers;
  if (std::find(v.begin(), v.end(), watcher) == v.end()) v.push_back(watcher);
}

}  // namespace widgets
}  // namespace pelk
