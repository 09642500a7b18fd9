/*
 * Writes numbered test cases to a log component that is created and opened on first use. Begin,
 * Line and End each fetch it through log() and do nothing when it cannot be created. Close ends
 * and releases it; a later write opens a new one.
 */
#include "DriverLog.h"

#include "Classes.h"
#include "KivError.h"

namespace pelk {

IZEPLOG* DriverLog::log() {
  if (log_) return log_;
  // A failed creation is not remembered, so the next call tries again.
  if (host_.classes().Create(KIVCLSID_ZEPLOG, reinterpret_cast<void**>(&log_)) != SUCCESS) {
    log_ = nullptr;
    return nullptr;
  }
  IZEPLOG_Open(log_, file_.c_str(), module_.c_str(), nullptr, nullptr, nullptr, 0);
  return log_;
}

void DriverLog::Case(const std::string& title, const std::string& line, int verdict) {
  Begin(title);
  if (!line.empty()) Line(line);
  End(verdict);
}

void DriverLog::Begin(const std::string& title) {
  IZEPLOG* l = log();
  if (!l) return;
  // cases_ is not reset by Close, so numbers go on in a reopened log.
  IZEPLOG_Start(l, nullptr, ++cases_, title.c_str());
  open_ = true;
}

void DriverLog::Line(const std::string& text) {
  if (IZEPLOG* l = log()) IZEPLOG_Log(l, text.c_str());
}

void DriverLog::End(int verdict) {
  IZEPLOG* l = log();
  if (!l || !open_) return;
  IZEPLOG_EndTest(l, verdict, 0, "");
  open_ = false;
}

void DriverLog::Close() {
  if (!log_) return;
  open_ = false;
  IZEPLOG_End(log_);
  IZEPLOG_Release(log_);
  log_ = nullptr;
}

}  // namespace pelk
