/*
 * Reads and writes the headerless font file with stdio, accepting exactly FontFileSize bytes
 * either way.
 */
#include "fontfile.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
}  // namespace

FontLoadResult LoadFontFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::FILE* raw = std::fopen(path.c_str(), "rb");
  if (!raw) return {FontLoadStatus::CannotOpen, errno};
  std::unique_ptr<std::FILE, FileCloser> file(raw);
  // One byte more than a font holds tells a longer file from a right one.
  bytes.assign(FontFileSize + 1, 0);
  std::size_t got = std::fread(bytes.data(), 1, bytes.size(), raw);
  if (std::ferror(raw)) return {FontLoadStatus::ReadError, errno};
  if (got != FontFileSize) return {FontLoadStatus::WrongSize, 0};
  bytes.resize(FontFileSize);
  return {};
}

bool SaveFontFile(const std::string& path, std::span<const uint8_t> bytes, int& error) {
  error = 0;
  if (bytes.size() != FontFileSize) {
    error = EINVAL;
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = errno;
    return false;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (!written) error = errno;
  // A close error counts only if the write went well, so error keeps the first failure. Closing
  // flushes the buffer, so its failure can mean the data never reached the file.
  if (std::fclose(file) != 0 && written) {
    error = errno;
    written = false;
  }
  return written;
}
