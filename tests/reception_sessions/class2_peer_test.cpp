// tarno in host mode answers a call on the virtual line's Class 2/2.0 modem
// from a second modem on the same line, driven by efax (Class 2) or by a
// second tarno sending with /SEND (Class 2.0): every page must arrive pixel
// for pixel, the sender's banner included where it sends one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <span>
#include <thread>

#include "faxcheck.h"
#include "received_pages.h"
#include "run_home.h"
#include "run_program.h"
#include "tarno_run.h"
#include "virtual_line.h"

namespace {

const char kSpeed[] = "2";

class Class2Peer : public RunHome {
 protected:
  Class2Peer() : RunHome("rx2-peer", {"vline.log", "rx/TARNO.LOG", "tx/TARNO.LOG", "efax.log"}) {}
  void SetUp() override {
    RunHome::SetUp();
    std::filesystem::create_directories(Path("rx"));
    std::filesystem::create_directories(Path("tx"));
  }

  // The line with modem A for the receiving tarno and modem B for the sender.
  std::unique_ptr<vline_test::Process> StartLine() {
    auto line = std::make_unique<vline_test::Process>(
        std::vector<std::string>{VLINE_PROGRAM, "--pty", Path("ttyA"), "--far-modem", Path("ttyB"),
                                 "--speed-factor", kSpeed, "--timeout", "150", "-v"},
        Path("vline.log"));
    EXPECT_TRUE(vline_test::WaitForPath(Path("ttyA"), 20));
    EXPECT_TRUE(vline_test::WaitForPath(Path("ttyB"), 20));
    return line;
  }
  // tarno in host mode on modem A, in the class given, in the background.
  std::future<ProgramResult> StartHost(const std::string& fclass) {
    std::ofstream(Path("rx/TARNO.CNF")) << "PO=2\nIN=ATE0\nIN=AT+FCLASS=" << fclass << "\nFF=" << Path("rx")
                                        << "\n";
    ProgramRun tarno = TarnoRun(Path("rx"), Path("ttyA"));
    tarno.args = {"/HOST", "/NS"};
    tarno.timeoutSeconds = 150;
    auto host = std::async(std::launch::async, [tarno] { return RunProgram(tarno); });
    // Time for the host to set its modem up and wait for a ring.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return host;
  }
  // The pages tarno stored, from the received file.
  std::vector<std::vector<uint8_t>> ReceivedPages() {
    std::vector<uint8_t> file = ReadBytes(Path("rx/FAX0001.FAX"));
    if (file.size() <= 16) return {};
    return PagesOf(std::vector<uint8_t>(file.begin() + 16, file.end()));
  }
};

TEST_F(Class2Peer, EfaxSendsToTarnoInClass2) {
  vline_test::Bitmap page = vline_test::TestPage(120);
  ASSERT_TRUE(vline_test::WritePbm(Path("page.pbm"), page));
  ASSERT_TRUE(vline_test::PbmToTiff(Path("page.pbm"), Path("page.tif"), true, false));
  auto line = StartLine();
  auto host = StartHost("2");
  vline_test::Process efax({"efax", "-d", Path("ttyB"), "-o2", "-h", "", "-t", "5550100", Path("page.tif")},
                           Path("efax.log"));
  EXPECT_EQ(efax.Wait(150), 0);
  ProgramResult result = host.get();
  EXPECT_EQ(result.exitCode, 4) << result.output;
  EXPECT_EQ(line->Wait(40), 0);

  std::vector<std::vector<uint8_t>> pages = ReceivedPages();
  ASSERT_EQ(pages.size(), 1u) << result.output;
  Bitmap got = DecodePage(pages[0], false);
  // efax's blank band of 20 rows over the top of a fine page.
  ASSERT_EQ(got.height, page.height + 20);
  Bitmap expected(1728, page.height + 20);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < 1728; ++x)
      expected.Set(x, y + 20, !(page.bits[static_cast<std::size_t>(y * 216 + x / 8)] & (0x80 >> (x % 8))));
  EXPECT_EQ(Difference(expected, got), "");
  EXPECT_NE(ReadFile(Path("rx/TARNO.LOG")).find("  class 2\n"), std::string::npos);
}

TEST_F(Class2Peer, TarnoSendsToTarnoInClass20) {
  InstallFont(Path("tx"));
  WriteFile(Path("tx/LETTER.TXT"), "Page one of the letter.\r\n\x0cPage two, with its own line.\r\n");
  RunResult made = RunRastron({"LETTER.TXT", "SEND.FAX", "/HR"}, Path("tx"), Path("tx"));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  WriteFile(Path("tx/TARNO.CNF"), "PO=2\nSS=ATE0\n");

  auto line = StartLine();
  auto host = StartHost("2.0");
  ProgramRun sender = TarnoRun(Path("tx"), Path("ttyB"));
  sender.args = {"/SEND", "SEND.FAX", "555.0100"};
  sender.workDir = Path("tx");
  sender.timeoutSeconds = 150;
  ProgramResult sent = RunProgram(sender);
  EXPECT_EQ(sent.exitCode, 5) << sent.output;
  ProgramResult result = host.get();
  EXPECT_EQ(result.exitCode, 4) << result.output;
  EXPECT_EQ(line->Wait(40), 0);

  // Each received page: the sender's banner (32 rows of text at fine
  // resolution, a black and a white row), then the file's page.
  std::vector<uint8_t> file = ReadBytes(Path("tx/SEND.FAX"));
  FaxPages original = SplitPages(std::span<const uint8_t>(file).subspan(16), false);
  std::vector<std::vector<uint8_t>> pages = ReceivedPages();
  ASSERT_EQ(pages.size(), 2u) << result.output;
  for (std::size_t p = 0; p < 2; ++p) {
    Bitmap want = DecodePage(original.pages[p], false);
    Bitmap got = DecodePage(pages[p], false);
    ASSERT_EQ(got.height, want.height + 34) << "page " << p + 1;
    EXPECT_EQ(Difference(want, RowsFrom(got, 34)), "") << "page " << p + 1;
  }
  EXPECT_NE(ReadFile(Path("rx/TARNO.LOG")).find("  class 20\n"), std::string::npos);
  EXPECT_NE(ReadFile(Path("tx/TARNO.LOG")).find("  class 20\n"), std::string::npos);
}

}  // namespace
