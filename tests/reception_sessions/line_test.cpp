// Class 1 receptions from a real fax machine: the virtual line's far end
// (spandsp) sends a TIFF, tarno runs the answering side of T.30 itself and
// the file it keeps must hold the very pictures that were sent.
//
// In the /FHAY mode the mailer has already answered the call: the test
// plays that mailer (Class 1, waits for RING, ATA, CONNECT) and then starts
// tarno on the same line, which begins with its CSI and DIS at once. In host
// mode tarno answers the ring itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "faxcheck.h"
#include "harness.h"
#include "received_pages.h"
#include "run_program.h"

namespace {

using Clock = std::chrono::steady_clock;

// Line time twice real time: fast, yet the modem commands still meet the
// frames they answer on a busy machine.
const char kSpeed[] = "2";

struct LineCase {
  const char* name;
  int bitRate;
  bool fine;
  int pages;
  bool host;  // tarno answers the call itself instead of a mailer
  // At real time and with TARNO's default timing (no /DW): the caller's
  // first training check must be caught.
  bool realTime = false;
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

// A picture of random runs, so that the coded bytes take many values.
Bitmap Picture(int rows, unsigned seed) {
  Bitmap picture(1728, rows);
  unsigned state = seed;
  for (int y = 0; y < rows; ++y) {
    if (y % 7 == 3) continue;
    bool white = true;
    for (int x = 0; x < picture.width;) {
      state = state * 1103515245 + 12345;
      int run = 1 + static_cast<int>((state >> 16) % (y % 2 ? 30 : 300));
      for (int i = 0; i < run && x < picture.width; ++i, ++x) picture.Set(x, y, white);
      white = !white;
    }
  }
  return picture;
}

void WritePbm(const std::string& path, const Bitmap& picture) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << picture.width << " " << picture.height << "\n";
  for (uint8_t b : picture.bits) out.put(static_cast<char>(b ^ 0xFF));  // PBM: 1 is black
}

// The mailer's side of the answer: a Class 1 modem, the call answered.
class Mailer {
 public:
  explicit Mailer(const std::string& tty) {
    fd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B19200);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~Mailer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Command(const std::string& command, const std::string& answer, double seconds) {
    std::string text = command + "\r";
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    return WaitFor(answer, seconds);
  }
  bool WaitFor(const std::string& answer, double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      char buf[256];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        seen_.append(buf, static_cast<std::size_t>(n));
        // Read no further than the answer: what follows is tarno's.
        if (seen_.find(answer + "\r") != std::string::npos) return true;
      } else {
        ::usleep(20000);
      }
    }
    return false;
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& seen() const { return seen_; }

 private:
  int fd_ = -1;
  std::string seen_;
};

