// The updater's run as its command line asks; see updater_run.h.
#include "app/updater_run.h"

#include <exception>
#include <optional>
#include <utility>

#include "app/command_line.h"
#include "app/installation_id.h"
#include "app/update_log.h"
#include "platform/paths.h"
#include "platform/silent_toolkit.h"
#include "release/rollout.h"

namespace lumen {
namespace {

// The toolkit the archiver's prompts reach, for as long as one form runs on it.
class TCurrentToolkitScope {
 public:
  explicit TCurrentToolkitScope(IToolkit& toolkit) { SetCurrentToolkit(&toolkit); }
  ~TCurrentToolkitScope() { SetCurrentToolkit(nullptr); }
  TCurrentToolkitScope(const TCurrentToolkitScope&) = delete;
  TCurrentToolkitScope& operator=(const TCurrentToolkitScope&) = delete;
};

const char* ModeName(TRunMode mode) {
  switch (mode) {
    case TRunMode::Background:
      return "--background";
    case TRunMode::Check:
      return "--check";
    case TRunMode::Install:
      return "--install";
    default:
      return "";
  }
}

// Whether a run nobody started by hand goes on with an available release: a staged release only
// where this installation falls within its share.
bool OfferedHere(const TUpdateCheck& check, const std::string& programPath, TUpdateLog& log) {
  if (!check.release) return true;
  const TReleaseMeta& release = check.release->release;
  if (release.rolloutPercent >= 100) return true;
  const std::optional<std::string> id = InstallationId(programPath);
  if (!id) {
    log.Write("rollout: no identifier of this installation can be kept; a release rolled out to " +
              std::to_string(release.rolloutPercent) + "% is not taken");
    return false;
  }
  const bool in = InRollout(release.rolloutPercent, *id, release.archiveSha256);
  log.Write("rollout: the release goes to " + std::to_string(release.rolloutPercent) +
            "% of installations; this one is " + (in ? "among them" : "not among them yet"));
  return in;
}

int RunWindow(TRunEnvironment& environment, const std::unique_ptr<IToolkit>& toolkit,
              const std::optional<TUpdateCheck>& offer) {
  TCurrentToolkitScope current(*toolkit);
  // The window goes before the toolkit that drew it.
  TForm1 form(*toolkit, environment.settings);
  if (offer) {
    toolkit->RunWith([&] { form.OfferUpdate(*offer); });
  } else {
    toolkit->Run();
  }
  return kExitOk;
}

}  // namespace

int RunUpdater(const std::vector<std::string>& args, TRunEnvironment environment) {
  TCommandLine line;
  try {
    line = ParseCommandLine(args);
  } catch (const ECommandLine& e) {
    environment.err(std::string("lumen-updater: ") + e.what() + "\n" + CommandLineHelp());
    return kExitUsage;
  }
  if (line.mode == TRunMode::Help) {
    environment.out(CommandLineHelp());
    return kExitOk;
  }

  // Resolved once, for the log's place and for every form of the run.
  TForm1Settings& settings = environment.settings;
  if (settings.ownExePath.empty()) settings.ownExePath = OwnExecutablePath();
  TUpdateLog log(ExtractFilePath(settings.ownExePath) + kUpdateLogFileName);
  settings.log = [&log](const std::string& text) { log.Write(text); };
  if (line.mode == TRunMode::Window) {
    return RunWindow(environment, environment.makeWindowToolkit(), std::nullopt);
  }

  log.Write(std::string("run: ") + ModeName(line.mode) +
            (line.closeProgram ? " --close-program" : ""));
  int code = kExitFailed;
  std::optional<TUpdateCheck> offer;
  try {
    TSilentToolkit silent;
    TCurrentToolkitScope current(silent);
    TForm1Settings quiet = settings;
    quiet.logSteps = true;
    TForm1 form(silent, quiet);
    TUpdateCheck check = form.CheckForUpdate();
    const bool offered = check.available && OfferedHere(check, form.TargetExePath(), log);
    switch (line.mode) {
      case TRunMode::Check:
        code = offered ? kExitAvailable : kExitOk;
        log.Write(offered ? "outcome: a release is available" : "outcome: current");
        break;
      case TRunMode::Install:
        if (!offered) {
          code = kExitCurrent;
          log.Write("outcome: current, nothing to install");
        } else {
          form.InstallUnattended(check, line.closeProgram);
          code = kExitInstalled;
          log.Write("outcome: installed");
        }
        break;
      default:  // --background
        code = kExitOk;
        if (offered) {
          offer = std::move(check);
          log.Write("outcome: offering the release in the window");
        } else {
          log.Write("outcome: current, nothing shown");
        }
        break;
    }
  } catch (const ECompanionRunning&) {
    code = kExitBusy;
    const std::string text = line.closeProgram
                                 ? "the running program did not close; nothing was changed"
                                 : "the program is running (see --close-program); nothing was "
                                   "changed";
    log.Write("outcome: busy: " + text);
    environment.err("lumen-updater: " + text + "\n");
  } catch (...) {
    // A background check that cannot be completed ends as quietly as one that finds nothing: the
    // next one will try again, and the log says why this one did not.
    const std::string text = FailureText(std::current_exception());
    log.Write("outcome: failed: " + text);
    if (line.mode != TRunMode::Background) {
      code = kExitFailed;
      environment.err("lumen-updater: " + text + "\n");
    } else {
      code = kExitOk;
    }
  }
  if (!offer) return code;
  std::unique_ptr<IToolkit> toolkit;
  try {
    toolkit = environment.makeWindowToolkit();
  } catch (...) {
    // Started where nobody could see a window (no display, no desktop): the next start in a
    // session will offer it.
    log.Write("outcome: the offer cannot be shown: " + FailureText(std::current_exception()));
    return kExitOk;
  }
  // The window that offers the release logs only its failures, as a window run does.
  return RunWindow(environment, toolkit, offer);
}

}  // namespace lumen
