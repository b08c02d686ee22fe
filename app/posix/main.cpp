// The program entry on Linux: the update window, or a run for a scheduler or an administrator
// as the command line asks (app/command_line.h); the window's toolkit starts only for a window.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/updater_run.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/wx/wx_toolkit.h"

int main(int argc, char** argv) {
  try {
    lumen::TRunEnvironment environment;
    environment.makeWindowToolkit = [] { return lumen::CreateWxToolkit(); };
    environment.out = [](const std::string& text) { std::fputs(text.c_str(), stdout); };
    environment.err = [](const std::string& text) { std::fputs(text.c_str(), stderr); };
    return lumen::RunUpdater(std::vector<std::string>(argv + 1, argv + argc),
                             std::move(environment));
  } catch (const lumen::Exception& e) {
    // Only a window that cannot start (no display) gets here: the window reports everything else
    // itself, and runs without one report through their exit code and log.
    std::fprintf(stderr, "lumen-updater: %s\n", lumen::AnsiToUtf8(e.Message()).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumen-updater: %s\n", e.what());
    return 1;
  }
}
