// A test's home with the line's test pages in it, for the calls that prove
// the line with fax programs nobody here wrote: the pages as PBM files
// (page1.pbm, page2.pbm, ...), made into TIFF files for the far machine or
// for the program, and the far machine's word on the call.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_home.h"
#include "virtual_line.h"

namespace vline_test {

class PagesHome : public RunHome {
 protected:
  // rows: the height of each test page.
  PagesHome(std::string tag, std::vector<std::string> logs, std::vector<int> rows)
      : RunHome(std::move(tag), std::move(logs)), rows_(std::move(rows)) {}
  void SetUp() override {
    RunHome::SetUp();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      pages_.push_back(TestPage(rows_[i]));
      ASSERT_TRUE(WritePbm(Pbm(static_cast<int>(i) + 1), pages_.back()));
    }
  }

  // Page `page` (from 1) as PBM.
  std::string Pbm(int page) const { return Path("page" + std::to_string(page) + ".pbm"); }
  // Page `page` as a TIFF file: G3 for the far machine, uncompressed for
  // efax (which reads those at the resolution they carry).
  std::string Tiff(int page, bool fine, bool g3) {
    std::string path = Path("page" + std::to_string(page) + (g3 ? "-g3.tif" : ".tif"));
    EXPECT_TRUE(PbmToTiff(Pbm(page), path, fine, g3));
    return path;
  }
  // What the far machine sends: the first page, or the first two pages
  // joined in one file; false when they could not be joined.
  bool FarSends(int pages, bool fine, std::string* far) {
    *far = Tiff(1, fine, true);
    if (pages == 1) return true;
    *far = Path("far.tif");
    return JoinTiffs({Tiff(1, fine, true), Tiff(2, fine, true)}, *far);
  }
  // The line's log tells of a call that went well: the far machine "sent"
  // or "received" the pages at the rate and resolution given, not a row
  // spoilt.
  void ExpectFarEnd(const std::string& verb, int pages, int bitRate, bool fine) {
    std::string summary;
    std::string expected = FarEndSummary(verb, pages, std::to_string(bitRate), fine) + ", 0 bad rows";
    EXPECT_TRUE(WaitForText(Path("vline.log"), expected, 1, &summary)) << expected;
    EXPECT_NE(summary.find(": success"), std::string::npos);
  }

  std::vector<Bitmap> pages_;

 private:
  std::vector<int> rows_;
};

}  // namespace vline_test
