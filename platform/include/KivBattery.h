/* The battery (IBattery, class 0x0102A188): its values read by item, its model (interface
 * 0x0101593A, an IModel) whose listeners hear of changes, and the battery notifier (class
 * 0x0102A189) whose EVT_NOTIFY tells registered applets the same. C-compatible. */
#ifndef KIV_BATTERY_H
#define KIV_BATTERY_H

#include "KivModel.h"
#include "KivTypes.h"

#define KIVCLSID_BATTERY 0x0102A188u
#define KIVCLSID_BATTERYNOTIFIER 0x0102A189u

/* Items of IBATTERY_GetBatteryItem. */
#define KIV_BATTERY_ITEM_STATUS 0        /* status code */
#define KIV_BATTERY_ITEM_LEVEL 1         /* low 16 bits the level, high 16 bits the scale */
#define KIV_BATTERY_ITEM_CHARGERSTATUS 2 /* charger status code */
#define KIV_BATTERY_ITEM_EXTPWR 3        /* non-zero while external power is present */

/* Masks of the battery notifier; the KivNotify's pData carries the new value as a word. */
#define NMASK_BATTERY_STATUS_CHANGE 0x0001
#define NMASK_BATTERY_LEVEL_CHANGE 0x0002
#define NMASK_BATTERY_CHARGERSTATUS_CHANGE 0x0004
#define NMASK_BATTERY_EXTPWR_CHANGE 0x0008

/* Codes of the model's events; the event's dwParam carries the new value. */
#define EVT_MDL_BATTERY_STATUS_CHANGE 1
#define EVT_MDL_BATTERY_LEVEL_CHANGE 2
#define EVT_MDL_BATTERY_CHARGERSTATUS_CHANGE 3
#define EVT_MDL_BATTERY_EXTPWR_CHANGE 4

/* Calling context: GetBatteryItem answers inside the call with the value now. Changes reach the
 * model's listeners and, as EVT_NOTIFY, the applets registered with the notifier, from the loop
 * when the battery changes, never inside a call of the module; a value may change with only one
 * of the two told. The model outlives the battery object: cancel its listeners before releasing
 * it. */
typedef struct IBattery IBattery;

typedef struct IBatteryVtbl {
  uint32_t (*AddRef)(IBattery* po);
  uint32_t (*Release)(IBattery* po);
  /* KIVIID_MODEL answers the battery's model (with a reference). */
  int (*QueryInterface)(IBattery* po, KivClsId id, void** ppo);
  /* SUCCESS with the item's value, EBADPARM for an unknown item or a NULL out, or the error of
   * a battery that cannot tell. */
  int (*GetBatteryItem)(IBattery* po, uint32_t nItem, uint32_t* pdwValue);
} IBatteryVtbl;

struct IBattery {
  const IBatteryVtbl* pvt;
};

#define IBATTERY_AddRef(p) ((p)->pvt->AddRef(p))
#define IBATTERY_Release(p) ((p)->pvt->Release(p))
#define IBATTERY_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define IBATTERY_GetBatteryItem(p, i, pv) ((p)->pvt->GetBatteryItem((p), (i), (pv)))
#define IBATTERY_GetBatteryStatus(p, pv) IBATTERY_GetBatteryItem((p), KIV_BATTERY_ITEM_STATUS, (pv))
#define IBATTERY_GetBatteryLevel(p, pv) IBATTERY_GetBatteryItem((p), KIV_BATTERY_ITEM_LEVEL, (pv))
#define IBATTERY_GetBatteryChargerStatus(p, pv) \
  IBATTERY_GetBatteryItem((p), KIV_BATTERY_ITEM_CHARGERSTATUS, (pv))
#define IBATTERY_IsExternalPowerPresent(p, pv) \
  IBATTERY_GetBatteryItem((p), KIV_BATTERY_ITEM_EXTPWR, (pv))

#endif
