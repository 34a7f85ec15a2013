// RASTRON as a viewer: fax files made by libtiff's G3 coder (1D and 2D), by
// RASTRON itself and damaged on purpose, shown as TIFF, PDF and PNG; the
// PDF pages rendered by poppler, the PNG pictures read by netpbm and the
// TIFF pages by libtiff, each compared with the pictures that were coded.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>

#include "faxcheck.h"
#include "qfx.h"
#include "zfax.h"

namespace {

// Pixels in every test line; the PDF size check below expects them at 204 per inch, so 1728 / 204
// * 72 = 609.882 points wide.
constexpr int Width = 1728;

// Runs the command through the shell and returns all of its standard output, appended in chunks of
// up to 4096 bytes until fread returns zero.
std::string Capture(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Blocks and bars of random sizes: coded well in both dimensions.
Bitmap Picture(int height, unsigned seed) {
  // A fixed seed gives the same picture on every call, so tests can rebuild the expected picture
  // and compare it with what RASTRON drew.
  std::mt19937 random(seed);
  Bitmap picture(Width, height);
  // Sixty rectangles, each 1 to 300 pixels wide and 1 to 80 high, clipped at the right and bottom
  // edges by the min bounds. A pixel's value depends only on x + y, so overlapping rectangles
  // agree and their order does not matter; (3, 4) is set because 7 % 7 == 0.
  for (int n = 0; n < 60; ++n) {
    int x0 = static_cast<int>(random() % Width), y0 = static_cast<int>(random() % height);
    int w = 1 + static_cast<int>(random() % 300), h = 1 + static_cast<int>(random() % 80);
    for (int y = y0; y < std::min(y0 + h, height); ++y) {
      for (int x = x0; x < std::min(x0 + w, Width); ++x) picture.Set(x, y, (x + y) % 7 == 0);
    }
  }
  return picture;
}

// Bits appended to a byte stream in file order (bit 0x01 first).
struct BitStream {
  std::vector<uint8_t> bytes;
  // Starting at 8 makes the first Put open a new byte. Because CodedPage resizes bytes without
  // touching used, the RTC it appends starts in a fresh byte after libtiff's data.
  int used = 8;  // bits used in the last byte
  void Put(bool one) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    // Bits fill each byte from 0x01 upward: the third Put of a one into a byte sets 0x04.
    if (one) bytes.back() |= static_cast<uint8_t>(1 << used);
    ++used;
  }
  void Eol(bool twoDim) {
    // The 12-bit EOL is eleven zeros and a one; in 2D a one follows as the tag bit, which marks
    // the next line as one-dimensional.
    for (int i = 0; i < 11; ++i) Put(false);
    Put(true);
    if (twoDim) Put(true);
  }
};

// The picture's page data as libtiff codes it, with the RTC a fax file has.
std::vector<uint8_t> CodedPage(const Bitmap& picture, bool twoDim, const std::string& dir) {
  WritePbm(dir + "/page.pbm", picture);
  std::string tif = dir + "/page.tif";
  // Rows per strip equal to the picture height put the whole page in strip 0, coded least
  // significant bit first like a fax file.
  std::system(("pnmtotiff -miniswhite " + dir + "/page.pbm > " + dir + "/plain.tif 2>/dev/null && tiffcp -c g3" +
               (twoDim ? ":2d" : "") + " -f lsb2msb -r " + std::to_string(picture.height) + " " + dir +
               "/plain.tif " + tif)
                  .c_str());
  TIFF* t = TIFFOpen(tif.c_str(), "r");
  // If the conversion failed, the page is empty.
  if (!t) return {};
  BitStream stream;
  stream.bytes.resize(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
  // The raw strip is the coded data as libtiff wrote it, not decoded pixels.
  TIFFReadRawStrip(t, 0, stream.bytes.data(), static_cast<tmsize_t>(stream.bytes.size()));
  TIFFClose(t);
  // Six EOLs make the RTC that ends a page in a fax file.
  for (int i = 0; i < 6; ++i) stream.Eol(twoDim);
  return stream.bytes;
}

enum class Format { Zfax, Qfx };

std::vector<uint8_t> FaxFile(Format format, bool fine, bool twoDim, const std::vector<std::vector<uint8_t>>& pages,
                             int headerPages = -1) {
  std::vector<uint8_t> file;
  // A headerPages of -1 counts the pages given; any other value writes a count that disagrees with
  // the data, for the damage tests.
  uint16_t count = static_cast<uint16_t>(headerPages >= 0 ? headerPages : static_cast<int>(pages.size()));
  if (format == Format::Zfax) {
    ZfaxHeader header;
    header.pageCount = count;
    header.flags = static_cast<uint16_t>((fine ? ZfaxFine : 0) | (twoDim ? ZfaxTwoDimensional : 0));
    ZfaxHeaderBytes bytes = EncodeZfaxHeader(header);
    file.assign(bytes.begin(), bytes.end());
  } else {
    QfxHeader header;
    header.pageCount = count;
    // The QFX header gets only a resolution, so twoDim affects only the Zfax flags and how the
    // pages were coded.
    header.resolution = fine ? QfxFine : QfxNormal;
    QfxHeaderBytes bytes = EncodeQfxHeader(header);
    file.assign(bytes.begin(), bytes.end());
  }
  for (const auto& page : pages) file.insert(file.end(), page.begin(), page.end());
  return file;
}

// The pages of a PDF as poppler draws them at the fax resolution.
std::vector<Bitmap> RenderPdf(const std::string& pdf, bool fine, const std::string& dir) {
  std::filesystem::create_directories(dir + "/render");
  // The horizontal and vertical densities match the fax's, so one rendered pixel is one fax pixel
  // and pages compare bit for bit.
  std::system(("pdftoppm -mono -rx 204 -ry " + std::string(fine ? "196 " : "98 ") + pdf + " " + dir +
               "/render/p 2>/dev/null")
                  .c_str());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/render")) names.push_back(entry.path());
  // pdftoppm's names carry the page number, and sorting puts the pages in page order.
  std::sort(names.begin(), names.end());
  std::vector<Bitmap> pages;
  for (const std::string& name : names) pages.push_back(ReadPbm(name));
  // The render directory is emptied so the next call reads only its own pages.
  std::filesystem::remove_all(dir + "/render");
  return pages;
}

int PdfPages(const std::string& pdf) {
  std::smatch m;
  std::string info = Capture("pdfinfo " + pdf + " 2>&1");
  // This returns -1 when pdfinfo prints no page count, for example when no PDF was written; its
  // error output is captured through 2>&1.
  return std::regex_search(info, m, std::regex("Pages: +([0-9]+)")) ? std::stoi(m[1]) : -1;
}

Bitmap ReadPng(const std::string& png, const std::string& dir) {
  // Every call overwrites the same png.pbm.
  std::system(("pngtopnm " + png + " > " + dir + "/png.pbm 2>/dev/null").c_str());
  return ReadPbm(dir + "/png.pbm");
}

// Each row is copied to rows 2y and 2y + 1, so a 300-line picture becomes 600 lines, matching how
// a normal-resolution page is drawn in the PNG.
Bitmap RowsTwice(const Bitmap& picture) {
  Bitmap doubled(picture.width, picture.height * 2);
  for (int y = 0; y < picture.height; ++y) {
    std::copy_n(picture.bits.begin() + y * picture.RowBytes(), picture.RowBytes(), doubled.Row(2 * y));
    std::copy_n(picture.bits.begin() + y * picture.RowBytes(), picture.RowBytes(), doubled.Row(2 * y + 1));
  }
  return doubled;
}

// The TIFF's pages as libtiff decodes them, with their resolution.
struct TiffPage {
  Bitmap picture;
  float yResolution = 0;
  // These stay 0 when TIFFGetField finds no such tag.
  uint16_t compression = 0, fillOrder = 0;
};
std::vector<TiffPage> ReadTiff(const std::string& path) {
  std::vector<TiffPage> pages;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return pages;
  // Every directory is read, one page per directory, until TIFFReadDirectory fails.
  do {
    uint32_t w = 0, h = 0;
    TiffPage page;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &page.yResolution);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetField(t, TIFFTAG_FILLORDER, &page.fillOrder);
    page.picture = Bitmap(static_cast<int>(w), static_cast<int>(h));
    for (uint32_t y = 0; y < h; ++y) {
      TIFFReadScanline(t, page.picture.Row(static_cast<int>(y)), y);
      // Each row is inverted byte by byte, so the page's bits are compared with the coded pictures
      // in the opposite sense to the TIFF's samples.
      for (int i = 0; i < page.picture.RowBytes(); ++i) page.picture.Row(static_cast<int>(y))[i] ^= 0xFF;
    }
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

class Viewer : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory, removed in TearDown, and View runs RASTRON there
  // on an input and output name.
  void SetUp() override { dir_ = MakeTempDir("rastron"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  RunResult View(const std::string& input, const std::string& output) {
    return RunRastron({input, output}, dir_, dir_);
  }
  std::string dir_;
};

struct Kind {
  Format format;
  bool fine, twoDim;
};

// Each Kind gives one fax file type: container format, resolution and coding.
class ViewerKinds : public Viewer, public ::testing::WithParamInterface<Kind> {};

TEST_P(ViewerKinds, EveryPageShownAsCodedInEachOutput) {
  const Kind kind = GetParam();
  const std::vector<Bitmap> pictures = {Picture(300, 1), Picture(420, 2), Picture(250, 3)};
  std::vector<std::vector<uint8_t>> coded;
  for (const Bitmap& picture : pictures) coded.push_back(CodedPage(picture, kind.twoDim, dir_));
  WriteBytes(Path("FAX0001.FAX"), FaxFile(kind.format, kind.fine, kind.twoDim, coded));

  RunResult run = View("FAX0001.FAX", "FAX0001.pdf");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // RASTRON must report the page count from the data it decoded.
  EXPECT_NE(run.output.find("Wrote 3 pages to [FAX0001.pdf]"), std::string::npos) << run.output;
  EXPECT_EQ(PdfPages(Path("FAX0001.pdf")), 3);
  // Page 2: 1728 pixels at 204 per inch, 420 lines at 98 or 196 per inch.
  std::string info = Capture("pdfinfo -f 2 -l 2 " + Path("FAX0001.pdf"));
  // Page 2 has 420 lines: 420 / 98 * 72 = 308.571 points normal, and 420 / 196 * 72 = 154.285
  // points fine.
  EXPECT_NE(info.find(kind.fine ? "609.882 x 154.285 pts" : "609.882 x 308.571 pts"), std::string::npos) << info;
  std::vector<Bitmap> rendered = RenderPdf(Path("FAX0001.pdf"), kind.fine, dir_);
  ASSERT_EQ(rendered.size(), 3u);
  // Difference returns an empty string when the two bitmaps are equal.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Difference(pictures[i], rendered[i]), "") << "PDF page " << i + 1;

  run = View("FAX0001.FAX", "FAX0001.png");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (std::size_t i = 0; i < 3; ++i) {
    // The PNG draws a normal page with every line twice and a fine page as coded.
    Bitmap expected = kind.fine ? pictures[i] : RowsTwice(pictures[i]);
    EXPECT_EQ(Difference(expected, ReadPng(Path("FAX0001-" + std::to_string(i + 1) + ".png"), dir_)), "")
        << "PNG page " << i + 1;
  }
  // There is one PNG per page: FAX0001-1 to -3, and no fourth.
  EXPECT_FALSE(FileExists(Path("FAX0001-4.png")));

  run = View("FAX0001.FAX", "FAX0001.tif");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::vector<TiffPage> tiff = ReadTiff(Path("FAX0001.tif"));
  ASSERT_EQ(tiff.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tiff[i].compression, COMPRESSION_CCITTFAX3);
    EXPECT_EQ(tiff[i].fillOrder, FILLORDER_LSB2MSB);
    // The TIFF keeps the fax's G3 coding, fill order and vertical resolution.
    EXPECT_EQ(tiff[i].yResolution, kind.fine ? 196.0f : 98.0f);
    EXPECT_EQ(Difference(pictures[i], tiff[i].picture), "") << "TIFF page " << i + 1;
  }
  // The coded data is carried over, not coded again: page 1 starts the file's data.
  TIFF* t = TIFFOpen(Path("FAX0001.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> strip(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
  TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  TIFFClose(t);
  // The last eight bytes of coded[0] lie inside its appended RTC, which is at least nine bytes
  // long; the rest must open the TIFF's first strip byte for byte.
  ASSERT_GE(strip.size(), coded[0].size() - 8);
  EXPECT_TRUE(std::equal(coded[0].begin(), coded[0].end() - 8, strip.begin()));
}

INSTANTIATE_TEST_SUITE_P(Files, ViewerKinds,
                         ::testing::Values(Kind{Format::Zfax, false, false}, Kind{Format::Zfax, true, true},
                                           Kind{Format::Zfax, false, true}, Kind{Format::Qfx, true, false}),
                         [](const auto& info) {
                           const Kind& k = info.param;
                           return std::string(k.format == Format::Zfax ? "Zfax" : "Qfx") + (k.fine ? "Fine" : "Normal") +
                                  (k.twoDim ? "2D" : "1D");
                         });

// RASTRON's own files: a leading EOL, seven EOLs between pages, pages not
// byte-aligned; in 2D every line tagged one-dimensional.
TEST_F(Viewer, RastronFilesShowTheirTextPages) {
  std::string text;
  // Eighty text lines fill two pages, as the split below asserts.
  for (int i = 1; i <= 80; ++i) text += "Line " + std::to_string(i) + " of a letter\r\n";
  WriteFile(Path("LETTER.TXT"), text);
  std::filesystem::copy_file(TARNO_FONT, Path("TARNO.FNT"));
  for (bool fine : {false, true}) {
    std::vector<std::string> args = {"LETTER.TXT", "LETTER.FAX", "/2D"};
    if (fine) args.push_back("/HR");
    ASSERT_EQ(RunRastron(args, dir_, dir_).exitCode, 0);
    std::vector<uint8_t> fax = ReadBytes(Path("LETTER.FAX"));
    // Pages are split after the file's 16-byte header.
    FaxPages split = SplitPages(std::span(fax).subspan(16), true);
    ASSERT_EQ(split.pages.size(), 2u);
    RunResult run = View("LETTER.FAX", "LETTER.pdf");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<Bitmap> rendered = RenderPdf(Path("LETTER.pdf"), fine, dir_);
    ASSERT_EQ(rendered.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      Bitmap decoded = DecodePage(split.pages[i], true);
      // The page ends at its last line; the decoded page ends where its RTC begins.
      ASSERT_EQ(rendered[i].height, fine ? 2136 : 1068);
      // The decoded page is cut to the rendered height, and its bits are cut to match.
      decoded.height = std::min(decoded.height, rendered[i].height);
      decoded.bits.resize(static_cast<std::size_t>(decoded.RowBytes() * decoded.height), 0xFF);
      EXPECT_EQ(Difference(decoded, rendered[i]), "") << "page " << i + 1 << (fine ? " fine" : " normal");
    }
  }
}

// A modem may leave a few bits after a page's RTC (six EOLs and no more):
// they belong to no page.
TEST_F(Viewer, BitsAfterAPagesRtcAreNoPage) {
  const std::vector<Bitmap> pictures = {Picture(200, 11), Picture(200, 12)};
  std::vector<std::vector<uint8_t>> coded;
  for (const Bitmap& picture : pictures) {
    coded.push_back(CodedPage(picture, false, dir_));
    // An extra byte after each RTC; the test expects the same two pages and no third.
    coded.back().push_back(0xFE);
  }
  WriteBytes(Path("FAX0002.FAX"), FaxFile(Format::Zfax, false, false, coded));
  RunResult run = View("FAX0002.FAX", "FAX0002.png");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Difference(RowsTwice(pictures[i]), ReadPng(Path("FAX0002-" + std::to_string(i + 1) + ".png"), dir_)), "")
        << "page " << i + 1;
  }
  EXPECT_FALSE(FileExists(Path("FAX0002-3.png")));
}

struct Damage {
  const char* name;
  // This is the page count written into the header.
  int headerPages;  // -1: the pages there are
  int cutAt;        // bytes of page data kept (-1: all); within page 2 when >0
  bool scramble;    // page 2 gets bytes that are no T.4 code
  // The PDF page count RASTRON should write, and a piece of its expected output.
  int pagesWritten;
  const char* message;
};

class ViewerDamage : public Viewer, public ::testing::WithParamInterface<Damage> {};

TEST_P(ViewerDamage, PagesThatDecodeAreWrittenAndTheBreakIsNamed) {
  const Damage damage = GetParam();
  const std::vector<Bitmap> pictures = {Picture(300, 4), Picture(300, 5), Picture(300, 6)};
  std::vector<std::vector<uint8_t>> coded;
  for (const Bitmap& picture : pictures) coded.push_back(CodedPage(picture, false, dir_));
  if (damage.scramble) {
    // Forty bytes, starting a third of the way into page 2, are overwritten.
    for (std::size_t i = coded[1].size() / 3; i < coded[1].size() / 3 + 40; ++i) coded[1][i] = 0xA5;
  }
  std::vector<uint8_t> file = FaxFile(Format::Zfax, false, false, coded, damage.headerPages);
  // The file keeps its header, all of page 1 and cutAt bytes of page 2. CutBetweenPages keeps 0
  // bytes, so it ends right after page 1 while the header says 3.
  if (damage.cutAt >= 0) file.resize(ZfaxHeaderSize + coded[0].size() + static_cast<std::size_t>(damage.cutAt));
  WriteBytes(Path("BAD0001.FAX"), file);

  RunResult run = View("BAD0001.FAX", "BAD0001.pdf");
  // A damaged file exits with 2 but still writes the pages that decode.
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find(damage.message), std::string::npos) << run.output;
  EXPECT_EQ(PdfPages(Path("BAD0001.pdf")), damage.pagesWritten);
  std::vector<Bitmap> rendered = RenderPdf(Path("BAD0001.pdf"), false, dir_);
  ASSERT_EQ(static_cast<int>(rendered.size()), damage.pagesWritten);
  // Page 1 comes before every break, so it is always drawn as coded.
  EXPECT_EQ(Difference(pictures[0], rendered[0]), "");
  if (damage.scramble) {
    // In the scrambled case page 3 is still drawn exactly, so reading goes on past the bad page.
    EXPECT_EQ(Difference(pictures[2], rendered[2]), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ViewerDamage,
    ::testing::Values(Damage{"CutInPage2", -1, 2000, false, 2, "is damaged: it breaks at page 2."},
                      Damage{"CutBetweenPages", 3, 0, false, 1, "The header announces 3 pages, the data holds 1 whole."},
                      Damage{"HeaderCountsMore", 4, -1, false, 3, "is damaged: it breaks at page 4."},
                      Damage{"ScrambledPage2", -1, -1, true, 3, "Page 2 has "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Viewer, FilesWithoutPagesWriteNothing) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  ZfaxHeaderBytes zfax = EncodeZfaxHeader(ZfaxHeader{});
  QfxHeaderBytes qfx = EncodeQfxHeader(QfxHeader{});
  // A whole default Zfax header with no data after it, the first 700 bytes of a QFX header and the
  // first 10 of a Zfax header.
  const std::vector<Case> cases = {
      {std::vector<uint8_t>(zfax.begin(), zfax.end()), "no page could be read. Nothing written."},
      {std::vector<uint8_t>(qfx.begin(), qfx.begin() + 700), "it ends inside its header. No page written."},
      {std::vector<uint8_t>(zfax.begin(), zfax.begin() + 10), "it ends inside its header. No page written."},
  };
  for (const Case& c : cases) {
    WriteBytes(Path("BAD0002.FAX"), c.bytes);
    RunResult run = View("BAD0002.FAX", "BAD0002.pdf");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // When no page is read, not even an empty PDF is created.
    EXPECT_FALSE(FileExists(Path("BAD0002.pdf")));
  }
}

TEST_F(Viewer, OtherOutputNamesAreRefused) {
  WriteBytes(Path("FAX0003.FAX"), FaxFile(Format::Zfax, false, false, {CodedPage(Picture(100, 9), false, dir_)}));
  RunResult run = View("FAX0003.FAX", "FAX0003.jpg");
  // An unknown output type exits with 1, not the 2 used for damaged files, and nothing is written.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("a fax file is written as .tif, .pdf or .png, not as [FAX0003.jpg]"), std::string::npos)
      << run.output;
  EXPECT_FALSE(FileExists(Path("FAX0003.jpg")));
}

}  // namespace
