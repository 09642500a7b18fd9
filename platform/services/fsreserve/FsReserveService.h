// The objects device modules see of the reservation file-system fake: "FileSystem2 Service"
// (IFileSystem2 with IFSReserve) and the privilege set with its subsets, remote openers and
// remote references, all over one FsModel.
#ifndef PELK_SERVICES_FSRESERVE_FSRESERVESERVICE_H
#define PELK_SERVICES_FSRESERVE_FSRESERVESERVICE_H

#include <cstdint>

#include "FsModel.h"

namespace fsreserve {

class FsReserveService {
 public:
  explicit FsReserveService(FsModel& model) : model_(model) {}

  // Creates KIVCLSID_FILESYSTEM2 (with the module's own privileges) or KIVCLSID_PRIVSET into
  // *out; 3 for any other class.
  int CreateInstance(uint32_t clsid, void** out);

  // A file system that runs with exactly these privileges (what a remote opener hands out).
  IFileSystem2* NewFileSystem(const Privileges& privileges);

  FsModel& model() { return model_; }

 private:
  FsModel& model_;
};

}  // namespace fsreserve

#endif
