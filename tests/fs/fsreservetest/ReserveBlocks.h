// Steps the SetGroup and reservation cases share: setting the group's limit, reading it back,
// giving it back at the end, and writing fixed texts to a file.
#ifndef FSRESERVETEST_RESERVEBLOCKS_H
#define FSRESERVETEST_RESERVEBLOCKS_H

#include "CaseSupport.h"

namespace fsr {

// The limit of FILE_RESERVE_GID as found (L0, U0), as set (R, L1, U1), and whether L0 was read
// (only a limit that was read is put back).
struct LimitSteps {
  IFSReserve* reserve = nullptr;
  uint64_t limit0 = 0;
  uint64_t used0 = 0;
  bool read0 = false;
  uint64_t request = 0;
  uint64_t limit1 = 0;
  uint64_t used1 = 0;
};

// What a read-back prints with the limit and used count.
enum ReadBackText {
  kUpdatedText,       // "Updated reservation limit ..."
  kAfterWrittenText,  // "After file was WRITTEN, ..."
  kAfterDeletedText,  // "After file was DELETED, ..."
  kAfterMoreText,     // "After more data was written to file, ..."
};

// Reads (L0, U0) and prints them. On the case's first reservation call 20 means not supported;
// otherwise any error prints "GetReservation1: %d".
int ReadOriginalLimit(SuiteObject* suite, LimitSteps* s, bool firstCall);
// Sets the limit to s->request, reads it back into (L1, U1) and checks it.
int ApplyLimit(SuiteObject* suite, LimitSteps* s);
// Reads (Ln, Un) back: the error message is numbered n (3 to 5), the text is printed and the
// limit must still be the request.
int ReadBack(SuiteObject* suite, LimitSteps* s, int n, ReadBackText text, uint64_t* limit,
             uint64_t* used);
// Puts L0 back when it was read (result ignored) and releases the interface.
void GiveBackLimit(LimitSteps* s);

// One Write of text (length bytes): a failure or short count prints "Write: %d, written %d".
int WriteText(SuiteObject* suite, IFSFile* file, const char* text, uint32_t length,
              uint32_t* total);
// Writes a 9-byte text once and prints "Wrote %d bytes to %s".
int WriteOnce(SuiteObject* suite, IFSFile* file, const char* text9, const char* path);

// The reservation preamble: QueryInterface, (L0, U0) read (20 there means not supported), the limit
// set to s->request and read back into (L1, U1), "Requested reservation 0x%llx, reserved 0x%llx"
// when it differs.
int Preamble(SuiteObject* suite, LimitSteps* s);

enum Announce { kQuiet, kCreatedFile, kCreateAFile };
// Opens path with "rwc" ("Creat: %d" on error) and prints "Created file %s" or "Create a file %s".
int OpenCreated(SuiteObject* suite, const char* path, Announce announce, IFSFile** file);
// Puts path into FILE_RESERVE_GID ("SetGroup: %d") and prints "Added %s path to Pelk File Reserve".
int AddToGroup(SuiteObject* suite, IFSReserve* reserve, const char* path);

// The short-file message of the chunked fill.
enum ShortFileText { kShortCreated, kShortPleaseVerify };
// The chunked fill F(P, T): opens path with "crw", writes chunks of 5 blocks of 'a' (*chunk, made
// when null) while a whole chunk is left, then 512-byte blocks up to target.
int ChunkedFill(SuiteObject* suite, const char* path, uint64_t target, uint32_t bpb,
                ShortFileText shortText, IFSFile** file, char** chunk);
// Up to a grouped, empty file at path under a 10 MB limit: StatVFS, the free-space precondition,
// the preamble, the fresh path (which goes on), the file made and put in the group.
int GroupedFileSetUp(SuiteObject* suite, LimitSteps* s, const char* path, uint32_t* bpb);
// Stats the filled file and prints its size and the group's used count.
int ReportGroupedFile(SuiteObject* suite, LimitSteps* s, const char* path, uint32_t bpb);

inline uint64_t Max64(uint64_t a, uint64_t b) { return a > b ? a : b; }
// Whole blocks in bytes, for the lines that print both; a device that says its blocks are 0 bytes
// gets 0 rather than a division by zero.
inline uint64_t BlocksIn(uint64_t bytes, uint32_t bpb) { return bpb != 0 ? bytes / bpb : 0; }

}  // namespace fsr

#endif
