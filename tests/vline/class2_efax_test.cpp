// The line's Class 2 and Class 2.0 modem proven with efax, a fax program
// nobody here wrote: it sends and receives through the modem, whose T.30 is
// spandsp's, to and from the far fax machine, and every page must arrive
// pixel for pixel.
#include <gtest/gtest.h>

#include <string>

#include "pages_home.h"
#include "virtual_line.h"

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

class EfaxClass2 : public PagesHome, public ::testing::WithParamInterface<Class2Case> {
 protected:
  EfaxClass2() : PagesHome("vline-c2", {"vline.log", "efax.log"}, {kRows[0], kRows[1]}) {}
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
    std::string far;
    ASSERT_TRUE(FarSends(c.pages, c.fine, &far));
    line.insert(line.end(), {"--far-send", far});
    efax.insert(efax.end(), {"-r", Path("rx")});
  }
  Process vline(line, Path("vline.log"));
  ASSERT_TRUE(WaitForPath(tty, 20));
  Process fax(efax, Path("efax.log"));
  EXPECT_EQ(fax.Wait(kCallSeconds + 20), 0);
  EXPECT_EQ(vline.Wait(30), 0);

  ExpectFarEnd(c.efax_sends ? "received" : "sent", c.pages, c.bit_rate, c.fine);

  for (int p = 1; p <= c.pages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    std::string got_pbm = Path("got" + std::to_string(p) + ".pbm");
    if (c.efax_sends) {
      ASSERT_TRUE(TiffPageToPbm(Path("far.tif"), p, got_pbm));
    } else {
      ASSERT_TRUE(TiffToPbm(Path("rx.00" + std::to_string(p)), got_pbm));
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
