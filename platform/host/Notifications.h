// Shell notifications: registrations (ISHELL_RegisterNotify and the manifests' static ones) and
// delivery of EVT_NOTIFY with a KivNotify record to every owner whose mask matches.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "Kiv.h"

namespace pelk {

class Host;

struct NotifyRecord {
  uint64_t timeMs;
  KivClsId notifier;
  uint32_t mask;
  std::vector<KivClsId> delivered;
};

class Notifications {
 public:
  explicit Notifications(Host& host) : host_(host) {}
  // mask 0 ends the registration.
  int Register(KivClsId owner, KivClsId notifier, uint32_t mask);
  uint32_t MaskOf(KivClsId owner, KivClsId notifier) const;
  // Raises a notification: queued EVT_NOTIFY to each matching owner (a not-running owner is
  // created, as a send would) that reaches accepts (every one when it is empty). Answers the
  // number of owners reached.
  int Notify(KivClsId notifier, uint32_t mask, void* data,
             const std::function<bool(KivClsId owner)>& reaches = {});
  const std::vector<NotifyRecord>& log() const { return log_; }
  // Drops the record of raised notifications (the registrations stay).
  void ForgetRecords() { std::vector<NotifyRecord>().swap(log_); }

 private:
  Host& host_;
  std::map<std::pair<KivClsId, KivClsId>, uint32_t> regs_;  // (owner, notifier) -> mask
  std::vector<NotifyRecord> log_;
};

}  // namespace pelk
