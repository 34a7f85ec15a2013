// A fresh directory for one test's run: the home of the tarno it starts,
// the line's pseudo-terminals, the pages and the logs. When the test failed
// the logs it names are shown and the directory stays for a look; when it
// passed the directory goes. Its name stays short, as the programs take
// their home from the environment only up to a length.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

class RunHome : public ::testing::Test {
 protected:
  // tag goes into the directory's name; logs are files in it, shown in this
  // order after a failure.
  RunHome(std::string tag, std::vector<std::string> logs);
  void SetUp() override;
  void TearDown() override;

  const std::string& Home() const { return home_; }
  std::string Path(const std::string& name) const { return home_ + "/" + name; }
  // A file shown with a heading, when it exists.
  static void Show(const std::string& path, const std::string& heading);

 private:
  std::string tag_;
  std::vector<std::string> logs_;
  std::string home_;
};
