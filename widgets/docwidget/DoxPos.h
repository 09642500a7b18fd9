// The document cursor: a reference-counted position in a document that form controls move
// between tokens, siblings, parents and children and query for names, text and attributes as
// wide text; its second interface hands a control what it needs from the store.
#pragma once

#include <cstdint>

#include "KivTypes.h"
#include "dox.h"

#define KIVIID_DOXPOS 0x0102E886u
#define KIVIID_DOXPOSDOC 0x0102E887u

struct IDoxPos;
struct IDoxPosVtbl {
  uint32_t (*AddRef)(IDoxPos* po);
  uint32_t (*Release)(IDoxPos* po);
  int (*QueryInterface)(IDoxPos* po, KivClsId id, void** ppo);
  int (*Clone)(IDoxPos* po, IDoxPos** ppo);
  boolean (*NextSibling)(IDoxPos* po);
  boolean (*PrevSibling)(IDoxPos* po);
  boolean (*Parent)(IDoxPos* po);
  boolean (*FirstChild)(IDoxPos* po);
  boolean (*NextNode)(IDoxPos* po, int* pDepth);
  boolean (*PrevNode)(IDoxPos* po, int* pDepth);
  int (*GetTagName)(IDoxPos* po, KivWChar* buf, int size);
  int (*GetNodeText)(IDoxPos* po, KivWChar* buf, int size, int offset, int* pUsed);
  int (*GetAttrNameAt)(IDoxPos* po, int n, KivWChar* buf, int size);
  int (*GetAttrValueAt)(IDoxPos* po, int n, KivWChar* buf, int size);
  int (*GetAttrValueByName)(IDoxPos* po, const KivWChar* name, KivWChar* buf, int size);
  int (*GetAttrIntByName)(IDoxPos* po, const KivWChar* name, int def);
  boolean (*AttrValueEquals)(IDoxPos* po, const KivWChar* name, const KivWChar* value);
  boolean (*IsElement)(IDoxPos* po);
  boolean (*IsTagName)(IDoxPos* po, const KivWChar* name);
  boolean (*GetControlWidget)(IDoxPos* po, boolean create, void** ppo);
};
struct IDoxPos {
  const IDoxPosVtbl* pvt;
};

struct IDoxPosDoc;
struct IDoxPosDocVtbl {
  uint32_t (*AddRef)(IDoxPosDoc* po);
  uint32_t (*Release)(IDoxPosDoc* po);
  int (*QueryInterface)(IDoxPosDoc* po, KivClsId id, void** ppo);
  int (*GetWebObject)(IDoxPosDoc* po, void** ppo);
  int (*ResolveUrl)(IDoxPosDoc* po, const char* rel, char* buf, int size);
  int (*EncodeText)(IDoxPosDoc* po, uint8_t* buf, int cap, const KivWChar* text, int count,
                    int* pUsed, boolean terminate);
  int (*DecodeText)(IDoxPosDoc* po, KivWChar* buf, int cap, const uint8_t* bytes, int count,
                    int* pUsed, boolean terminate);
  void (*AdjustLoadCount)(IDoxPosDoc* po, boolean up);
  int (*LoadImage)(IDoxPosDoc* po, uint16_t id, void** ppo);
  uint32_t (*GetImageOptions)(IDoxPosDoc* po);
  uint8_t* (*GetScratch)(IDoxPosDoc* po, int* pSize);
};
struct IDoxPosDoc {
  const IDoxPosDocVtbl* pvt;
};

IDoxPos* DoxPos_New(DoxDoc* doc, int pos);
// The position a cursor stands on.
int DoxPos_GetPos(IDoxPos* po);
