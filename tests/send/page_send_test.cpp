// Page data on its way to the modem, in process over a memory line: zero
// fill to the minimum scan-line time, DLE doubling, the modem's flow
// control and stray bytes; and the banner template.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "banners.h"
#include "modem_fixture.h"
#include "page_send.h"
#include "send_job.h"
#include "strings.h"

namespace {

// A clock that lets the test act while the program idles.
class ActingClock : public ManualClock {
 public:
  using ManualClock::ManualClock;
  void Idle(int ms) override {
    ManualClock::Idle(ms);
    if (onIdle) onIdle();
  }
  std::function<void()> onIdle;
};

class PageSendTest : public ModemFixture {
 protected:
  void SetUp() override {
    ModemFixture::SetUp();
    SetClock(&clock_);
  }
  void TearDown() override {
    ModemFixture::TearDown();
    ResetRun();
  }
  std::string Send(const std::vector<uint8_t>& data) {
    SendPageBlock(data.data(), data.size());
    return line_->TakeSent();
  }
  ActingClock clock_{LocalTime{1995, 3, 17, 5, 12, 0, 0, 0}};
};

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// EOL, a short line (three bytes, one of them a DLE), EOL.
const std::vector<uint8_t> ShortLine = {0x00, 0x80, 0xFF, 0x10, 0xFF, 0x00, 0x80};

TEST_F(PageSendTest, Class1StretchesShortLinesWithZeroBytesBeforeTheirEol) {
  TheRun().config.Class1 = true;
  TheRun().call.fax.MinLineBytes = 13;  // 20 ms at 4800 bit/s
  std::string expected = Bytes({0x00}) + std::string(12, '\0') + Bytes({0x80, 0xFF, 0x10, 0x10, 0xFF, 0x00}) +
                         std::string(8, '\0') + Bytes({0x80});
  EXPECT_EQ(Send(ShortLine), expected);
  EXPECT_FALSE(TheSend().GiveUp);
  EXPECT_EQ(TheRun().call.scan.PageLines, 2);
}

TEST_F(PageSendTest, Class2AndClass20SendNoFillWhateverTheMinimum) {
  for (bool class20 : {false, true}) {
    TheRun().config.Class20 = class20;
    TheRun().call.fax.MinLineBytes = 13;
    EXPECT_EQ(Send(ShortLine), Bytes({0x00, 0x80, 0xFF, 0x10, 0x10, 0xFF, 0x00, 0x80}));
  }
}

TEST_F(PageSendTest, AnXoffHoldsTheDataUntilTheModemSendsAgain) {
  line_->Feed(Bytes({0x13}));
  double start = Seconds();
  bool resumed = false;
  clock_.onIdle = [&] {
    if (!resumed && Seconds() - start >= 3) line_->Feed(Bytes({0x11}));
    resumed = Seconds() - start >= 3;
  };
  std::vector<uint8_t> data(40, 0x55);
  EXPECT_EQ(Send(data), std::string(40, '\x55'));
  EXPECT_GE(Seconds() - start, 3);
  EXPECT_FALSE(TheSend().GiveUp);
  EXPECT_EQ(LogText().find("supplemental xon"), std::string::npos);
}

TEST_F(PageSendTest, AnXoffWithoutAnythingAfterItAbandonsThePage) {
  line_->Feed(Bytes({0x13}));
  std::vector<uint8_t> data(40, 0x55);
  EXPECT_EQ(Send(data), "");
  EXPECT_TRUE(TheSend().GiveUp);
  EXPECT_NE(ScreenText().find("{NOFLOW}"), std::string::npos);
  EXPECT_NE(LogText().find("  supplemental xon not received\n"), std::string::npos);
}

TEST_F(PageSendTest, ElevenStrayCharactersAbandonThePage) {
  line_->Feed("\r\nNO CARRIER\r\n");
  std::vector<uint8_t> data(40, 0x55);
  std::string sent = Send(data);
  EXPECT_EQ(sent.size(), 11u);  // one byte went out per byte received before the eleventh stray one
  EXPECT_TRUE(TheSend().GiveUp);
  EXPECT_NE(ScreenText().find("{FEEDBACK}"), std::string::npos);
  EXPECT_NE(LogText().find("  feedback error [!NO CARRIER]\n"), std::string::npos);
}

// ---- banner template ----

struct TemplateCase {
  std::string bannerTemplate;
  BannerTemplateError error;
  std::string expected;
};

TEST(BannerTemplate, ExpandsKeysAndReportsBrokenFields) {
  BannerValues v;
  v.to = "JOHN";
  v.from = "ACME SALES";
  v.page = 3;
  v.pageCount = 12;
  v.year = 1995;
  v.month = 3;
  v.day = 5;
  v.hour = 14;
  v.minute = 7;
  const std::string defaultTemplate =
      "To: %to21% From: %fr42% %mo2%/%dy2%/%yr2%  %hr2%:%mi2%  Pg %pg2%/%mp2%";
  const std::string defaultLine = "To: " + std::string("JOHN") + std::string(17, ' ') + " From: ACME SALES" +
                                  std::string(32, ' ') + " 03/05/95  14:07  Pg 03/12";
  const std::vector<TemplateCase> cases = {
      {defaultTemplate, BannerTemplateError::None, defaultLine},
      {"%xx5% and %Pg3% of %MP1%", BannerTemplateError::None, "%xx5% and 003 of 12"},
      {"100% %to2%", BannerTemplateError::None, "100% JO"},
      {"Pg %pg%", BannerTemplateError::BadWidth, ""},
      {"Pg %pg2", BannerTemplateError::MissingPercent, ""},
  };
  for (const TemplateCase& c : cases) {
    std::string line;
    EXPECT_EQ(ExpandBannerTemplate(c.bannerTemplate, v, line), c.error) << c.bannerTemplate;
    if (c.error == BannerTemplateError::None) {
      EXPECT_EQ(line, c.expected);
    }
  }
  std::string line;
  ExpandBannerTemplate(defaultTemplate, v, line);
  EXPECT_EQ(line.size(), 100u);
}

// Recipient and sender texts come from users: whatever they hold is put in
// as it stands and never read as template, so expansion always ends and
// each field is exactly its value fitted to its width.
TEST(BannerTemplate, ValuesAreTextNeverTemplate) {
  const std::string bannerTemplate = "<%to30%|%FR255%|%pg3%/%mp2%>";
  auto expected = [](const BannerValues& v) {
    return "<" + FitWidth(v.to, 30) + "|" + FitWidth(v.from, 255) + "|" + ZeroPad(NumberToText(v.page), 3) + "/" +
           ZeroPad(NumberToText(v.pageCount), 2) + ">";
  };
  std::vector<std::pair<std::string, std::string>> fixed = {
      {"%TO5%", "%fr9%"}, {"%to30%%to30%", "%%%"}, {"", ""}, {"%", "%pg"}, {"\xFF%xx\xFF", "%mp2"},
      {std::string(255, '%'), std::string(255, 'F')}, {"%TO255%" + std::string(248, 'x'), "%FR255%"}};
  std::mt19937 random(11);
  const std::string alphabet = "%%%tTfFrRoOpPgGmM0123459 x\xFF";
  for (int i = 0; i < 500; ++i) {
    std::string pair[2];
    for (std::string& value : pair) {
      std::size_t length = (random() % 4 == 0) ? 255 : random() % 40;
      for (std::size_t k = 0; k < length; ++k) value += alphabet[random() % alphabet.size()];
    }
    fixed.emplace_back(pair[0], pair[1]);
  }
  BannerValues v;
  v.page = 7;
  v.pageCount = 9;
  for (const auto& [to, from] : fixed) {
    v.to = to;
    v.from = from;
    std::string line;
    ASSERT_EQ(ExpandBannerTemplate(bannerTemplate, v, line), BannerTemplateError::None) << to << " / " << from;
    EXPECT_EQ(line, expected(v)) << to << " / " << from;
  }
  // A line break in a value would split one page's banner line in two.
  v.to = "A\r\nB\nC";
  std::string line;
  ExpandBannerTemplate("%to6%", v, line);
  EXPECT_EQ(line, "A  B C");
}

}  // namespace
