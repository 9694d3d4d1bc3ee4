// The layering of the sources: nothing in the core (platform, source, engine, carvers,
// backup, check, text) includes a header of a front end (app, controls, viewer, cli), so
// the core builds and runs without any of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>


namespace quorvex {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kFrontEnds = {"app/", "controls/", "viewer/", "cli/"};

/// The front-end headers a source text includes: the path of every #include "..." or
/// <...> line that starts with a front end's folder.
std::vector<std::string> FrontEndIncludes(std::istream& source) {
  static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
  std::vector<std::string> found;
  std::string line;
  std::smatch match;
  while (std::getline(source, line)) {
    if (!std::regex_search(line, match, include)) continue;
    std::string path = match[1].str();
    while (path.rfind("../", 0) == 0) path.erase(0, 3);
    for (const std::string& front : kFrontEnds)
      if (path.rfind(front, 0) == 0) found.push_back(path);
  }
  return found;
}

TEST(Layering, TheCheckFindsFrontEndIncludes) {
  std::istringstream text(
      "#include \"engine/scan_driver.h\"\n"
      "#include \"app/gui/main_window.h\"\n"
      "  #  include <viewer/hex_view.h>\n"
      "#include \"../cli/options.h\"\n"
      "// #include \"app/gui/dialogs.h\" (commented out)\n"
      "#include \"controlsx/other.h\"\n");
  EXPECT_EQ(FrontEndIncludes(text),
            (std::vector<std::string>{"app/gui/main_window.h", "viewer/hex_view.h", "cli/options.h"}));
}

class CoreFolder : public ::testing::TestWithParam<std::string> {};

TEST_P(CoreFolder, IncludesNoFrontEndHeader) {
  const fs::path folder = fs::path(QUORVEX_SOURCE_DIR) / GetParam();
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  int sources = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp" && ext != ".cc")) continue;
    ++sources;
    std::ifstream in(entry.path());
    for (const std::string& header : FrontEndIncludes(in))
      ADD_FAILURE() << fs::relative(entry.path(), QUORVEX_SOURCE_DIR).string() << " includes " << header;
  }
  EXPECT_GT(sources, 0) << "no sources under " << folder;
}

INSTANTIATE_TEST_SUITE_P(Core, CoreFolder,
                         ::testing::Values("platform", "source", "engine", "carvers", "backup", "check", "text"),
                         [](const ::testing::TestParamInfo<std::string>& row) { return row.param; });

}  // namespace
}  // namespace quorvex
