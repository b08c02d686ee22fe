// The updater's run as its command line asks (command_line.h), shared by the program entries of
// every platform: the window, or a run for a scheduler or an administrator.
//
// Contract:
// - With no argument the window runs exactly as it always has; its failures go to the log.
// - --check, --install and the check of --background run on a toolkit that shows nothing and need
//   no display; --background makes the window toolkit only when it offers a release.
// - A release that its metadata rolls out to a share of installations is offered to these runs
//   only where this installation's bucket (release/rollout.h) falls within the share; an
//   installation whose identifier cannot be kept is outside every partial rollout. The window's
//   own check always offers it.
// - Every run without a window writes its steps and outcome to lumen-updater.log beside the
//   updater (app/update_log.h); a failure of one is also written to `err`.
// - Returns the exit code (command_line.h). Failures of runs without a window never escape.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "platform/toolkit.h"

namespace lumen {

struct TRunEnvironment {
  // The window's toolkit, made only when a window is shown.
  std::function<std::unique_ptr<IToolkit>()> makeWindowToolkit;
  // Standard output and standard error, or whatever stands for them (UTF-8 text).
  std::function<void(const std::string&)> out;
  std::function<void(const std::string&)> err;
  // The window's settings (tests point them at their own server and folder); the log is set here.
  TForm1Settings settings{};
};

int RunUpdater(const std::vector<std::string>& args, TRunEnvironment environment);

}  // namespace lumen
