// efax, a Class 1 fax program nobody here wrote, talks through the line to
// the far fax machine (and to a second efax), and every page must arrive
// pixel for pixel.
#include <gtest/gtest.h>

#include <string>

#include "pages_home.h"
#include "virtual_line.h"

namespace vline_test {
namespace {

// Fast enough for CI, slow enough for a DTE in another process: at three
// times real time efax on a busy machine now and then asked for the page
// carrier too late and stored an empty page.
const char kSpeed[] = "2";
constexpr double kCallSeconds = 150;
constexpr int kRows = 120;
// efax puts a blank band over the top of every page it sends: 20 rows at
// fine resolution; at normal resolution it merges the band and the page's
// first 8 rows (white in the test page) pairwise, leaving 6 rows more.
int EfaxBand(bool fine) { return fine ? 20 : 6; }

struct EfaxCase {
  const char* name;
  bool efax_sends;
  int bit_rate;
  bool fine;
};

void PrintTo(const EfaxCase& c, std::ostream* out) { *out << c.name; }

class LineTest : public PagesHome {
 protected:
  LineTest() : PagesHome("vline", {"vline.log", "efax.log", "efax-b.log"}, {kRows}) {}
};

class EfaxThroughLine : public LineTest, public ::testing::WithParamInterface<EfaxCase> {};

TEST_P(EfaxThroughLine, PageArrivesPixelIdentical) {
  const EfaxCase& c = GetParam();
  const std::string rate = std::to_string(c.bit_rate);
  const std::string tty = Path("ttyA");
  std::string efax_input = Pbm(1);  // efax reads a PBM as fine
  if (c.efax_sends && !c.fine) {
    efax_input = Path("page.tif");
    ASSERT_TRUE(PbmToTiff(Pbm(1), efax_input, false, false));
  }
  if (!c.efax_sends) {
    ASSERT_TRUE(PbmToTiff(Pbm(1), Path("far.tif"), c.fine, true));
  }
  std::vector<std::string> line = {VLINE_PROGRAM, "--pty", tty, "--bit-rate", rate,
                                   "--speed-factor", kSpeed, "--timeout", "150", "-v"};
  if (c.efax_sends) {
    // A minimum scan time keeps efax's page longer than a second of real
    // time: it divides by the whole seconds a page took.
    line.insert(line.end(), {"--far-receive", Path("far.tif"), "--min-scan-ms", "40"});
  } else {
    line.insert(line.end(), {"--far-send", Path("far.tif")});
  }
  Process vline(line, Path("vline.log"));
  ASSERT_TRUE(WaitForPath(tty, 20));

  std::vector<std::string> efax = {"efax", "-d", tty, "-o1"};
  if (c.efax_sends)
    efax.insert(efax.end(), {"-h", "", "-t", "5550100", efax_input});
  else
    efax.insert(efax.end(), {"-r", Path("rx")});
  Process fax(efax, Path("efax.log"));
  EXPECT_EQ(fax.Wait(kCallSeconds + 20), 0);
  EXPECT_EQ(vline.Wait(30), 0);

  ExpectFarEnd(c.efax_sends ? "received" : "sent", 1, c.bit_rate, c.fine);

  std::string received = c.efax_sends ? Path("far.tif") : Path("rx.001");
  ASSERT_TRUE(TiffToPbm(received, Path("got.pbm")));
  Bitmap got;
  ASSERT_TRUE(ReadPbm(Path("got.pbm"), &got));
  int band = c.efax_sends ? EfaxBand(c.fine) : 0;
  ASSERT_EQ(got.height, kRows + band);
  for (int row = 0; row < band; ++row) EXPECT_TRUE(got.RowIsWhite(row)) << "row " << row;
  EXPECT_TRUE(RowsFrom(got, band) == pages_[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, EfaxThroughLine,
    ::testing::Values(EfaxCase{"Receives14400Normal", false, 14400, false},
                      EfaxCase{"Receives14400Fine", false, 14400, true},
                      EfaxCase{"Receives9600Normal", false, 9600, false},
                      EfaxCase{"Receives9600Fine", false, 9600, true},
                      EfaxCase{"Receives4800Normal", false, 4800, false},
                      EfaxCase{"Receives4800Fine", false, 4800, true},
                      EfaxCase{"Sends14400Normal", true, 14400, false},
                      EfaxCase{"Sends14400Fine", true, 14400, true},
                      EfaxCase{"Sends9600Normal", true, 9600, false},
                      EfaxCase{"Sends9600Fine", true, 9600, true},
                      EfaxCase{"Sends4800Normal", true, 4800, false},
                      EfaxCase{"Sends4800Fine", true, 4800, true}),
    [](const ::testing::TestParamInfo<EfaxCase>& info) { return std::string(info.param.name); });

TEST_F(LineTest, EfaxToEfaxThroughTwoModems) {
  const std::string tty_a = Path("ttyA"), tty_b = Path("ttyB");
  Process vline({VLINE_PROGRAM, "--pty", tty_a, "--far-modem", tty_b, "--speed-factor", kSpeed,
                 "--timeout", "150", "-v"},
                Path("vline.log"));
  ASSERT_TRUE(WaitForPath(tty_a, 20));
  ASSERT_TRUE(WaitForPath(tty_b, 20));
  // B answers on the first ring and asks for 40 ms scan lines (see above).
  Process receiver({"efax", "-d", tty_b, "-o1", "-w", "-iS0=1", "-c", "1,5,0,2,0,0,0,7", "-r",
                    Path("rx")},
                   Path("efax-b.log"));
  std::string log;
  ASSERT_TRUE(WaitForText(Path("efax-b.log"), "waiting for activity", 30, &log));
  Process sender({"efax", "-d", tty_a, "-o1", "-h", "", "-t", "5550100", Pbm(1)},
                 Path("efax.log"));
  EXPECT_EQ(sender.Wait(kCallSeconds + 20), 0);
  EXPECT_EQ(receiver.Wait(30), 0);
  EXPECT_EQ(vline.Wait(30), 0);
  EXPECT_TRUE(WaitForText(Path("vline.log"), "call from A to B", 1, &log));

  ASSERT_TRUE(TiffToPbm(Path("rx.001"), Path("got.pbm")));
  Bitmap got;
  ASSERT_TRUE(ReadPbm(Path("got.pbm"), &got));
  const int band = EfaxBand(true);
  ASSERT_EQ(got.height, kRows + band);
  for (int row = 0; row < band; ++row) EXPECT_TRUE(got.RowIsWhite(row)) << "row " << row;
  EXPECT_TRUE(RowsFrom(got, band) == pages_[0]);
}

}  // namespace
}  // namespace vline_test
