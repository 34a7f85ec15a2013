#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "banner_record.h"
#include "bytes.h"
#include "cp437.h"
#include "faxwriter.h"
#include "fontfile.h"
#include "free_memory.h"
#include "rastron_errorlevels.h"
#include "strings.h"
#include "zfax.h"

namespace {

// A conversion that cannot go on unwinds to ConvertToFax with its
// errorlevel; nothing outside this file sees it.
struct Stopped {
  int errorlevel;
};

void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

std::string Num(int64_t value) { return NumberToText(value); }

constexpr std::size_t InputBlockSize = 8192;
constexpr std::size_t PcxHeaderSize = 128;
constexpr int PcxRowBytes = FaxImageWriter::LineWidth / 8;  // 216
constexpr uint8_t PcxMaker = 0x0A;
// A PCX picture is known by its whole header, not by its first byte alone:
// a text file may begin with a line feed (0Ah) too.
bool IsPcxHeader(const std::array<uint8_t, PcxHeaderSize>& head, std::size_t got) {
  if (got < PcxHeaderSize || head[0] != PcxMaker) return false;
  const uint8_t version = head[1], encoding = head[2], bitsPerPixel = head[3], planes = head[65];
  bool knownVersion = version == 0 || (version >= 2 && version <= 5);
  bool knownDepth = bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8;
  return knownVersion && encoding == 1 && knownDepth && planes >= 1 && planes <= 4;
}

constexpr int MaxLineChars = 100;
constexpr int MaxWideLineChars = 67;  // 24-pixel glyphs

class Conversion {
 public:
  explicit Conversion(const ConvertRequest& request)
      : banner_(request.bannerMode),
        shortPages_(request.shortPages),
        fontSet_(request.fontSet),
        fine_(request.flags & ConvertFineFlag),
        twoDim_(request.flags & ConvertTwoDimFlag),
        fontFile_(request.fontFile),
        inputName_(request.inputFile),
        outputName_(request.outputFile),
        writer_(twoDim_, [this](std::span<const uint8_t> bytes) { WriteOutput(bytes); }) {}

  void Run();

 private:
  // Input
  bool NextByte(uint8_t& byte);
  void SkipPastLineFeed();
  void RestartInput();
  // Output
  void CreateOutput();
  void WriteOutput(std::span<const uint8_t> bytes);
  void WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
  void EndPage(bool finalPage);
  void Finish();
  // Inputs
  void ConvertPcx();
  void ConvertText();
  void LoadFont();
  void RenderTextLine();
  void MemoryReport();
  // Endings
  [[noreturn]] void Fatal(const std::string& message);
  [[noreturn]] void IoFailure(const std::string& name, int error, bool writing);
  [[noreturn]] void End(int errorlevel);

  bool banner_, shortPages_;
  int fontSet_;
  bool fine_, twoDim_;
  std::string fontFile_, inputName_, outputName_;

  std::FILE* input_ = nullptr;
  std::vector<uint8_t> block_ = std::vector<uint8_t>(InputBlockSize);
  std::size_t blockLength_ = 0, blockPos_ = 0;
  uint64_t inputPosition_ = 0;
  bool inputExhausted_ = false;

  int output_ = -1;
  bool outputCreated_ = false;
  uint64_t outputSize_ = 0;
  FaxImageWriter writer_;
  int pageCount_ = 0;

