// What every reservation case shares: the fresh-path, QueryInterface and "not supported" rules,
// one-line failures, and the data buffers the cases fill.
#ifndef FSRESERVETEST_CASESUPPORT_H
#define FSRESERVETEST_CASESUPPORT_H

#include "Suites.h"
#include "device/FSReserve.h"

namespace fsr {

// A case's verdict before anything decided it.
constexpr int kNoVerdict = -1;

enum FreshResult {
  kFreshAbsent,   // the path did not exist
  kFreshRemoved,  // it existed and was removed (or its removal answered 257 or 265)
  kFreshFailed,   // it existed and could not be removed; the message is printed
};

// Stats path and removes what is there: RmDir when the mode word is exactly 0x4000, else Unlink.
// A removal result of 0, 257 or 265 is silent; any other prints "File Exists and can not be
// removed: %d". Whether a removed path fails the case is the case's own rule.
FreshResult MakeFresh(SuiteObject* suite, IFileSystem2* fs, const char* path);

// QueryInterface for IFSReserve on fs. Returns kNoVerdict with *out set, or the verdict after
// printing why: 2 for "IFSReserve interface is not supported" (3), 1 for "QI: %d".
int QueryReserve(SuiteObject* suite, IFileSystem2* fs, IFSReserve** out);

// The verdict for a failed reservation call: on the case's first reservation call 20 prints
// "Underlying filesystem does not support reservation" and gives 2; otherwise the format is
// printed with the error and the verdict is 1.
int ReservationFailure(SuiteObject* suite, bool firstCall, int err, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Prints one failure line and gives verdict 1.
int Fail(SuiteObject* suite, const char* format, ...) __attribute__((format(printf, 2, 3)));

// bpb x (available - keep) in 64 bits: the bytes of every available block but the keep blocks a
// case leaves free. With fewer than keep blocks available it prints the two counts and gives
// verdict 1, so the case sends no request computed from a count that would wrap around.
int BytesLeavingFree(SuiteObject* suite, uint32_t bpb, uint32_t available, uint32_t keep,
                     uint64_t* bytes);

// Reports the verdict (pass when nothing decided otherwise); a test function returns this.
int EndCase(SuiteObject* suite, int verdict);

// A data buffer of size bytes, every one of them fill, from the environment's allocate operation;
// 0 or the environment's error.
int AllocFilled(SuiteObject* suite, uint32_t size, char fill, char** out);
// Frees a buffer from AllocFilled (through the reallocate operation with size 0) and clears it.
void FreeBuffer(SuiteObject* suite, char** buffer);

// Release helpers that clear the pointer and never call a null object.
void ReleaseFile(IFSFile** file);
void ReleaseReserve(IFSReserve** reserve);

}  // namespace fsr

#endif
