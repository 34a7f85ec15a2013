#include <unistd.h>

#include <string>
#include <vector>

#include "clock.h"
#include "gtest/gtest.h"
#include "screen.h"

namespace {

TEST(ScreenKeys, DecodesWhatTerminalsSend) {
  struct Case {
    const char* bytes;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"a1 ", {'a', '1', ' '}},
      {"\r", {13}},
      {"\n", {13}},
      {"\r\n\r", {13, 13}},  // CR LF is one Enter
      {"\x7f\x08", {8, 8}},
      {"\x01\x12\x19\t", {1, 18, 25, 9}},  // Ctrl+A, Ctrl+R, Ctrl+Y, Tab
      {"\x1b", {27}},
      {"\x1b\x1b", {27, 27}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},  // xterm F1-F4
      {"\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {0, 59, 0, 63, 0, 64, 0, 68, 0, 133, 0, 134}},
      {"\x1b[[A\x1b[[E", {0, 59, 0, 63}},  // Linux console F1, F5
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"\x1bOA\x1bOD", {0, 72, 0, 75}},  // application cursor keys
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {0, 71, 0, 79, 0, 71, 0, 79}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 82, 0, 83, 0, 73, 0, 81}},
      {"\x1b[5;5~\x1b[6;5~\x1b[5^", {0, 132, 0, 118, 0, 132}},  // Ctrl+PgUp/PgDn
      {"\x1b[1;5A\x1b[1;5D", {0, 141, 0, 115}},
      {"\x1b[1;3Q\x1b\x1bOQ", {0, 105, 0, 105}},  // Alt+F2 both ways
      {"\x1b[1;2P\x1b[15;5~", {0, 84, 0, 98}},     // Shift+F1, Ctrl+F5
      {"\x1bx\x1bQ\x1bm\x1b" "1", {0, 45, 0, 16, 0, 50, 0, 120}},  // Alt+X, Alt+Q, Alt+M, Alt+1
      {"\x1b[Z", {0, 15}},
      {"\x1b[99~x", {'x'}},  // a key the PC does not have is dropped
      {"\xc3\xa9\xe2\x96\x91\xe2\x82\xac", {0x82, 0xB0}},  // é, ░; € has no code
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeKeys(c.bytes), c.codes) << testing::PrintToString(std::string(c.bytes));
}

TEST(ScreenKeys, SequenceSplitAcrossReadsWaitsForItsEnd) {
  KeyDecoder d;
  d.Feed("\x1b[");
  EXPECT_FALSE(d.Ready());
  EXPECT_TRUE(d.Unfinished());
  d.Feed("5;5~q");
  std::vector<int> codes;
  while (d.Ready()) codes.push_back(d.Next());
  EXPECT_EQ(codes, (std::vector<int>{0, 132, 'q'}));
}

class ScreenKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(&clock);
    ScreenInit(ScreenOutput::Headless);
  }
  void TearDown() override { SetClock(nullptr); }
  ManualClock clock{LocalTime{2023, 12, 31, 0, 23, 59, 59, 97}};
};

TEST_F(ScreenKeyboard, LoneEscIsEscAfterAShortSilence) {
  InjectKeyBytes("\x1b");
  EXPECT_FALSE(KeyWaiting());
  clock.Advance(20);
  InjectKeyBytes("[B");  // the rest of the sequence in time: an arrow
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 0);
  EXPECT_EQ(ReadKeyCode(), 80);

  InjectKeyBytes("\x1b");  // across midnight too
  clock.Advance(EscTimeoutMs - 10);
  EXPECT_FALSE(KeyWaiting());
  clock.Advance(10);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 27);
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(ScreenKeyboard, ReadKeyCodeWaitsOutAnEscAndNeverHangsWithoutKeys) {
  InjectKeyBytes("\x1b");
  EXPECT_EQ(ReadKeyCode(), 27);  // the wait lets the clock run past the timeout
  EXPECT_EQ(ReadKeyCode(), 13);  // no keyboard: as if Enter was pressed
}

TEST_F(ScreenKeyboard, KeysFromAPipeUntilItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int savedStdin = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  ScreenInit(ScreenOutput::PlainLines);
  EXPECT_FALSE(KeyWaiting());
  ASSERT_EQ(write(fds[1], "y\x1b[6~", 5), 5);
  close(fds[1]);
  GiveTimeSlice();  // takes the keys in: unread bytes would cut every idle short
  EXPECT_TRUE(Screen().keys.Ready());
  std::vector<int> codes;
  for (int i = 0; i < 4; ++i) codes.push_back(ReadKeyCode());
  EXPECT_EQ(codes, (std::vector<int>{'y', 0, 81, 13}));
  EXPECT_FALSE(KeyWaiting());
  ScreenInit(ScreenOutput::Headless);
  dup2(savedStdin, 0);
  close(savedStdin);
}

}  // namespace
