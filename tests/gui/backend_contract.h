// What both window backends' tests share: the recorder of a form's events, a bounded wait for a
// condition a second thread brings about, and the contract cases that need no screen driving.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit.h"

namespace lumen::gui {

class Recorder : public IFormEvents {
 public:
  std::function<void(const std::string&)> onClick;
  std::function<bool()> onCloseQuery = [] { return true; };

  void OnClick(const std::string& control) override {
    {
      std::lock_guard lock(mutex_);
      clicks_.push_back(control);
    }
    if (onClick) onClick(control);
  }
  bool OnCloseQuery() override {
    ++closeQueries;
    return onCloseQuery();
  }
  std::vector<std::string> Clicks() {
    std::lock_guard lock(mutex_);
    return clicks_;
  }
  std::atomic<int> closeQueries{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> clicks_;
};

// Polls until the condition holds; throws at the deadline so the driver reports it.
inline void WaitUntil(const std::function<bool()>& condition, const std::string& what) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("timed out waiting for " + what);
    std::this_thread::sleep_for(20ms);
  }
}

// The bar of the updater's form (control "ProgressBar1", range 0 to 100 when made) keeps its
// position inside its range, whatever the download reports, up to the whole 32-bit range.
inline void ExpectProgressStaysInsideTheRange(IWindow& window) {
  EXPECT_EQ(window.ProgressMax("ProgressBar1"), 100);
  struct ProgressCase {
    int32_t min, max, position, expected;
  };
  const ProgressCase cases[] = {
      {0, 100, 50, 50},          {0, 100, 150, 100},
      {0, 100, -5, 0},           {0, 0, 5120, 0},  // a download of unknown length
      {0, 524288, 10240, 10240}, {0, 2147483647, 2147483647, 2147483647}};
  for (const ProgressCase& c : cases) {
    window.SetProgressRange("ProgressBar1", c.min, c.max);
    window.SetProgressPosition("ProgressBar1", c.position);
    EXPECT_EQ(window.ProgressPosition("ProgressBar1"), c.expected) << c.max << " " << c.position;
    EXPECT_EQ(window.ProgressMax("ProgressBar1"), c.max);
  }
  window.SetProgressRange("ProgressBar1", 0, 1000);
  window.SetProgressPosition("ProgressBar1", 900);
  window.SetProgressRange("ProgressBar1", 0, 100);
  EXPECT_EQ(window.ProgressPosition("ProgressBar1"), 100);
}

}  // namespace lumen::gui
