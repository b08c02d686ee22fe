// What lumen-updater.exe carries besides its code: a windowed program (no console opens with it),
// the manifest that asks for version 6 of the common controls, its 16 x 16 icon and its version
// information. Read from the built file, as Windows reads it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace lumen {
namespace {

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Little(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
  if (at + width > bytes.size()) throw std::runtime_error("the file ends inside its headers");
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

struct ModuleCloser {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;

std::string Resource(HMODULE module, const wchar_t* name, const wchar_t* type) {
  const HRSRC found = FindResourceW(module, name, type);
  if (!found) return {};
  const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
  return std::string(data, SizeofResource(module, found));
}

TEST(ProgramResources, AWindowedProgramWithManifestIconAndVersion) {
  const std::vector<uint8_t> image = ReadFile(LUMEN_UPDATER_EXE);
  ASSERT_GT(image.size(), 0x40u) << LUMEN_UPDATER_EXE;
  // The optional header follows the "PE\0\0" signature and the 20-byte file header; its
  // subsystem field is at offset 68 for 32- and 64-bit programs alike.
  const uint32_t peHeader = Little(image, 0x3C, 4);
  ASSERT_EQ(Little(image, peHeader, 4), 0x00004550u);
  EXPECT_EQ(Little(image, peHeader + 4 + 20 + 68, 2), IMAGE_SUBSYSTEM_WINDOWS_GUI)
      << "a console would open with the program";

  const std::string path = LUMEN_UPDATER_EXE;
  const Module module(LoadLibraryExW(std::wstring(path.begin(), path.end()).c_str(), nullptr,
                                     LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(module) << "cannot read the program's resources";
  const std::string manifest = Resource(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos)
      << manifest;
  EXPECT_FALSE(Resource(module.get(), L"MAINICON", MAKEINTRESOURCEW(14)).empty())  // RT_GROUP_ICON
      << "no program icon";
  const auto icon = static_cast<HICON>(
      LoadImageW(module.get(), L"MAINICON", IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof(colour), &colour);
  EXPECT_EQ(colour.bmWidth, 16);
  EXPECT_EQ(colour.bmBitsPixel, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  EXPECT_FALSE(Resource(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)).empty())
      << "no version information";  // RT_VERSION
}

}  // namespace
}  // namespace lumen
