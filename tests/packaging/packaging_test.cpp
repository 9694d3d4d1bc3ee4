// The desktop integration as installed: both launchers of the desktop entry are valid and
// the administrator one goes through the pkexec wrapper; the polkit policy is valid, names
// the installed binary and keeps the display; the wrapper hands that binary to pkexec.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::Quoted;
using testing::Shell;

const fs::path kDesktopEntry = fs::path(QUORVEX_SOURCE_DIR) / "packaging/quorvex-gui.desktop";
const fs::path kPolicy = fs::path(QUORVEX_PACKAGING_OUT) / "org.quorvex.pkexec.quorvex-gui.policy";
const fs::path kWrapper = fs::path(QUORVEX_PACKAGING_OUT) / "quorvex-gui-admin";
constexpr char kActionId[] = "org.quorvex.pkexec.quorvex-gui";
const fs::path kPolicyDtd = "/usr/share/polkit-1/policyconfig-1.dtd";

bool Have(const std::string& tool) { return Shell("command -v " + tool); }

/// A command's standard output (its errors dropped).
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The value of key in the group [group] of a desktop entry ("" when missing).
std::string DesktopValue(const std::string& entry, const std::string& group, const std::string& key) {
  std::istringstream lines(entry);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.front() == '[') inside = line == "[" + group + "]";
    else if (inside && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

TEST(DesktopEntry, ValidWithAnAdministratorLauncher) {
  const std::string entry = ReadText(kDesktopEntry);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(DesktopValue(entry, "Desktop Entry", "Exec"), "quorvex-gui");
  EXPECT_EQ(DesktopValue(entry, "Desktop Entry", "Actions"), "administrator;");
  EXPECT_EQ(DesktopValue(entry, "Desktop Action administrator", "Name"), "Quorvex (administrator)");
  EXPECT_EQ(DesktopValue(entry, "Desktop Action administrator", "Exec"), "quorvex-gui-admin");
  if (!Have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is missing (Debian: desktop-file-utils)";
  // Silent when valid: warnings count as faults too.
  EXPECT_EQ(Output("desktop-file-validate " + Quoted(kDesktopEntry) + " 2>&1; echo $?"), "0\n");
}

TEST(PolkitPolicy, ValidAndNamesTheInstalledBinary) {
  ASSERT_TRUE(fs::exists(kPolicy));
  if (!Have("xmllint")) GTEST_SKIP() << "xmllint is missing (Debian: libxml2-utils)";
  EXPECT_TRUE(Shell("xmllint --noout " + Quoted(kPolicy)));
  if (fs::exists(kPolicyDtd)) {  // polkit's own DTD, where polkit is installed
    EXPECT_TRUE(Shell("xmllint --noout --dtdvalid " + Quoted(kPolicyDtd) + " " + Quoted(kPolicy)));
  }
  const auto query = [](const std::string& xpath) {
    std::string value = Output("xmllint --xpath " +
                               Quoted("string(/policyconfig/action[@id=\"" + std::string(kActionId) + "\"]" + xpath + ")") +
                               " " + Quoted(kPolicy));
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  };
  EXPECT_EQ(query("/annotate[@key=\"org.freedesktop.policykit.exec.path\"]"), QUORVEX_INSTALLED_GUI);
  EXPECT_EQ(query("/annotate[@key=\"org.freedesktop.policykit.exec.allow_gui\"]"), "true");
  for (const char* who : {"allow_any", "allow_inactive", "allow_active"})
    EXPECT_EQ(query(std::string("/defaults/") + who), "auth_admin") << who;
}

TEST(PolkitPolicy, KnownToPolkitOnceInstalled) {
  // pkaction sees only policies in polkit's own folder, that is an installed one.
  if (!Have("pkaction")) GTEST_SKIP() << "polkit is not installed";
  const std::string installed = "/usr/share/polkit-1/actions/" + std::string(kActionId) + ".policy";
  if (!fs::exists(installed)) GTEST_SKIP() << "the policy is not installed here";
  if (!Shell("pkaction --action-id org.freedesktop.policykit.exec")) GTEST_SKIP() << "polkit's daemon does not answer";
  const std::string verbose = Output("pkaction --verbose --action-id " + std::string(kActionId));
  EXPECT_NE(verbose.find("org.freedesktop.policykit.exec.path -> "), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("implicit active:   auth_admin"), std::string::npos) << verbose;
}

TEST(AdminWrapper, HandsTheInstalledBinaryToPkexec) {
  ASSERT_TRUE(fs::exists(kWrapper));
  ASSERT_TRUE(Shell("sh -n " + Quoted(kWrapper)));
  // Stand-ins for pkexec (records what it was given) and id (an ordinary user), first on PATH.
  const fs::path bin = fs::temp_directory_path() / ("quorvex-wrapper-" + std::to_string(::getpid()));
  fs::create_directories(bin);
  const fs::path record = bin / "args";
  std::ofstream(bin / "pkexec") << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << Quoted(record) << "\nexit 7\n";
  std::ofstream(bin / "id") << "#!/bin/sh\necho 1000\n";
  fs::permissions(bin / "pkexec", fs::perms::owner_all);
  fs::permissions(bin / "id", fs::perms::owner_all);
  const int status = std::system(("env -u DISPLAY PATH=" + Quoted(bin) + ":/usr/bin:/bin sh " + Quoted(kWrapper) +
                                  " --some-arg >/dev/null 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 7);  // pkexec's status is the wrapper's
  EXPECT_EQ(ReadText(record), std::string(QUORVEX_INSTALLED_GUI) + "\n--some-arg\n");
  fs::remove_all(bin);
}

}  // namespace
}  // namespace quorvex