  int pcxRowBytes_ = 0;
  bool textMode_ = false;  // a PCX conversion has no text lines
  int textLineCount_ = 0;
  std::vector<uint8_t> font_;
  std::string line_;
  uint64_t recordStart_ = 0;  // of the banner record being drawn
};

// ---- input ----

bool Conversion::NextByte(uint8_t& byte) {
  if (blockPos_ == blockLength_) {
    if (inputExhausted_) return false;
    blockLength_ = std::fread(block_.data(), 1, block_.size(), input_);
    blockPos_ = 0;
    if (std::ferror(input_)) IoFailure(inputName_, errno, false);
    inputPosition_ += blockLength_;
    if (blockLength_ < block_.size()) inputExhausted_ = true;
    if (blockLength_ > 0 && !textMode_) MemoryReport();
    if (blockLength_ == 0) return false;
  }
  byte = block_[blockPos_++];
  return true;
}

void Conversion::SkipPastLineFeed() {
  uint8_t byte;
  while (NextByte(byte) && byte != 0x0A) {
  }
}

void Conversion::RestartInput() {
  if (std::fseek(input_, 0, SEEK_SET) != 0) IoFailure(inputName_, errno, false);
  blockLength_ = blockPos_ = 0;
  inputPosition_ = 0;
  inputExhausted_ = false;
}

// ---- output ----

void Conversion::CreateOutput() {
  // An existing file goes first, so that nothing of it survives.
  if (::unlink(outputName_.c_str()) != 0 && errno != ENOENT) IoFailure(outputName_, errno, true);
  output_ = ::open(outputName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (output_ < 0) IoFailure(outputName_, errno, true);
  outputCreated_ = true;
}

void Conversion::WriteOutput(std::span<const uint8_t> bytes) {
  WriteAt(outputSize_, bytes);
  outputSize_ += bytes.size();
}

void Conversion::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(output_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) IoFailure(outputName_, n < 0 ? errno : ENOSPC, true);
    done += static_cast<std::size_t>(n);
  }
}

void Conversion::EndPage(bool finalPage) {
  if (banner_) {
    // A banner line ends its record; the end of the input adds nothing.
    if (finalPage) return;
    writer_.WriteBlackLine();
    writer_.Flush();
    WriteAt(recordStart_, EncodeBannerRecordHead(static_cast<uint32_t>(outputSize_)));
    return;
  }
  if (textMode_ && !shortPages_) {
    int pageLines = fine_ ? FinePageScanLines : NormalPageScanLines;
    writer_.WriteBlankLines(pageLines - writer_.scanLineCount);
  }
  ++pageCount_;
  writer_.WriteRtc(finalPage);
  writer_.scanLineCount = 0;
}

void Conversion::Finish() {
  EndPage(true);
  writer_.Flush();
  if (::close(output_) != 0) {
    output_ = -1;
    IoFailure(outputName_, errno, true);
  }
  output_ = -1;
  if (!banner_) {
    Say("Updating page count...");
    output_ = ::open(outputName_.c_str(), O_WRONLY | O_CLOEXEC);
    if (output_ < 0) IoFailure(outputName_, errno, true);
    ZfaxHeader header;
    header.pageCount = static_cast<uint16_t>(std::min(pageCount_, 0xFFFF));
    header.flags = ZfaxFlags(fine_, twoDim_);
    WriteAt(0, EncodeZfaxHeader(header));
    if (::close(output_) != 0) {
      output_ = -1;
      IoFailure(outputName_, errno, true);
    }
    output_ = -1;
    Say("Conversion complete.\n");
  }
  std::fclose(input_);
  input_ = nullptr;
}

// ---- the frame ----

