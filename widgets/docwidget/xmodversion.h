// The version-information object of the docwidget module (IModVersion): the widget kit's
// version record and its identification strings.
#pragma once

#include "KivModule.h"

#define KIVCLSID_MODVERSION 0x01056F2Au
#define KIVIID_MODVERSION 0x0104F5C0u

// Item IDs of GetItem.
#define MODVERSION_ITEM_PRODUCT 0x01052A7Cu
#define MODVERSION_ITEM_COMPANY 0x01052A7Du

// What GetVersion writes: four 32-bit words.
struct ModVersionRecord {
  uint32_t major, minor, revision, build;
};

typedef struct IModVersion IModVersion;
typedef struct IModVersionVtbl {
  uint32_t (*AddRef)(IModVersion* po);
  uint32_t (*Release)(IModVersion* po);
  int (*QueryInterface)(IModVersion* po, KivClsId id, void** ppo);
  int (*GetVersion)(IModVersion* po, ModVersionRecord* pRec, int size);
  int (*GetItem)(IModVersion* po, KivClsId item, char* buf, int size, int* pLen);
} IModVersionVtbl;
struct IModVersion {
  const IModVersionVtbl* pvt;
};

// The object: its table lies inside it, after two words.
struct XModVersion {
  const IModVersionVtbl* pvt;
  uint32_t nRefs;
  IModVersionVtbl vt;
};

// Allocates the object into *ppo (NULL on failure, stored first): 0 or 2.
int xmodversion_New(void** ppo, IShell* piShell, IModule* piModule);
void xmodversion_Ctor(XModVersion* me);
