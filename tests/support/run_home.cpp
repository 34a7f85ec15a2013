/*
 * Gives each test a temporary home named after its tag. A failed test keeps the directory and
 * prints the listed logs, while a passed test deletes the whole tree.
 */
#include "run_home.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "run_program.h"

RunHome::RunHome(std::string tag, std::vector<std::string> logs) : tag_(std::move(tag)), logs_(std::move(logs)) {}

void RunHome::SetUp() {
  home_ = MakeTempDir(tag_);
  // An empty name means mkdtemp failed, and TearDown then does nothing.
  ASSERT_FALSE(home_.empty()) << "no directory for the run";
}

void RunHome::TearDown() {
  if (home_.empty()) return;
  if (HasFailure()) {
    for (const std::string& log : logs_) Show(Path(log), log);
    std::cerr << "---- the run's files stay in " << home_ << "\n";
  } else {
    std::filesystem::remove_all(home_);
  }
}

void RunHome::Show(const std::string& path, const std::string& heading) {
  if (std::filesystem::exists(path)) std::cerr << "---- " << heading << "\n" << std::ifstream(path).rdbuf() << "\n";
}