void Conversion::Run() {
  input_ = std::fopen(inputName_.c_str(), "rb");
  if (!input_) {
    Say("I/O Error [" + Num(errno) + "]\n");
    Fatal("cannot open [" + inputName_ + "]");
  }
  CreateOutput();
  if (!banner_) {
    ZfaxHeader header;
    header.flags = ZfaxFlags(fine_, twoDim_);
    ZfaxHeaderBytes bytes = EncodeZfaxHeader(header);
    WriteOutput(bytes);
    // The EOL that starts the first page (with the tag bit in 2D).
    std::array<uint8_t, 2> eol = {0x00, static_cast<uint8_t>(twoDim_ ? 0xC0 : 0x80)};
    WriteOutput(eol);
  }
  std::array<uint8_t, PcxHeaderSize> head{};
  std::size_t got = std::fread(head.data(), 1, head.size(), input_);
  if (std::ferror(input_)) IoFailure(inputName_, errno, false);
  inputPosition_ = got;
  inputExhausted_ = got < head.size();
  if (IsPcxHeader(head, got)) {
    textMode_ = false;
    int bitsPerPixel = head[3], planes = head[65];
    int xMax = GetLe16(head, 8), yMax = GetLe16(head, 10), rowBytes = GetLe16(head, 66);
    if (bitsPerPixel != 1 || planes != 1) Fatal("Only 2-color PCX files can be converted");
    struct stat info {};
    int64_t size = ::fstat(fileno(input_), &info) == 0 ? info.st_size : 0;
    Say(" PCX Size [" + Num(size / 1024) + "K]\n");
    Say("Bits Wide [" + Num(xMax + 1) + "]  Scan Lines [" + Num(yMax + 1) + "]\n");
    if (xMax > FaxImageWriter::LineWidth - 1) Fatal("Page width must be 1728 bits or less");
    // Rows longer than a fax line would overrun the row buffer.
    if (rowBytes < 1 || rowBytes > PcxRowBytes) Fatal("Invalid PCX bytes per line [" + Num(rowBytes) + "]");
    pcxRowBytes_ = rowBytes;
    ConvertPcx();
  } else {
    textMode_ = true;
    ConvertText();
  }
  Finish();
}

// ---- PCX pictures ----

void Conversion::ConvertPcx() {
  std::array<uint8_t, PcxRowBytes> row{};
  int position = 0;
  uint8_t byte;
  while (NextByte(byte)) {
    if ((byte & 0xC0) == 0xC0) {
      int count = byte - 0xC0;
      uint8_t value;
      if (!NextByte(value)) break;
      if (position + count > pcxRowBytes_) {
        int used = pcxRowBytes_ - position;
        std::fill_n(row.begin() + position, used, value);
        writer_.EncodeScanLine(row.data(), pcxRowBytes_, true);
        int rest = count - used;
        // Only one row end may lie inside a run; more would overrun the row.
        if (rest > pcxRowBytes_) Fatal("Invalid PCX run at scan line [" + Num(writer_.scanLineCount + 1) + "]");
        row.fill(0);
        std::fill_n(row.begin(), rest, value);
        position = rest;
      } else {
        std::fill_n(row.begin() + position, count, value);
        position += count;
      }
    } else {
      row[position++] = byte;
    }
    if (position == pcxRowBytes_) {
      writer_.EncodeScanLine(row.data(), pcxRowBytes_, true);
      row.fill(0);
      position = 0;
    }
  }
  // An incomplete last row is dropped.
}

void Conversion::MemoryReport() {
  Say("\r[" + Num(static_cast<int64_t>(inputPosition_ / 1024)) + "K]  Memory [" + Num(FreeMemory() / 1024) +
      "K]  Scan Lines [" + Num(writer_.scanLineCount) + "]\r");
}

// ---- text pages ----

void Conversion::LoadFont() {
  FontLoadResult loaded = LoadFontFile(fontFile_, font_);
  switch (loaded.status) {
    case FontLoadStatus::Loaded:
      break;
    case FontLoadStatus::CannotOpen:
      Say("I/O error [" + Num(loaded.error) + "]\n");
      Fatal("cannot open font file [" + fontFile_ + "]");
    case FontLoadStatus::WrongSize:
      Fatal("Invalid font file [" + fontFile_ + "]");
    case FontLoadStatus::ReadError:
      IoFailure(fontFile_, loaded.error, false);
  }
  // TARNO.FNT holds the 16 x 16 and 16 x 32 sets only.
  if (fontSet_ < 0 || fontSet_ >= GlyphSetsInFile) {
    Fatal("Font set [" + Num(fontSet_) + "] (24x32) is not in font file [" + fontFile_ + "]");
  }
}

