// Reading a module's test list the way the frame applet gets it, without running an entry.
#include "Registration.h"

#include <cstring>

#include "Applets.h"
#include "Classes.h"
#include "Host.h"
#include "Ledger.h"
#include "Loader.h"

namespace pelk {

namespace {

// The records the framework and its modules agree on (the test object's table, the list header
// and the 156-byte entry), as far as reading a list needs them.
struct Entry {
  Entry* next;
  void (*run)(void*);
  void (*resume)(void*);
  int32_t kind;
  uint16_t repeat;
  char name[128];
  uint8_t noResultMenu;
  uint32_t moduleWord;
  uint8_t clearHeaders;
  uint8_t noProgress;
};
struct List {
  uint16_t count;
  uint16_t repeat;
  Entry* entries;
  Entry* head;
};
struct Table {
  uint32_t (*addRef)(void*);
  uint32_t (*release)(void*);
  List* (*init)(void*, char*);
  void* getCurrentTest;
  void* setCurrentTest;
  void* resumeTest;
  void* showText;
  void* showTextW;
  void (*free)(void*);
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(Entry) == 156 && sizeof(List) == 12);
#endif

}  // namespace

Registration ManifestRegistration(Host& host, const std::string& module) {
  return ManifestRegistration(host.loader(), module);
}

Registration ManifestRegistration(const Loader& loader, const std::string& module) {
  Registration reg;
  const ModuleInfo* m = loader.Find(module);
  if (!m) {
    reg.error = "no module named " + module;
    return reg;
  }
  for (const ManifestHandler& h : m->mif.handlers) {
    if (h.type.rfind("zep:", 0) != 0) continue;
    std::string name = h.type.substr(4);
    if (name.rfind("u:", 0) == 0) name = name.substr(2);
    reg.framework = true;
    reg.frameworkName = name;
    reg.testClass = h.cls;
    break;
  }
  return reg;
}

Registration ReadRegistration(Host& host, const std::string& module) {
  Registration reg = ManifestRegistration(host, module);
  if (!reg.framework) return reg;
  // The module's code runs as its applet would: its own resource file is the applet's.
  const ModuleInfo* m = host.loader().Find(module);
  const KivClsId previous = host.applets().CurrentClass();
  if (m && !m->mif.applets.empty()) host.applets().SetCurrentClass(m->mif.applets.front());
  struct Restore {
    Host& h;
    KivClsId c;
    ~Restore() { h.applets().SetCurrentClass(c); }
  } restore{host, previous};
  void* obj = nullptr;
  int r = host.classes().Create(reg.testClass, &obj);
  if (r != SUCCESS || !obj) {
    reg.error = "its test object cannot be created (result " + std::to_string(r) + ")";
    return reg;
  }
  const Table* table = *static_cast<const Table* const*>(obj);
  char name[32] = {};
  List* list = table->init ? table->init(obj, name) : nullptr;
  if (list) {
    reg.listed = true;
    for (uint16_t i = 0; list->entries && i < list->count; ++i) {
      const Entry& e = list->entries[i];
      RegisteredEntry re;
      re.name.assign(e.name, strnlen(e.name, sizeof e.name));
      re.kind = e.kind;
      re.hasRun = e.run != nullptr;
      reg.entries.push_back(re);
    }
    host.ledger().Release(list->entries);
    host.ledger().Release(list);
  } else {
    reg.error = "its init answered no test list";
  }
  if (table->free) table->free(obj);
  table->release(obj);
  host.loop().RunUntilIdle();
  return reg;
}

}  // namespace pelk
