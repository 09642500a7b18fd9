// The result log of a test driver the stand-in plays (a test outside the suite that a helper
// applet answers): one case per thing the driver saw, written through the suite's own log
// component (class 0x010138B9), so runs and scenarios judge it like any module's log.
#pragma once

#include <string>

#include "Host.h"
#include "ZepLog.h"

namespace pelk {

class DriverLog {
 public:
  DriverLog(Host& host, std::string file, std::string module)
      : host_(host), file_(std::move(file)), module_(std::move(module)) {}
  ~DriverLog() { Close(); }
  DriverLog(const DriverLog&) = delete;
  DriverLog& operator=(const DriverLog&) = delete;

  // The log object (created and opened on first use; null when the component is missing).
  IZEPLOG* log();
  // The log while it is open, without opening one (null before the first use and after Close).
  IZEPLOG* current() const { return log_; }
  // One case: its title, lines, and verdict (1 SUCCESS, 2 FAILED).
  void Case(const std::string& title, const std::string& line, int verdict);
  // The same in steps, for a case others write lines into while it is open.
  void Begin(const std::string& title);
  void Line(const std::string& text);
  void End(int verdict);
  bool open() const { return open_; }
  void Close();

 private:
  Host& host_;
  std::string file_;
  std::string module_;
  IZEPLOG* log_ = nullptr;
  int cases_ = 0;
  bool open_ = false;
};

}  // namespace pelk
