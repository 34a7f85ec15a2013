// The line's Class 2 and Class 2.0 modem proven with efax, a fax program
// nobody here wrote: it sends and receives through the modem, whose T.30 is
// spandsp's, to and from the far fax machine, and every page must arrive
// pixel for pixel.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <unistd.h>

#include "harness.h"

namespace vline_test {
namespace {

const char kSpeed[] = "2";
constexpr double kCallSeconds = 150;
constexpr int kRows[2] = {120, 90};
// efax's blank band over the top of every page it sends (see efax_test).
int EfaxBand(bool fine) { return fine ? 20 : 6; }

struct Class2Case {
  const char* name;
  const char* efax_class;  // efax's -o option: "2" Class 2, "0" Class 2.0
  bool efax_sends;
  int bit_rate;
  bool fine;
  int pages;
};

void PrintTo(const Class2Case& c, std::ostream* out) { *out << c.name; }

class EfaxClass2 : public ::testing::TestWithParam<Class2Case> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name)
      if (ch == '/') ch = '-';
    dir_ = std::filesystem::temp_directory_path() /
           ("tarno-vline-c2-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (int i = 0; i < 2; ++i) {
      pages_[i] = TestPage(kRows[i]);
      ASSERT_TRUE(WritePbm(Path("page" + std::to_string(i + 1) + ".pbm"), pages_[i]));
    }
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const char* log : {"vline.log", "efax.log"})
        if (std::filesystem::exists(Path(log)))
          std::cerr << "---- " << log << "\n" << std::ifstream(Path(log)).rdbuf() << "\n";
    } else {
      std::filesystem::remove_all(dir_);
    }
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The test pages as TIFF files: G3 for the far machine, uncompressed for
  // efax (which reads those at the resolution they carry).
  std::string Tiff(int page, bool fine, bool g3) {
    std::string path = Path("page" + std::to_string(page) + (g3 ? "-g3.tif" : ".tif"));
    std::string options = g3 ? "-g3" : "-none -rowsperstrip 100000";
    EXPECT_TRUE(Shell("pnmtotiff " + options + " -xresolution 204 -yresolution " +
                      (fine ? "196 " : "98 ") + Quote(Path("page" + std::to_string(page) + ".pbm")) +
                      " > " + Quote(path) + " 2>/dev/null"));
    return path;
  }

  std::filesystem::path dir_;
  Bitmap pages_[2];
};

TEST_P(EfaxClass2, PagesArrivePixelIdentical) {
  const Class2Case& c = GetParam();
  const std::string rate = std::to_string(c.bit_rate);
  const std::string tty = Path("ttyA");
  std::vector<std::string> line = {VLINE_PROGRAM, "--pty", tty, "--bit-rate", rate,
                                   "--speed-factor", kSpeed, "--timeout", "150", "-v"};
  std::vector<std::string> efax = {"efax", "-d", tty, std::string("-o") + c.efax_class};
  if (c.efax_sends) {
    // A page longer than a second of real time: efax divides by the whole
    // seconds a page took.
    line.insert(line.end(), {"--far-receive", Path("far.tif"), "--min-scan-ms", "40"});
    efax.insert(efax.end(), {"-h", "", "-t", "5550100"});
    for (int p = 1; p <= c.pages; ++p) efax.push_back(Tiff(p, c.fine, false));
  } else {
    std::string far = Tiff(1, c.fine, true);
    if (c.pages == 2) {
      far = Path("far.tif");
      ASSERT_TRUE(Shell("tiffcp " + Quote(Tiff(1, c.fine, true)) + " " +
                        Quote(Tiff(2, c.fine, true)) + " " + Quote(far)));
    }
    line.insert(line.end(), {"--far-send", far});
    efax.insert(efax.end(), {"-r", Path("rx")});
  }
  Process vline(line, Path("vline.log"));
  ASSERT_TRUE(WaitForPath(tty, 20));
  Process fax(efax, Path("efax.log"));
  EXPECT_EQ(fax.Wait(kCallSeconds + 20), 0);
  EXPECT_EQ(vline.Wait(30), 0);

  std::string summary;
  std::string expected = std::string(c.efax_sends ? "far end received " : "far end sent ") +
                         std::to_string(c.pages) + (c.pages == 1 ? " page" : " pages") + " at " +
                         rate + " bit/s, " + (c.fine ? "fine" : "normal") +
                         " resolution, 0 bad rows";
  EXPECT_TRUE(WaitForText(Path("vline.log"), expected, 1, &summary)) << expected;
  EXPECT_NE(summary.find(": success"), std::string::npos);

  for (int p = 1; p <= c.pages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    std::string got_pbm = Path("got" + std::to_string(p) + ".pbm");
    if (c.efax_sends) {
      ASSERT_TRUE(Shell("tiffsplit " + Quote(Path("far.tif")) + " " + Quote(Path("far-")) +
                        " && tifftopnm " + Quote(Path(p == 1 ? "far-aaa.tif" : "far-aab.tif")) +
                        " > " + Quote(got_pbm) + " 2>/dev/null"));
    } else {
      ASSERT_TRUE(Shell("tifftopnm " + Quote(Path("rx.00" + std::to_string(p))) + " > " +
                        Quote(got_pbm) + " 2>/dev/null"));
    }
    Bitmap got;
    ASSERT_TRUE(ReadPbm(got_pbm, &got));
    int band = c.efax_sends ? EfaxBand(c.fine) : 0;
    ASSERT_EQ(got.height, kRows[p - 1] + band);
    for (int row = 0; row < band; ++row) EXPECT_TRUE(got.RowIsWhite(row)) << "row " << row;
    EXPECT_TRUE(RowsFrom(got, band) == pages_[p - 1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EfaxClass2,
    ::testing::Values(Class2Case{"Class2Receives14400Fine", "2", false, 14400, true, 2},
                      Class2Case{"Class2Receives9600Normal", "2", false, 9600, false, 1},
                      Class2Case{"Class20Receives14400Normal", "0", false, 14400, false, 1},
                      Class2Case{"Class20Receives9600Fine", "0", false, 9600, true, 2},
                      Class2Case{"Class2Sends14400Fine", "2", true, 14400, true, 2},
                      Class2Case{"Class2Sends9600Normal", "2", true, 9600, false, 1},
                      Class2Case{"Class20Sends14400Normal", "0", true, 14400, false, 1},
                      Class2Case{"Class20Sends9600Fine", "0", true, 9600, true, 2}),
    [](const ::testing::TestParamInfo<Class2Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vline_test
