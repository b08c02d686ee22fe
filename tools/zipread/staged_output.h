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
#include "platform/system.h"

namespace lumen::tools {

class TStagedOutput {
 public:
  // target: the -o path; standard output when absent.
  explicit TStagedOutput(std::optional<std::string> target);
  ~TStagedOutput();
  TStagedOutput(const TStagedOutput&) = delete;
  TStagedOutput& operator=(const TStagedOutput&) = delete;

  TStream& Stream() noexcept { return staged_ ? staged_->Stream() : *file_; }
  // What a failed write names: the target, or standard output.
  const std::string& Shown() const noexcept { return shown_; }
  void Publish();

 private:
  // Copies the temporary file to the descriptor, from its start.
  void CopyTo(int out);

  std::optional<std::string> target_;
  std::string shown_;
  // Beside a -o file that is renamed into place; otherwise an unnamed file copied out.
  std::optional<TStagedFile> staged_;
  int fd_ = -1;  // the unnamed file's, owned by file_
  std::unique_ptr<TFileStream> file_;
};

}  // namespace lumen::tools
