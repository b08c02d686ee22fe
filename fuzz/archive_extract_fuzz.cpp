// Fuzz target for the reader as the updater uses it: any bytes are opened as an archive and every
// entry is extracted with a fixed password and a password prompt that is cancelled; the encrypted
// entries are extracted again with a password event that answers once per entry and then skips
// it. (An entry the directory does not mark as encrypted never consults a password, so a second
// pass over it would decode the same bytes the same way.) Only the archiver's and
// the platform's exceptions may come out; the output never outgrows an entry's declared size; the
// caller's stream is never changed; and the name index agrees with the loaded names.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/dir_array.h"
#include "archive/dir_item.h"
#include "archive/dir_manager.h"
#include "archive/name_index.h"
#include "archive/za_exception.h"
#include "archive/zip_archiver.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/toolkit.h"

namespace {

using namespace lumen;

// Every entry of an archive decodes in full, so a directory of thousands of entries that all
// point at one large piece of data would spend the whole run on a single input; the updater itself
// extracts one entry.
constexpr size_t kMaxEntries = 64;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "archive reader: %s\n", what);
    std::abort();
  }
}

// The user who is asked for a password and closes the prompt.
class TCancellingToolkit : public IToolkit {
 public:
  std::unique_ptr<IWindow> CreateForm(const TFormSpec&, IFormEvents&) override {
    Check(false, "the reader tried to create a window");
    return nullptr;
  }
  void Run() override {}
  bool PasswordPrompt(const std::string&, const std::string&, std::string&) override {
    ++prompts;
    return false;
  }
  int prompts = 0;
};

struct TEntry {
  std::u16string name;
  std::u16string key;  // lower-cased
  uint64_t declaredSize = 0;
  bool encrypted = false;
};

// Names and declared sizes of the loaded directory, after checking that the name index mirrors
// the names and that a lookup gives the highest index of an equal name.
std::vector<TEntry> LoadedEntries(TZipArchiver& archiver) {
  std::vector<TEntry> entries;
  TZADirManager* manager = archiver.DirManager();
  if (manager == nullptr) return entries;
  TZADirArray& directory = manager->Directory();
  const int32_t count = directory.Count();
  Check(directory.NameIndex().Count() == count, "the name index has another length");
  for (int32_t i = 0; i < count; ++i) {
    const TDirItem& item = directory.ItemAt(i);
    std::u16string key = LowerName(item.Name);
    Check(directory.NameIndex().Strings(i) == key,
          "the name index does not hold an entry's lower-cased name");
    int32_t found = -1;
    Check(directory.FindName(item.Name, found), "an entry is not found by its own name");
    Check(found >= i && LowerName(directory.ItemAt(found).Name) == key,
          "a name lookup gave another name or a lower duplicate");
    entries.push_back(
        {item.Name, std::move(key), item.UncompressedSizeValue(), item.IsEncrypted()});
  }
  return entries;
}

// `output` is emptied before each entry; its memory is kept, so that an input of many entries does
// not pay for fresh pages (and the sanitizer's bookkeeping of them) entry after entry. Returns
// whether the directory marks any entry as encrypted.
bool ExtractAll(TZipArchiver& archiver, TMemoryStream& archive, TMemoryStream& output,
                bool onlyEncrypted) {
  try {
    archiver.OpenFromStream(archive);
  } catch (const Exception&) {
    archiver.CloseCurrent();
    return false;
  }
  const std::vector<TEntry> entries = LoadedEntries(archiver);
  // Equal names extract the last of them, so an entry's bound is the largest size among equal
  // names.
  std::unordered_map<std::u16string, uint64_t> bounds;
  for (const TEntry& entry : entries) {
    uint64_t& bound = bounds[entry.key];
    bound = std::max(bound, entry.declaredSize);
  }
  bool anyEncrypted = false;
  for (size_t i = 0; i < entries.size() && i < kMaxEntries; ++i) {
    anyEncrypted = anyEncrypted || entries[i].encrypted;
    if (onlyEncrypted && !entries[i].encrypted) continue;
    const uint64_t bound = bounds[entries[i].key];
    output.SetSize(0);
    try {
      archiver.ExtractEntryTo(entries[i].name, output);
    } catch (const Exception&) {
      // EZAException and the platform's stream failures are the reader's way of saying no.
    }
    Check(static_cast<uint64_t>(output.Size()) <= bound,
          "an extraction wrote more than the entry declares");
  }
  archiver.CloseCurrent();
  Check(!archiver.IsOpen(), "the archive is still open after closing");
  return anyEncrypted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream archive;
  if (size > 0) archive.Write(data, static_cast<int64_t>(size));
  archive.Seek(0, TSeekOrigin::soBeginning);
  TMemoryStream output;

  bool anyEncrypted = false;
  {
    TCancellingToolkit toolkit;
    SetCurrentToolkit(&toolkit);
    TZipArchiver archiver;
    archiver.SetName("ZipArchiver1");
    archiver.SetPassword("secret");
    anyEncrypted = ExtractAll(archiver, archive, output, false);
    SetCurrentToolkit(nullptr);
  }
  if (anyEncrypted) {
    TZipArchiver archiver;
    archiver.SetName("ZipArchiver1");
    std::u16string lastAsked;
    archiver.OnPassword = [&lastAsked](TZABaseArchiver&, const std::u16string& fileName,
                                       std::string& password, bool& skipFile) {
      // One answer per entry, then the user gives up: a wrong answer cannot loop for ever.
      if (fileName == lastAsked) {
        skipFile = true;
        return;
      }
      lastAsked = fileName;
      password = "secret";
      skipFile = false;
    };
    ExtractAll(archiver, archive, output, true);
  }

  Check(archive.Size() == static_cast<int64_t>(size) &&
            (size == 0 || std::memcmp(archive.Memory(), data, size) == 0),
        "the reader changed the caller's stream");
  return 0;
}
