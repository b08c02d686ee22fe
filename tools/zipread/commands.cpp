// zipread's commands, each reading the archive exactly as the updater reads its download.
#include "tools/zipread/commands.h"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <memory>

#include "archive/za_exception.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "tools/common/archive_in_memory.h"
#include "tools/common/name_text.h"
#include "tools/zipread/password_source.h"
#include "tools/zipread/staged_output.h"
#include "tools/zipread/terminal_prompt.h"

namespace lumen::tools {

namespace {

void Fail(const std::string& text) {
  std::fprintf(stderr, "zipread: %s\n", OneLine(text).c_str());
}

TPasswordSource MakePasswordSource(const TZipreadRequest& request) {
  return TPasswordSource(request.password, !request.password && StdinIsTerminal());
}

// Entries that share bytes are refused before any of their data is read: thousands of them can
// point at one compressed stream, and each would be inflated in full.
std::string OverlapVerdict(const TOverlap& overlap) {
  if (overlap.intoDirectory)
    return "overlapping: starts inside the central directory, not extracted";
  return "overlapping: shares bytes with entry " + std::to_string(overlap.other + 1) +
         " (possible zip bomb), not extracted";
}

// The directory index of the requested entry; shown gets its name as messages show it.
int32_t RequestedIndex(const TZipreadRequest& request, TArchiveInMemory& archive,
                       std::string& shown) {
  if (!request.entryNumber) {
    shown = ShowName(request.entryName);
    return archive.IndexOf(request.entryName);
  }
  const std::vector<TEntryInfo> entries = archive.Entries();
  const uint32_t number = *request.entryNumber;
  if (number > entries.size()) {
    throw Exception("no entry " + std::to_string(number) + "; the archive has " +
                    std::to_string(entries.size()));
  }
  shown = ShowName(entries[number - 1].name);
  return static_cast<int32_t>(number - 1);
}

}  // namespace

int ListCommand(const TZipreadRequest& request) {
  std::unique_ptr<TArchiveInMemory> archive;
  try {
    archive = std::make_unique<TArchiveInMemory>(request.archive);
    for (const TEntryInfo& entry : archive->Entries()) {
      std::printf("%s\t%u\t%" PRIu64 "\t%" PRIu64 "\t%08" PRIx32 "\t%s\n",
                  ShowName(entry.name).c_str(), static_cast<unsigned>(entry.method), entry.size,
                  entry.compressedSize, entry.crc32, entry.encrypted ? "encrypted" : "-");
    }
  } catch (const std::exception& e) {
    Fail(FailureText(e));
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int ExtractCommand(const TZipreadRequest& request) {
  TPasswordSource passwords = MakePasswordSource(request);
  std::string shown;
  try {
    TArchiveInMemory archive(request.archive);
    const int32_t index = RequestedIndex(request, archive, shown);
    // The entry goes to a temporary file and reaches its target only once it has passed its
    // checks, so that a damaged entry writes nothing and no entry is held in memory.
    TStagedOutput output(request.output);
    TStreamSink sink(output.Stream());
    TEntryHooks hooks = passwords.Hooks();
    passwords.BeginEntry();
    const TEntryOutcome outcome = archive.ExtractAt(index, sink, hooks);
    if (outcome == TEntryOutcome::kSkipped) {
      Fail(shown + ": " + passwords.Refusal());
      return 1;
    }
    if (outcome == TEntryOutcome::kCancelled) throw EWriteError(output.Shown(), DiskFullError());
    output.Publish();
  } catch (const EZAException& e) {
    if (!e.Is(TZANativeError::kEntryNotFound)) {
      Fail(FailureText(e));
      return 1;
    }
    // The archiver's message carries the name in its 8-bit code page, unescaped: the same message
    // is made with a placeholder for the name, which then takes the name as listings show it.
    const EZAException shape(TZANativeError::kEntryNotFound, {std::string("%s")});
    Fail(FormatMessageText(AnsiToUtf8(shape.Message()), {ShowName(request.entryName)}));
    return 1;
  } catch (const std::exception& e) {
    Fail(FailureText(e));
    return 1;
  }
  return 0;
}

int TestCommand(const TZipreadRequest& request) {
  TPasswordSource passwords = MakePasswordSource(request);
  size_t failed = 0;
  size_t total = 0;
  int64_t extracted = 0;  // what the entries' data decoded to, so a refusal shows as costing none
  try {
    TArchiveInMemory archive(request.archive);
    TEntryHooks hooks = passwords.Hooks();
    const std::vector<TEntryInfo> entries = archive.Entries();
    const std::vector<TOverlap> overlaps = archive.Overlaps(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string verdict = "ok";
      if (overlaps[i].Any()) {
        verdict = OverlapVerdict(overlaps[i]);
      } else {
        passwords.BeginEntry();
        TDiscardStream nowhere;
        TStreamSink sink(nowhere);
        try {
          archive.ExtractAt(static_cast<int32_t>(i), sink, hooks);
          if (!passwords.Refusal().empty()) verdict = passwords.Refusal();
        } catch (const std::exception& e) {
          verdict = FailureText(e);
        }
        extracted += nowhere.Size();
      }
      if (verdict != "ok") ++failed;
      std::printf("%s\t%s\n", ShowName(entries[i].name).c_str(), OneLine(verdict).c_str());
    }
    total = entries.size();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    Fail(FailureText(e));
    return 1;
  }
  if (std::fflush(stdout) != 0) return 1;
  if (failed == 0) return 0;
  Fail(std::to_string(failed) + " of " + std::to_string(total) + " entries failed; " +
       std::to_string(extracted) + " bytes extracted in all");
  return 1;
}

}  // namespace lumen::tools
