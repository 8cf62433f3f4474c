// The manual pages of kvmail: each renders with man(1) without a warning, and each lists the
// same options and exit statuses as the command's --help.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

// The page in the repository's man/ directory.
std::string ManPage(const std::string& name) {
  return kvtest::DataPath("../../man/" + name);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the roff section named Name (".SH NAME" up to the next ".SH").
std::vector<std::string> RoffSection(const std::string& page, const std::string& name) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : Lines(page)) {
    if (line.rfind(".SH ", 0) == 0) {
      inside = line == ".SH " + name;
      continue;
    }
    if (inside) section.push_back(line);
  }
  return section;
}

// The tags of the .TP entries of a section, the roff escapes "\-" read as "-".
std::vector<std::string> RoffTags(const std::vector<std::string>& section) {
  std::vector<std::string> tags;
  for (size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i] != ".TP") continue;
    std::string tag = section[i + 1];
    // Only the backslash goes: GCC 12 warns falsely (-Wrestrict) on a replace here.
    for (size_t at; (at = tag.find("\\-")) != std::string::npos;) tag.erase(at, 1);
    tags.push_back(tag);
  }
  return tags;
}

// "-x --name" or "--name" for each option of a page's OPTIONS section.
std::vector<std::string> ManOptions(const std::string& page) {
  static const std::regex option(R"(^\.B[R]? (?:(-\w) ", " )?(--[a-z][a-z-]*))");
  std::vector<std::string> options;
  for (const std::string& tag : RoffTags(RoffSection(page, "OPTIONS"))) {
    std::smatch match;
    if (!std::regex_search(tag, match, option)) {
      options.push_back("unreadable: " + tag);
      continue;
    }
    options.push_back(match[1].matched ? match[1].str() + " " + match[2].str() : match[2].str());
  }
  return options;
}

std::set<std::string> ManExitStatuses(const std::string& page) {
  static const std::regex status(R"(^\.B (\d+)$)");
  std::set<std::string> statuses;
  for (const std::string& tag : RoffTags(RoffSection(page, "EXIT STATUS"))) {
    std::smatch match;
    statuses.insert(std::regex_search(tag, match, status) ? match[1].str() : "unreadable: " + tag);
  }
  return statuses;
}

// "-x --name" or "--name" for each option line of --help ("  -x, --name VALUE  text").
std::vector<std::string> HelpOptions(const std::string& help) {
  static const std::regex option(R"(^  (?:(-\w), |    )(--[a-z][a-z-]*))");
  std::vector<std::string> options;
  for (const std::string& line : Lines(help)) {
    std::smatch match;
    if (!std::regex_search(line, match, option)) continue;
    options.push_back(match[1].matched ? match[1].str() + " " + match[2].str() : match[2].str());
  }
  return options;
}

std::set<std::string> HelpExitStatuses(const std::string& help) {
  static const std::regex status(R"(^  (\d+) )");
  std::set<std::string> statuses;
  bool inside = false;
  for (const std::string& line : Lines(help)) {
    if (line == "Exit status:") inside = true;
    std::smatch match;
    if (inside && std::regex_search(line, match, status)) statuses.insert(match[1].str());
  }
  return statuses;
}

kvtest::ProcessResult Help(const std::vector<std::string>& command) {
  std::vector<std::string> argv{kvtest::BinPath("kvmail")};
  argv.insert(argv.end(), command.begin(), command.end());
  argv.push_back("--help");
  return kvtest::RunProcess(argv);
}

const char* const kPages[] = {"kvmail.1", "kvmail-encode.1", "kvmail-decode.1", "kvmail-send.1"};

TEST(KvmailManPages, EachRendersWithoutWarnings) {
  for (const char* page : kPages) {
    auto rendered = kvtest::RunProcess({"/usr/bin/man", "-l", ManPage(page)}, "",
                                       {"MANWIDTH=80", "MANPAGER=cat"});
    EXPECT_EQ(rendered.ExitCode, 0) << page << rendered.Stderr;
    EXPECT_NE(rendered.Stdout.find("NAME"), std::string::npos) << page;
    EXPECT_NE(rendered.Stdout.find("EXIT STATUS"), std::string::npos) << page;
    auto checked = kvtest::RunProcess({"/usr/bin/groff", "-man", "-ww", "-z", ManPage(page)});
    EXPECT_EQ(checked.ExitCode, 0) << page;
    EXPECT_EQ(checked.Stderr, "") << page;
  }
}

TEST(KvmailManPages, ListTheOptionsAndStatusesOfHelp) {
  struct Page {
    const char* File;
    std::vector<std::string> Command;
  };
  const Page pages[] = {{"kvmail-encode.1", {"encode"}},
                        {"kvmail-decode.1", {"decode"}},
                        {"kvmail-send.1", {"send"}},
                        {"kvmail.1", {}}};
  std::set<std::string> every_status;
  for (const Page& page : pages) {
    auto help = Help(page.Command);
    ASSERT_EQ(help.ExitCode, 0) << page.File;
    const std::string roff = kvtest::ReadFile(ManPage(page.File));
    const std::vector<std::string> help_options = HelpOptions(help.Stdout);
    EXPECT_FALSE(help_options.empty()) << page.File;
    EXPECT_EQ(ManOptions(roff), help_options) << page.File;
    std::set<std::string> statuses = HelpExitStatuses(help.Stdout);
    every_status.insert(statuses.begin(), statuses.end());
    if (!page.Command.empty()) {
      EXPECT_FALSE(statuses.empty()) << page.File;
      EXPECT_EQ(ManExitStatuses(roff), statuses) << page.File;
    } else {
      // The tool's page lists the statuses of all its commands.
      EXPECT_EQ(ManExitStatuses(roff), every_status) << page.File;
    }
  }
}

}  // namespace
