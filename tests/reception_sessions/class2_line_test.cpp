// Class 2 and Class 2.0 receptions from a real fax machine: the virtual
// line's modem runs spandsp's T.30 and tarno drives it with +FDR as it would
// a sysop's modem; the file it keeps must hold the very pictures sent.
//
// In the rear-end modes a mailer has answered the call and seen the modem's
// first report ("+FCON", "+FCO" or "FAX"; the slow-machine modes read on to
// the "OK"), then tarno takes over the line. In host mode tarno answers the
// ring itself with its default answer command, "AT+FAA=1;A".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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

const char kSpeed[] = "2";

struct LineCase {
  const char* name;
  const char* mode;         // tarno's first parameter; "/HOST" for host mode
  const char* fclass;       // "2" or "2.0"
  const char* mailerWaits;  // the mailer's last answer before tarno starts
  int bitRate;
  bool fine;
  int pages;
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

// The mailer's side of the answer. It reads a byte at a time and stops
// right after the answer it waits for: what follows is tarno's.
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
      pollfd p{fd_, POLLIN, 0};
      char ch;
      if (::poll(&p, 1, 20) > 0 && ::read(fd_, &ch, 1) == 1) {
        seen_ += ch;
        if (seen_.size() > answer.size() && seen_.ends_with(answer + "\r")) return true;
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

class Class2Line : public ::testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '-';
    dir_ = std::filesystem::temp_directory_path() / ("tarno-rx2-" + name + "-" + std::to_string(getpid()));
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

TEST_P(Class2Line, ReceivesTheFarMachinesPages) {
  const LineCase& c = GetParam();
  const bool host = std::string(c.mode) == "/HOST";
  std::vector<Bitmap> pictures;
  std::string tiffs;
  for (int p = 0; p < c.pages; ++p) {
    pictures.push_back(Picture(c.fine ? 160 : 80, 11 + p));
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
                            std::to_string(c.bitRate), "--speed-factor", kSpeed, "--timeout", "150", "-v"},
                           Path("vline.log"));
  ASSERT_TRUE(vline_test::WaitForPath(tty, 20));

  const std::string fclass = std::string("AT+FCLASS=") + c.fclass;
  ProgramRun tarno;
  tarno.program = TARNO_PROGRAM;
  tarno.env = {{"TARNO", dir_.string()}, {"TARNO_PORT_2", tty}};
  tarno.unsetEnv = {"FAX"};
  tarno.timeoutSeconds = 150;
  std::unique_ptr<Mailer> mailer;  // kept open while tarno works
  if (host) {
    std::ofstream(Path("TARNO.CNF")) << "PO=2\nIN=ATE0\nIN=" << fclass << "\nFF=" << dir_.string() << "\n";
    tarno.args = {"/HOST", "/NS"};
  } else {
    mailer = std::make_unique<Mailer>(tty);
    ASSERT_TRUE(mailer->ok());
    ASSERT_TRUE(mailer->Command("ATE0", "OK", 10)) << mailer->seen();
    ASSERT_TRUE(mailer->Command(fclass + ";+FCR=1;+FAA=1", "OK", 10)) << mailer->seen();
    ASSERT_TRUE(mailer->WaitFor("RING", 30)) << mailer->seen();
    ASSERT_TRUE(mailer->Command("ATA", c.mailerWaits, 30)) << mailer->seen();
    tarno.args = {c.mode, dir_.string(), "2", "Z", "/NS"};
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
  EXPECT_NE(log.find(std::string(c.fclass) == "2" ? "  class 2\n" : "  class 20\n"), std::string::npos);
  EXPECT_NE(log.find("  all pages received\n"), std::string::npos);
  std::string faxin = ReadFile(Path("FAXIN.LOG"));
  EXPECT_NE(faxin.find(std::to_string(c.bitRate) + (c.fine ? "*" : " ") + "FAX0001.FAX"), std::string::npos) << faxin;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Class2Line,
    ::testing::Values(LineCase{"RearFconTwoPages14400Fine", "/FCON", "2", "OK", 14400, true, 2},
                      LineCase{"RearFastOnePage9600Normal", "/FAST", "2", "+FCON", 9600, false, 1},
                      LineCase{"RearFcoOnePage14400Normal", "/FCO", "2.0", "+FCO", 14400, false, 1},
                      LineCase{"RearFcosTwoPages9600Fine", "/FCOS", "2.0", "OK", 9600, true, 2},
                      LineCase{"RearFaxOnePage14400Fine", "/FAX", "2", "FAX", 14400, true, 1},
                      LineCase{"HostClass2TwoPages9600Normal", "/HOST", "2", "", 9600, false, 2},
                      LineCase{"HostClass20OnePage14400Fine", "/HOST", "2.0", "", 14400, true, 1}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
