#pragma once
// Helpers for the RAR walk tests: fixture files, temporary folders, sources built around an
// archive.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/files.h"

namespace quorvex::testing {

/// A saved archive's bytes wherever its check put it: the output folder, or damaged/ in it for
/// hand-made archives whose checksums are made up.
inline std::vector<uint8_t> SavedBytes(const std::string& output_path) {
  const std::filesystem::path path(output_path);
  if (std::filesystem::exists(path)) return ReadBytes(path);
  return ReadBytes(path.parent_path() / "damaged" / path.filename());
}

inline std::filesystem::path TestData(const std::string& relative) {
  return std::filesystem::path(QUORVEX_TEST_DATA) / relative;
}

/// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvex_rar_XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /// The folder as carvers take it: ending with '/'.
  std::string folder() const { return path_.string() + "/"; }
  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path());
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvex::testing
