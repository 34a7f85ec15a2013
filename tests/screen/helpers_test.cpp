/*
 * Checks the screen string helpers for padding, fitting, case and number conversion, then the
 * clock helpers using a manual clock that crosses midnight.
 */
#include "clock.h"
#include "gtest/gtest.h"
#include "strings.h"

namespace {

TEST(ScreenStrings, PaddingAndFitting) {
  EXPECT_EQ(ZeroPad("123", 2), "123");
  EXPECT_EQ(ZeroPad("7", 3), "007");
  EXPECT_EQ(BlankPad("42", 5), "   42");
  EXPECT_EQ(FitWidth("abcdef", 3), "abc");
  EXPECT_EQ(FitWidth("ab", 4), "ab  ");
  EXPECT_EQ(FitWidth("ab", 0), "");
  EXPECT_EQ(RepeatChar('-', 3), "---");
  EXPECT_EQ(RepeatChar('-', -1), "");
  EXPECT_EQ(TrimRight("ab  "), "ab");
  EXPECT_EQ(UpperCase("aZ9ä"), "AZ9ä");
  EXPECT_EQ(NumberToText(-15), "-15");
  EXPECT_EQ(CutTo(std::string(300, 'x')).size(), 255u);
}

TEST(ScreenStrings, TextToNumberAcceptsOnlyWholeNumbers) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Text that is not a whole int32 becomes 0, such as a trailing letter, a leading space, a lone
  // sign or 2147483648.
  const Case cases[] = {{"12", 12},  {"-7", -7}, {"12x", 0}, {"", 0}, {"-", 0}, {" 1", 0},
                        {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(TextToNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(ScreenClock, MidnightWrapsSecondsOfDay) {
  // Starts half a second before midnight, so ClockSeconds reads 86399.5.
  ManualClock clock(LocalTime{2023, 12, 31, 0, 23, 59, 59, 50});
  SetClock(&clock);
  EXPECT_EQ(SecondsOfDay(), 86399);
  EXPECT_DOUBLE_EQ(ClockSeconds(), 86399.5);
  long before = SecondsOfDay();
  // 86399.5 plus 1.5 seconds reaches 86401, which wraps to second 1 of 2024-01-01.
  DelayMs(1500);
  EXPECT_EQ(SecondsOfDay(), 1);
  // The elapsed count spans the wrap: from 86399 to 1 is 2 seconds.
  EXPECT_EQ(ElapsedSeconds(before, SecondsOfDay()), 2);
  LocalTime t = clock.Now();
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.weekday, 1);
  // Clears the installed clock so later tests do not use it.
  SetClock(nullptr);
}

}  // namespace
