// The component's frame around the entry reader: its password, progress and disk-full hooks as
// the reader's hooks, and the reader's outcome as the component's native codes.
#include <typeinfo>

#include "archive/dir_manager.h"
#include "archive/entry_reader.h"
#include "archive/za_exception.h"
#include "archive/zip_archiver.h"

namespace lumen {

void TZABaseArchiver::ExtractItem(int32_t index, TStream& output) {
  TZADirArray& directory = dirManager_->Directory();
  if (index < 0 || index >= directory.Count()) {
    throw EZAException(TZANativeError::kEntryIndexOutOfRange, this);
  }
  const TDirItem& entry = directory.ItemAt(index);
  TStreamSink sink(output, [this] {
    bool cancel = false;
    NotifyDiskFull(-1, fileName_, cancel);
    if (cancel) cancelled_ = true;
    return !cancel;
  });
  TEntryHooks hooks;
  hooks.password = password_;
  hooks.askPassword = [this](const std::u16string& name, std::string& password) {
    RequestPassword(name, password_, skipRequested_);
    password = password_;
    return !skipRequested_;
  };
  // Progress is observable only through the events or a subclass's hooks; without them the reader
  // reports none.
  const bool observed =
      OnFileProgress || OnOverallProgress ||
      (typeid(*this) != typeid(TZipArchiver) && typeid(*this) != typeid(TZABaseArchiver));
  if (progressEnabled_ && observed) {
    hooks.progress = [this, &entry](int64_t done, int64_t total) {
      fileBytesDone_ = done;
      fileBytesTotal_ = total;
      return ProgressPair(entry);
    };
  }
  skipRequested_ = false;
  const TEntryOutcome outcome =
      TEntryReader(*archiveStream_, *dirManager_).Extract(index, sink, hooks);
  if (outcome == TEntryOutcome::kDeflate64) throw EZAException(TZANativeError::kDeflate64);
  if (outcome == TEntryOutcome::kDamaged && !cancelled_ && !extractCorruptedFiles_ &&
      !skipRequested_) {
    throw EZAException(TZANativeError::kEntryDamaged, this);
  }
}

bool TZABaseArchiver::ProgressPair(const TDirItem& entry) {
  const auto operation = static_cast<TZAProcessOperation>(entry.OperationCode);
  const double fileShare =
      static_cast<double>(fileBytesDone_) / static_cast<double>(fileBytesTotal_);
  NotifyFileProgress(entry.Name, operation, fileShare * 100, ppProcess, cancelled_);
  if (cancelled_) return false;
  NotifyOverallProgress(operation, ppProcess, (fileShare + filesDone_) / filesToProcess_ * 100,
                        cancelled_);
  return !cancelled_;
}

}  // namespace lumen
