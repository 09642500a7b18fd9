// The document source model: a bounded byte pipe between a producer (an attached platform
// source, or the application writing) and the document widget as its single reader; and the
// adapter that presents a platform source as an asynchronous stream.
#pragma once

#include <cstdint>

#include "KivSource.h"
#include "ModelBase.h"

#define KIVIID_DOCMODEL 0x0102D692u

#define EVT_DOCMODEL_NEWDOC 0x1200u
#define EVT_DOCMODEL_ABORT 0x1201u

#define DOCMODEL_DEFAULT_SIZE 512

struct IDocModel;
struct IDocModelVtbl {
  IModelVtbl base;
  int (*SetSource)(IDocModel* po, ISource* piSource);
  int (*Write)(IDocModel* po, const void* pBuf, int32_t len, int32_t* pWritten);
  void (*WaitWritable)(IDocModel* po, KivCallback* pcb);
  void (*Reset)(IDocModel* po);
  void (*Abort)(IDocModel* po);
  int (*SetBufferSize)(IDocModel* po, int32_t size);
};
struct IDocModel {
  const IDocModelVtbl* pvt;
};

#define IDOCMODEL_SetSource(p, s) ((p)->pvt->SetSource((p), (s)))
#define IDOCMODEL_Write(p, b, n, pw) ((p)->pvt->Write((p), (b), (n), (pw)))
#define IDOCMODEL_WaitWritable(p, pcb) ((p)->pvt->WaitWritable((p), (pcb)))
#define IDOCMODEL_Reset(p) ((p)->pvt->Reset(p))
#define IDOCMODEL_Abort(p) ((p)->pvt->Abort(p))
#define IDOCMODEL_SetBufferSize(p, n) ((p)->pvt->SetBufferSize((p), (n)))

// Flags of the model.
#define DOCMODEL_END_SEEN 1
#define DOCMODEL_END_DELIVERED 2

struct DocModel {
  ModelBase base;
  IShell* piShell;
  ISource* piSource;
  uint8_t* pBuf;
  int32_t nEnd;
  int32_t nRead;
  KivCallback* pWriters;  // FIFO of waiting writers, linked through pReserved
  KivCallback* pReaders;  // FIFO of waiting readers, linked through pReserved
  KivCallback cbReadable;
  int32_t nSize;
  uint32_t dwFlags;
  DocModel* pNextModel;  // every live model, so a waiter's cancel can find its list
  IDocModelVtbl vt;
};

int DocModel_New(IDocModel** ppo, IShell* piShell, IModule* piModule);
// The reader's direct operations. Peek's status: 0 end delivered, -2 more may come, -1 no
// buffer.
const uint8_t* DocModel_Peek(IDocModel* po, int32_t* pCount, int* pStatus);
void DocModel_Consume(IDocModel* po, int32_t n);
void DocModel_WaitData(IDocModel* po, KivCallback* pcb);

typedef void (*PFNSTREAMPROGRESS)(void* pData, int32_t result);
IAStream* SourceAStream_New(ISource* piSource, PFNSTREAMPROGRESS pfnProgress, void* pData,
                            IShell* piShell);
