// Fax image files as a whole: the file under a reception (created, appended
// in blocks, its header rewritten after each page) and the header and page
// count a send job reads back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qfx.h"
#include "zfax.h"

enum class FaxFormat : char { Qfx = 'Q', Zfax = 'Z' };

constexpr std::size_t HeaderSize(FaxFormat format) {
  return format == FaxFormat::Qfx ? QfxHeaderSize : ZfaxHeaderSize;
}

// Outcome of a write: all bytes, fewer (the disk is full), or a failure of
// the system with its error number.
struct WriteResult {
  enum Kind { Ok, Short, Failed } kind = Ok;
  int error = 0;
};

// An open fax image file written at its end, with whole-header rewrites at
// offset 0. Closed by Close or when destroyed.
class FaxFile {
 public:
  FaxFile() = default;
  FaxFile(const FaxFile&) = delete;
  FaxFile& operator=(const FaxFile&) = delete;
  // Moving hands the open file over; an assigned-to file is closed first.
  FaxFile(FaxFile&& other) noexcept;
  FaxFile& operator=(FaxFile&& other) noexcept;
  ~FaxFile();

  // Creates (or empties) the file; the system's error number, 0 on success.
  int Create(const std::string& path);
  // Opens an existing file as it is, for reading and writing.
  int Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  WriteResult Append(std::span<const uint8_t> bytes);
  // Writes bytes at offset 0, puts what was written so far on disk, and
  // carries on at the end of the file.
  WriteResult RewriteHeader(std::span<const uint8_t> bytes);
  // Writes bytes at offset (the file grows if need be).
  WriteResult WriteAt(std::span<const uint8_t> bytes, uint64_t offset);
  // Everything from offset to the end; the system's error number in error.
  std::vector<uint8_t> ReadFrom(uint64_t offset, int& error) const;
  // Drops everything after the first length bytes.
  int Truncate(uint64_t length);
  // The file's length, -1 when it cannot be told.
  int64_t Length() const;
  // The system's error number, 0 when closing went well (or nothing was open).
  int Close();

 private:
  WriteResult WriteAll(std::span<const uint8_t> bytes, int64_t offset);
  int fd_ = -1;
  std::string path_;
};

// What a fax image file says of itself.
struct FaxFileHeader {
  FaxFormat format = FaxFormat::Zfax;
  std::size_t headerSize = 0;
  uint16_t pageCount = 0;
  uint16_t pageWidth = ZfaxStandardWidth;
  // Bit 0 fine, bit 1 two-dimensional. A QFX resolution word other than 1
  // or 2 says nothing: flagsKnown is then false.
  uint16_t imageFlags = 0;
  bool flagsKnown = true;
};

enum class HeaderStatus { Ok, BadType, Short };
// The format comes from the first byte ('Z' or 'Q'); the header must be whole.
HeaderStatus ReadFaxFileHeader(std::span<const uint8_t> bytes, FaxFileHeader& header);
// The same for a file whose format is known already; the rest of the magic
// is not checked.
HeaderStatus DecodeFaxFileHeader(FaxFormat format, std::span<const uint8_t> bytes, FaxFileHeader& header);

// Pages in coded data: each RTC ends one, as the sender cuts them.
uint16_t CountFaxPages(std::span<const uint8_t> data, bool twoDimensional);
