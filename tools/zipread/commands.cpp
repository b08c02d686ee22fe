// zipread's commands, each reading the archive exactly as the updater reads its download.
#include "tools/zipread/commands.h"

#include <unistd.h>

#include <cerrno>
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
#include "tools/zipread/terminal_prompt.h"

namespace lumen::tools {

namespace {

// The archiver's code for a name that matches no entry.
constexpr int32_t kNotFound = 15;

void Fail(const std::string& text) {
  std::fprintf(stderr, "zipread: %s\n", OneLine(text).c_str());
}

// Standard output carries raw entry bytes here, so it is written without any stdio translation
// and a short write is an error, not silent truncation.
bool WriteStdout(const uint8_t* data, int64_t size) {
  std::fflush(stdout);
  int64_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(STDOUT_FILENO, data + done, static_cast<size_t>(size - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += put;
  }
  return true;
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

// Extracts the requested entry into content and gives its name as shown in messages.
std::string ExtractRequested(const TZipreadRequest& request, TArchiveInMemory& archive,
                             TMemoryStream& content) {
  if (!request.entryNumber) {
    archive.Extract(request.entryName, content);
    return ShowName(request.entryName);
  }
  const std::vector<TEntryInfo> entries = archive.Entries();
  const uint32_t number = *request.entryNumber;
  if (number > entries.size()) {
    throw Exception("no entry " + std::to_string(number) + "; the archive has " +
                    std::to_string(entries.size()));
  }
  archive.ExtractAt(static_cast<int32_t>(number - 1), content);
  return ShowName(entries[number - 1].name);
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
  TMemoryStream content;
  std::string shown;
  try {
    TArchiveInMemory archive(request.archive);
    passwords.Attach(archive.Archiver());
    passwords.BeginEntry();
    shown = ExtractRequested(request, archive, content);
  } catch (const EZAException& e) {
    if (e.NativeError() != kNotFound) {
      Fail(FailureText(e));
      return 1;
    }
    // The archiver's message carries the name in its 8-bit code page, unescaped: the same message
    // is made with a placeholder for the name, which then takes the name as listings show it.
    const EZAException shape(kNotFound, {std::string("%s")});
    Fail(FormatMessageText(AnsiToUtf8(shape.Message()), {ShowName(request.entryName)}));
    return 1;
  } catch (const std::exception& e) {
    Fail(FailureText(e));
    return 1;
  }
  if (!passwords.Refusal().empty()) {
    Fail(shown + ": " + passwords.Refusal());
    return 1;
  }
  // Only a complete, checked extraction reaches a file or standard output.
  if (request.output) {
    try {
      content.SaveToFile(*request.output);
    } catch (const std::exception& e) {
      Fail(FailureText(e));
      return 1;
    }
    return 0;
  }
  if (!WriteStdout(content.Memory(), content.Size())) {
    Fail("cannot write to standard output");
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
    passwords.Attach(archive.Archiver());
    const std::vector<TEntryInfo> entries = archive.Entries();
    const std::vector<TOverlap> overlaps = archive.Overlaps(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string verdict = "ok";
      if (overlaps[i].Any()) {
        verdict = OverlapVerdict(overlaps[i]);
      } else {
        passwords.BeginEntry();
        TDiscardStream nowhere;
        try {
          archive.ExtractAt(static_cast<int32_t>(i), nowhere);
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