class Class1Line : public ::testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '-';
    dir_ = std::filesystem::temp_directory_path() / ("tarno-rx1-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const char* log : {"vline.log", "TARNO.LOG"})
        if (std::filesystem::exists(Path(log)))
          std::cerr << "---- " << log << "\n" << std::ifstream(Path(log)).rdbuf() << "\n";
    } else {
      std::filesystem::remove_all(dir_);
    }
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_P(Class1Line, ReceivesTheFarMachinesPages) {
  const LineCase& c = GetParam();
  std::vector<Bitmap> pictures;
  std::string tiffs;
  for (int p = 0; p < c.pages; ++p) {
    pictures.push_back(Picture(c.fine ? 160 : 80, 7 + p));
    std::string pbm = Path("page" + std::to_string(p) + ".pbm");
    std::string tif = Path("page" + std::to_string(p) + ".tif");
    WritePbm(pbm, pictures.back());
    ASSERT_TRUE(vline_test::Shell("pnmtotiff -g3 -xresolution 204 -yresolution " + std::string(c.fine ? "196 " : "98 ") +
                                  vline_test::Quote(pbm) + " > " + vline_test::Quote(tif) + " 2>/dev/null"));
    tiffs += " " + vline_test::Quote(tif);
  }
  ASSERT_TRUE(vline_test::Shell("tiffcp" + tiffs + " " + vline_test::Quote(Path("far.tif")) + " 2>/dev/null"));

  const std::string tty = Path("ttyA");
  vline_test::Process line({VLINE_PROGRAM, "--pty", tty, "--far-send", Path("far.tif"), "--bit-rate",
                            std::to_string(c.bitRate), "--speed-factor", c.realTime ? "1" : kSpeed, "--timeout",
                            "150", "-v"},
                           Path("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));

  ProgramRun tarno;
  tarno.program = TARNO_PROGRAM;
  tarno.env = {{"TARNO", dir_.string()}, {"TARNO_PORT_2", tty}};
  tarno.unsetEnv = {"FAX"};
  tarno.timeoutSeconds = 150;
  // /DW is the old way of asking for the training command without a pause;
  // the faster-than-real-time cases keep it, the real-time case goes
  // without it.
  const char* timing = c.realTime ? "/NS" : "/DW";
  std::unique_ptr<Mailer> mailer;  // kept open while tarno works
  if (c.host) {
    // A Class 1 modem answers with a bare CONNECT.
    std::ofstream(Path("TARNO.CNF")) << "PO=2\nIN=ATE0\nIN=AT+FCLASS=1\nAN=ATA\nFF=" << dir_.string() << "\n";
    tarno.args = {"/HOST", "/NS", timing};
  } else {
    mailer = std::make_unique<Mailer>(tty);
    ASSERT_TRUE(mailer->ok());
    ASSERT_TRUE(mailer->Command("ATE0", "OK", 10)) << mailer->seen();
    ASSERT_TRUE(mailer->Command("AT+FCLASS=1", "OK", 10)) << mailer->seen();
    ASSERT_TRUE(mailer->WaitFor("RING", 30)) << mailer->seen();
    ASSERT_TRUE(mailer->Command("ATA", "CONNECT", 30)) << mailer->seen();
    tarno.args = {"/FHAY", dir_.string(), "2", "Z", "/NS", timing};
  }
  ProgramResult result = RunProgram(tarno);
  EXPECT_EQ(result.exitCode, 4) << result.output;
  EXPECT_EQ(line.Wait(40), 0);

  std::string summary;
  std::string expected = "far end sent " + std::to_string(c.pages) + " page" + (c.pages > 1 ? "s" : "") +
                         " at " + std::to_string(c.bitRate) + " bit/s, " + (c.fine ? "fine" : "normal") +
                         " resolution";
  EXPECT_TRUE(vline_test::WaitForText(Path("vline.log"), expected, 1, &summary)) << expected;

  std::vector<uint8_t> file = ReadBytes(Path("FAX0001.FAX"));
  ASSERT_GT(file.size(), 16u) << result.output;
  std::vector<std::vector<uint8_t>> pages = PagesOf(std::vector<uint8_t>(file.begin() + 16, file.end()));
  ASSERT_EQ(pages.size(), pictures.size()) << result.output;
  for (std::size_t p = 0; p < pictures.size(); ++p)
    EXPECT_EQ(Difference(pictures[p], DecodePage(pages[p], false)), "") << "page " << p + 1;

  std::string log = ReadFile(Path("TARNO.LOG"));
  EXPECT_NE(log.find("  class 1\n"), std::string::npos);
  // One DCS and one training check: the first was caught.
  auto count = [&](const std::string& text) {
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("  dcs frame\n"), 1) << log;
  EXPECT_EQ(count("  train quality=["), 1) << log;
  EXPECT_NE(log.find(c.pages > 1 ? "  mps frame\n" : "  eop frame\n"), std::string::npos);
  EXPECT_NE(log.find("  all pages received\n"), std::string::npos);
  std::string faxin = ReadFile(Path("FAXIN.LOG"));
  EXPECT_NE(faxin.find(std::to_string(c.bitRate) + (c.fine ? "*" : " ") + "FAX0001.FAX"), std::string::npos) << faxin;
}

INSTANTIATE_TEST_SUITE_P(Rates, Class1Line,
                         ::testing::Values(LineCase{"TwoPages14400Fine", 14400, true, 2, false},
                                           LineCase{"OnePage9600Normal", 9600, false, 1, false},
                                           LineCase{"HostAnswersOnePage4800Fine", 4800, true, 1, true},
                                           LineCase{"RealTimeTwoPages14400", 14400, false, 2, false, true}),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