void Conversion::ConvertText() {
  LoadFont();
  // UTF-8 text is drawn from its code page 437 copy.
  if (std::FILE* copy = OpenUtf8AsCp437(input_)) {
    std::fclose(input_);
    input_ = copy;
  }
  RestartInput();
  textLineCount_ = 0;
  if (!banner_) {
    Say("\n");
    writer_.WriteBlankLines(TextTopMargin);
  }
  std::size_t maxChars = fontSet_ == 2 ? MaxWideLineChars : MaxLineChars;
  uint8_t byte;
  while (NextByte(byte)) {
    if (byte == 0x0D) {
      uint8_t lineFeed;
      bool more = NextByte(lineFeed);  // the second byte of the pair, whatever it is
      RenderTextLine();
      if (!more) break;
    } else if (byte == 0x0A) {
      RenderTextLine();  // a line feed alone ends a line as well, as in Linux text files
    } else if (byte == 0x00 && line_.empty()) {
      SkipPastLineFeed();
    } else if (byte == 0x0C && line_.empty()) {
      // A banner has one record per line and no pages to end.
      if (!banner_) {
        textLineCount_ = 0;
        EndPage(false);
      }
    } else if (line_.size() + 1 == maxChars) {
      line_ += static_cast<char>(byte);
      RenderTextLine();
      SkipPastLineFeed();
    } else {
      line_ += static_cast<char>(byte);
    }
  }
  // The characters of a line without its carriage return are not drawn.
  line_.clear();
}

void Conversion::RenderTextLine() {
  if (!banner_ && textLineCount_ == TextLinesPerPage) {
    textLineCount_ = 0;
    EndPage(false);
    writer_.WriteBlankLines(TextTopMargin);
  }
  ++textLineCount_;
  if (banner_) {
    // The record's head goes first; its end is written when the record
    // closes, and the writer has handed over everything before it then.
    recordStart_ = outputSize_;
    for (uint8_t byte : EncodeBannerRecordHead(0)) writer_.PlaceByte(byte);
  } else if (textLineCount_ % 10 == 0) {
    Say("{p" + Num(pageCount_ + 1) + ", line " + Num(textLineCount_) + "} \r");
  }
  line_ += ' ';  // every line ends in white

  const GlyphSet& set = GlyphSets[fontSet_];
  std::array<uint8_t, PcxRowBytes> pixels;
  int count = static_cast<int>(line_.size()) * set.rowBytes;
  auto drawRow = [&](int row) {
    pixels.fill(0xFF);
    uint8_t* out = pixels.data();
    for (unsigned char c : line_) {
      const uint8_t* glyph = font_.data() + set.GlyphOffset(c) + row * set.rowBytes;
      for (int i = 0; i < set.rowBytes; ++i) *out++ = glyph[i];
    }
    writer_.EncodeScanLine(pixels.data(), count, false);
  };
  if (set.rows == 16) {
    // 16-row glyphs are drawn twice in fine resolution to keep their height.
    for (int row = 0; row < 16; ++row) {
      drawRow(row);
      if (fine_) drawRow(row);
    }
  } else {
    // 32-row glyphs lose every other row in normal resolution.
    for (int row = fine_ ? 0 : 1; row < set.rows; row += fine_ ? 1 : 2) drawRow(row);
  }
  line_.clear();
  if (banner_) EndPage(false);
}

// ---- endings ----

void Conversion::End(int errorlevel) {
  if (input_) std::fclose(input_);
  input_ = nullptr;
  if (output_ >= 0) ::close(output_);
  output_ = -1;
  // A failed conversion leaves no half-written fax behind.
  if (outputCreated_) ::unlink(outputName_.c_str());
  std::fflush(stdout);
  throw Stopped{errorlevel};
}

void Conversion::Fatal(const std::string& message) {
  Say("\n\aFatal Error: " + message + "\n");
  End(RastronErrorlevel::Fatal);
}

void Conversion::IoFailure(const std::string& name, int error, bool writing) {
  Say(std::string("\n") + (writing ? "Error writing file [" : "Error reading file [") + name +
      "]: " + std::strerror(error) + "\n");
  End(writing ? RastronErrorlevel::FileWrite : RastronErrorlevel::FileRead);
}

}  // namespace

ConvertResult ConvertToFax(const ConvertRequest& request) {
  Conversion conversion(request);
  try {
    conversion.Run();
  } catch (const Stopped& stopped) {
    return {stopped.errorlevel};
  }
  return {};
}
