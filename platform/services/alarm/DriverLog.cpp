/*
 * Writes numbered cases to a log object that is created and opened by the first case and released
 * by Close; a later case opens it again and the numbering goes on.
 */
#include "DriverLog.h"

#include "Classes.h"
#include "KivError.h"

namespace pelk {

IZEPLOG* DriverLog::log() {
  if (log_) return log_;
  if (host_.classes().Create(KIVCLSID_ZEPLOG, reinterpret_cast<void**>(&log_)) != SUCCESS) {
    log_ = nullptr;
    return nullptr;
  }
  IZEPLOG_Open(log_, file_.c_str(), module_.c_str(), nullptr, nullptr, nullptr, 0);
  return log_;
}

void DriverLog::Case(const std::string& title, const std::string& line, int verdict) {
  IZEPLOG* l = log();
  // Without a log object the case is skipped and uses no number.
  if (!l) return;
  IZEPLOG_Start(l, nullptr, ++cases_, title.c_str());
  if (!line.empty()) IZEPLOG_Log(l, line.c_str());
  IZEPLOG_EndTest(l, verdict, 0, "");
}

void DriverLog::Close() {
  if (!log_) return;
  IZEPLOG_End(log_);
  IZEPLOG_Release(log_);
  log_ = nullptr;
}

}  // namespace pelk
