// The line's Class 2 and Class 2.0 modem proven with mgetty-fax, a second
// fax program nobody here wrote: its sendfax sends through the modem to the
// far fax machine, and mgetty answers the far machine's call as a getty on
// the modem's pseudo-terminal; every page must arrive pixel for pixel.
//
// Both programs read their configuration from /etc/mgetty and keep logs,
// locks and received faxes in system directories: each runs in a private
// mount namespace where those are directories of the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "pages_home.h"
#include "virtual_line.h"

namespace vline_test {
namespace {

const char kSpeed[] = "2";
constexpr double kCallSeconds = 150;
constexpr int kRows[2] = {120, 90};

struct MgettyCase {
  const char* name;
  const char* modem_type;  // mgetty's: "cls2" Class 2, "c2.0" Class 2.0
  bool sendfax;            // sendfax sends; otherwise mgetty receives
  int bit_rate;
  bool fine;
  int pages;
};

void PrintTo(const MgettyCase& c, std::ostream* out) { *out << c.name; }

class MgettyClass2 : public PagesHome, public ::testing::WithParamInterface<MgettyCase> {
 protected:
  MgettyClass2()
      : PagesHome("vline-mg", {"vline.log", "dte.log", "log/fax/sendfax.log"}, {kRows[0], kRows[1]}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PagesHome::SetUp());
    for (const char* sub : {"etc", "run/lock", "log/fax", "in"})
      std::filesystem::create_directories(Path(sub));
    // /etc/mgetty, /run (locks, pid files) and /var/log/mgetty are the
    // test's own while the program runs.
    std::ofstream(Path("sandbox.sh"))
        << "set -e\n"
        << "mount --bind " << Quote(Path("etc")) << " /etc/mgetty\n"
        << "mount --bind " << Quote(Path("run")) << " /run\n"
        << "mount --bind " << Quote(Path("log")) << " /var/log/mgetty\n"
        << "exec \"$@\"\n";
    unshare_ = geteuid() == 0 ? std::vector<std::string>{"unshare", "-m"}
                              : std::vector<std::string>{"unshare", "-r", "-m"};
    std::string probe;
    for (const std::string& a : unshare_) probe += a + " ";
    if (!Shell(probe + "sh " + Quote(Path("sandbox.sh")) + " true 2>/dev/null"))
      GTEST_SKIP() << "no private mount namespace for mgetty here (" << probe << ")";
  }
  void TearDown() override {
    // The programs' own logs, whatever they named them.
    if (HasFailure() && std::filesystem::exists(Path("log")))
      for (const auto& entry : std::filesystem::directory_iterator(Path("log")))
        if (entry.is_regular_file()) Show(entry.path().string(), entry.path().string());
    PagesHome::TearDown();
  }
  std::vector<std::string> Sandboxed(std::vector<std::string> argv) const {
    std::vector<std::string> all = unshare_;
    all.insert(all.end(), {"sh", Path("sandbox.sh")});
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }
  // A test page as a G3 file in the bit order sendfax takes (pbm2g3's).
  std::string G3(int page) {
    std::string path = Path("page" + std::to_string(page) + ".g3");
    EXPECT_TRUE(Shell("pbm2g3 " + Quote(Pbm(page)) + " > " + Quote(path)));
    return path;
  }

