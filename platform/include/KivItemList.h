/* The list widget (class 0x01054A92) with its item-holder interface (0x01015934), the item
 * widget (class 0x010551E0) and the item model (IItemModel, class 0x010551EA) a list draws its
 * items from. C-compatible. */
#ifndef KIV_ITEMLIST_H
#define KIV_ITEMLIST_H

#include "KivModel.h"
#include "KivTypes.h"
#include "KivWidget.h"

#define KIVCLSID_ListWidget 0x01054A92u
#define KIVIID_ItemHolder 0x01015934u
#define KIVCLSID_ItemWidget 0x010551E0u
#define KIVCLSID_ItemModel 0x010551EAu

typedef struct IItemHolder IItemHolder;
typedef struct IItemModel IItemModel;
typedef void (*PFNITEMFREE)(void* pItem);

/* The widget operations, then the item widget the list draws its items with (slot 14). The list
 * keeps a reference to its model and item widget; it draws from the loop, never inside these
 * calls. */
typedef struct IItemHolderVtbl {
  uint32_t (*AddRef)(IItemHolder* po);
  uint32_t (*Release)(IItemHolder* po);
  int (*QueryInterface)(IItemHolder* po, KivClsId id, void** ppo);
  boolean (*HandleEvent)(IItemHolder* po, KivEvent evt, uint16_t wp, KivEventParam dwp);
  void (*SetHandler)(IItemHolder* po, HandlerDesc* pDesc);
  void (*GetPreferredExtent)(IItemHolder* po, WExtent* pe);
  void (*GetExtent)(IItemHolder* po, WExtent* pe);
  void (*SetExtent)(IItemHolder* po, const WExtent* pe);
  void (*GetParent)(IItemHolder* po, IContainer** ppc);
  void (*SetParent)(IItemHolder* po, IContainer* pc);
  void (*Draw)(IItemHolder* po, ICanvas* piCanvas, int x, int y);
  boolean (*IntersectOpaque)(IItemHolder* po, KivRect* pOut, const KivRect* pIn);
  int (*GetModel)(IItemHolder* po, KivClsId iid, IModel** ppm);
  int (*SetModel)(IItemHolder* po, IModel* pm);
  void (*SetWidget)(IItemHolder* po, IWidget* piw);
} IItemHolderVtbl;

struct IItemHolder {
  const IItemHolderVtbl* pvt;
};

#define IITEMHOLDER_Release(p) ((p)->pvt->Release(p))
#define IITEMHOLDER_SetWidget(p, w) ((p)->pvt->SetWidget((p), (w)))

/* A model of items (opaque pointers); the free function is called for each item it drops
 * (replaced, deleted, or left at its last release). Every call answers inside it: GetAt,
 * ReplaceAt and DeleteAt answer EBADPARM for an index past the end; InsertAt puts an index past
 * the end at the end. An item the model refused (a failed InsertAt or Add) stays the caller's to
 * free. */
typedef struct IItemModelVtbl {
  uint32_t (*AddRef)(IItemModel* po);
  uint32_t (*Release)(IItemModel* po);
  int (*QueryInterface)(IItemModel* po, KivClsId id, void** ppo);
  int (*AddListener)(IItemModel* po, ModelListener* pl);
  int (*Size)(IItemModel* po);
  int (*GetAt)(IItemModel* po, uint32_t index, void** ppItem);
  int (*ReplaceAt)(IItemModel* po, uint32_t index, void* pItem);
  int (*DeleteAt)(IItemModel* po, uint32_t index);
  int (*InsertAt)(IItemModel* po, uint32_t index, void* pItem);
  int (*Add)(IItemModel* po, void* pItem);
  int (*DeleteAll)(IItemModel* po);
  int (*Reserved11)(IItemModel* po);
  void (*SetFreeFn)(IItemModel* po, PFNITEMFREE pfn);
} IItemModelVtbl;

struct IItemModel {
  const IItemModelVtbl* pvt;
};

#define IITEMMODEL_Release(p) ((p)->pvt->Release(p))
#define IITEMMODEL_Size(p) ((p)->pvt->Size(p))
#define IITEMMODEL_GetAt(p, i, pp) ((p)->pvt->GetAt((p), (i), (pp)))
#define IITEMMODEL_InsertAt(p, i, it) ((p)->pvt->InsertAt((p), (i), (it)))
#define IITEMMODEL_SetFreeFn(p, fn) ((p)->pvt->SetFreeFn((p), (fn)))

#endif
