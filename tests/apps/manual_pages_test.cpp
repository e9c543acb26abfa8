// The manual pages, docs/cli.md and the bash completion against the programs themselves: every
// command and every option the programs' --help lists must appear in each of them, so that none
// of them drifts from the programs (and so from the others).
#include <gtest/gtest.h>
#include <stdio.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace ostrane::cli {
namespace {

using testing::ReadAll;

const std::string kSource = std::string(OSTRANE_EXAMPLES) + "/..";
const std::string kOstrane = std::string(OSTRANE_BINARY_DIR) + "/apps/ostrane/ostrane";
const std::string kDevice = std::string(OSTRANE_BINARY_DIR) + "/apps/ostrane-device/ostrane-device";

std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// The names listed under one heading of CLI11's help ("Options:", "Subcommands:"): the words
// that open its lines, long options only ("-h,--help" gives "--help").
std::vector<std::string> Listed(const std::string& help, const std::string& heading) {
  std::vector<std::string> names;
  std::istringstream lines(help);
  std::string line;
  bool inside = false;
  static const std::regex kEntry(R"(^  (?:-[a-zA-Z],)?((?:--?)?[a-z0-9][a-z0-9-]*)\b)");
  while (std::getline(lines, line)) {
    if (line == heading) {
      inside = true;
    } else if (inside && line.empty()) {
      inside = false;
    } else if (std::smatch match; inside && std::regex_search(line, match, kEntry)) {
      names.push_back(match[1]);
    }
  }
  return names;
}

struct Surface {
  std::set<std::string> commands;  // "download", "drivers add", ...
  std::set<std::string> options;
};

void Collect(const std::string& binary, const std::string& command, Surface& surface) {
  const std::string help = Output(binary + (command.empty() ? "" : " " + command) + " --help");
  for (const std::string& option : Listed(help, "Options:")) surface.options.insert(option);
  for (const std::string& sub : Listed(help, "Subcommands:")) {
    const std::string full = command.empty() ? sub : command + " " + sub;
    surface.commands.insert(full);
    Collect(binary, full, surface);
  }
}

// roff writes a hyphen as "\-"; the comparison is on the text a reader sees.
std::string ManualText(const std::string& name) {
  return std::regex_replace(ReadAll(kSource + "/docs/man/" + name), std::regex(R"(\\-)"), "-");
}

bool Mentions(const std::string& text, const std::string& word) {
  const std::regex whole("(^|[^a-z0-9-])" + word + "($|[^a-z0-9-])");
  return std::regex_search(text, whole);
}

TEST(ManualPages, EveryCommandAndOptionOfOstraneIsInTheManualTheReferenceAndTheCompletion) {
  Surface surface;
  Collect(kOstrane, "", surface);
  surface.options.insert("--version");
  ASSERT_TRUE(surface.commands.count("download") == 1 && surface.options.count("--retries") == 1)
      << "the help of " << kOstrane << " was not understood";

  const std::vector<std::pair<std::string, std::string>> documents = {
      {"docs/man/ostrane.1", ManualText("ostrane.1")},
      {"docs/cli.md", ReadAll(kSource + "/docs/cli.md")},
      {"apps/ostrane/completion.bash", ReadAll(kSource + "/apps/ostrane/completion.bash")},
  };
  for (const auto& [name, text] : documents) {
    ASSERT_FALSE(text.empty()) << name;
    for (const std::string& option : surface.options) {
      if (option == "--help" && name == "docs/cli.md") continue;  // said once for every command
      EXPECT_TRUE(Mentions(text, option)) << name << " does not mention " << option;
    }
    for (const std::string& command : surface.commands) {
      const std::string last = command.substr(command.rfind(' ') + 1);
      const std::string shown = name == "docs/cli.md" ? "ostrane " + command : last;
      EXPECT_TRUE(text.find(shown) != std::string::npos) << name << " does not mention " << shown;
    }
  }
}

TEST(ManualPages, EveryOptionOfOstraneDeviceIsInItsManual) {
  Surface surface;
  Collect(kDevice, "", surface);
  surface.options.insert("--version");
  ASSERT_TRUE(surface.options.count("--definition") == 1) << "the help of " << kDevice;
  const std::string manual = ManualText("ostrane-device.1");
  for (const std::string& option : surface.options) {
    EXPECT_TRUE(Mentions(manual, option))
        << "docs/man/ostrane-device.1 does not mention " << option;
  }
}

}  // namespace
}  // namespace ostrane::cli