  std::vector<std::string> unshare_;
};

TEST_P(MgettyClass2, PagesArrivePixelIdentical) {
  const MgettyCase& c = GetParam();
  const std::string tty = Path("ttyA");
  std::vector<std::string> line = {VLINE_PROGRAM, "--pty", tty, "--speed-factor", kSpeed,
                                   "--timeout", "150", "-v"};
  if (c.sendfax) {
    line.insert(line.end(), {"--far-receive", Path("far.tif")});
  } else {
    std::string far;
    ASSERT_TRUE(FarSends(c.pages, c.fine, &far));
    // A far sender starts at the top of the rate's modem family.
    line.insert(line.end(), {"--far-send", far, "--bit-rate", std::to_string(c.bit_rate)});
  }
  Process vline(line, Path("vline.log"));
  ASSERT_TRUE(WaitForPath(tty, 20));
  // Both programs want the device below /dev.
  std::string device = std::filesystem::read_symlink(tty).string();
  ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
  device.erase(0, 5);

  std::vector<std::string> dte;
  if (c.sendfax) {
    // The sending DTE itself asks for the rate and the resolution.
    std::ofstream(Path("etc/sendfax.config"))
        << "fax-devices " << device << "\nmodem-type " << c.modem_type
        << "\nfax-max-speed " << c.bit_rate << "\nnormal-res " << (c.fine ? "n" : "y")
        << "\ndebug 9\nfax-id 555 0199\n";
    dte = {"sendfax", "-v", "5550100"};
    for (int p = 1; p <= c.pages; ++p) dte.push_back(G3(p));
  } else {
    // As a sysop runs it: data and fax, so a Class 2 mgetty sets the modem
    // to Class 0 with adaptive answer.
    std::ofstream(Path("etc/mgetty.config"))
        << "debug 9\nmodem-type " << c.modem_type << "\nfax-spool-in " << Path("in")
        << "\nnotify\nfax-owner root\nfax-group root\nfax-id 555 0199\n";
    dte = {"mgetty", device};
  }
  Process fax(Sandboxed(dte), Path("dte.log"));
  EXPECT_EQ(fax.Wait(kCallSeconds + 20), 0);
  EXPECT_EQ(vline.Wait(30), 0);

  ExpectFarEnd(c.sendfax ? "received" : "sent", c.pages, c.bit_rate, c.fine);

  std::vector<std::string> received;  // mgetty's page files, in page order
  if (!c.sendfax) {
    for (const auto& entry : std::filesystem::directory_iterator(Path("in")))
      received.push_back(entry.path().string());
    std::sort(received.begin(), received.end());
    ASSERT_EQ(received.size(), static_cast<size_t>(c.pages));
  }
  for (int p = 1; p <= c.pages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    std::string got_pbm = Path("got" + std::to_string(p) + ".pbm");
    if (c.sendfax) {
      ASSERT_TRUE(TiffPageToPbm(Path("far.tif"), p, got_pbm));
    } else {
      // mgetty names a page "fn..." or "ff..." by its resolution, and reads
      // its own files with g32pbm (-f: one picture row per fax row).
      std::string file = std::filesystem::path(received[p - 1]).filename().string();
      EXPECT_EQ(file.substr(0, 2), c.fine ? "ff" : "fn");
      EXPECT_EQ(file.substr(file.size() - 3), ".0" + std::to_string(p));
      ASSERT_TRUE(Shell("g32pbm -f " + Quote(received[p - 1]) + " > " + Quote(got_pbm) +
                        " 2>/dev/null"));
    }
    Bitmap got;
    ASSERT_TRUE(ReadPbm(got_pbm, &got));
    EXPECT_TRUE(got == pages_[p - 1]) << got.width << "x" << got.height;
  }
}

// Each class meets both rates and both resolutions in its sendfax calls, a
// two-page document each, and mgetty receives once in each class.
INSTANTIATE_TEST_SUITE_P(
    Cases, MgettyClass2,
    ::testing::Values(MgettyCase{"SendfaxClass2At14400Fine", "cls2", true, 14400, true, 2},
                      MgettyCase{"SendfaxClass2At9600Normal", "cls2", true, 9600, false, 1},
                      MgettyCase{"SendfaxClass20At14400Normal", "c2.0", true, 14400, false, 1},
                      MgettyCase{"SendfaxClass20At9600Fine", "c2.0", true, 9600, true, 2},
                      MgettyCase{"MgettyClass2Receives14400Fine", "cls2", false, 14400, true, 2},
                      MgettyCase{"MgettyClass20Receives9600Normal", "c2.0", false, 9600, false, 1}),
    [](const ::testing::TestParamInfo<MgettyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vline_test
