// Where zipread extract puts an entry while it is checked: a temporary file beside the -o file,
// or an unnamed temporary file for standard output. Only a checked entry reaches its target.
//
// Contract: the constructor creates the temporary file (EFOpenError when it cannot); Stream()
// takes the entry; Publish() renames the file into place or copies it to standard output and
// raises EWriteError / EFOpenError naming the reason on failure. Without Publish() the temporary
// file is removed, and an existing -o file is left as it was. The -o file is staged as the
// updater stages its program (TStagedFile), with the permissions a newly created file gets.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/stream.h"

namespace lumen::tools {

class TStagedOutput {
 public:
  // target: the -o path; standard output when absent.
  explicit TStagedOutput(std::optional<std::string> target);
  ~TStagedOutput();
  TStagedOutput(const TStagedOutput&) = delete;
  TStagedOutput& operator=(const TStagedOutput&) = delete;

  TStream& Stream() noexcept;
  // What a failed write names: the target, or standard output.
  const std::string& Shown() const noexcept;
  void Publish();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace lumen::tools
