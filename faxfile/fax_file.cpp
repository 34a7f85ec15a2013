/*
 * Keeps a fax image file open as a POSIX descriptor and writes it two ways. Append writes at the
 * descriptor's offset, which Create, Open and Truncate leave at the end. WriteAt and RewriteHeader
 * use pwrite, which leaves that offset alone, so appends go on at the end. A full disk is reported
 * apart from other write errors. The free functions read a QFX or ZFAX header into one
 * FaxFileHeader and count pages by the RTCs a PageFinder reports.
 */
#include "fax_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "eol_scan.h"
#include "page_finder.h"

FaxFile::FaxFile(FaxFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

FaxFile& FaxFile::operator=(FaxFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FaxFile::~FaxFile() { Close(); }

int FaxFile::Create(const std::string& path) {
  Close();
  // O_TRUNC empties an existing file, so no old bytes survive into a new reception.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  fd_ = fd;
  path_ = path;
  return 0;
}

int FaxFile::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  // Append writes at the descriptor's offset, so it is moved to the end here; left at 0, the first
  // append would overwrite the header.
  if (::lseek(fd, 0, SEEK_END) < 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  fd_ = fd;
  path_ = path;
  return 0;
}

WriteResult FaxFile::WriteAt(std::span<const uint8_t> bytes, uint64_t offset) {
  return WriteAll(bytes, static_cast<int64_t>(offset));
}

std::vector<uint8_t> FaxFile::ReadFrom(uint64_t offset, int& error) const {
  std::vector<uint8_t> bytes;
  error = 0;
  int64_t length = Length();
  if (length < 0) {
    // Length also returns -1 for a closed file, where nothing set errno, hence EBADF.
    error = fd_ < 0 ? EBADF : errno;
    return bytes;
  }
  if (static_cast<uint64_t>(length) <= offset) return bytes;
  bytes.resize(static_cast<std::size_t>(static_cast<uint64_t>(length) - offset));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A zero return means the file ended sooner than its length said; the bytes read so far come
    // back with error 0.
    if (n <= 0) {
      error = n < 0 ? errno : 0;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

WriteResult FaxFile::WriteAll(std::span<const uint8_t> bytes, int64_t offset) {
  if (fd_ < 0) return {WriteResult::Failed, EBADF};
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A negative offset means write at the current offset, as Append does. Otherwise pwrite goes
    // to offset plus what is done: offset 0 with 100 of 200 bytes written resumes at byte 100.
    ssize_t n = offset < 0 ? ::write(fd_, bytes.data() + done, bytes.size() - done)
                           : ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                      static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is the short write of the system's design; anything
      // else is a failure of the file itself.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return {WriteResult::Short, errno};
      return {WriteResult::Failed, errno};
    }
    // A write that takes nothing is treated like a full disk.
    if (n == 0) return {WriteResult::Short, ENOSPC};
    done += static_cast<std::size_t>(n);
  }
  return {};
}

WriteResult FaxFile::Append(std::span<const uint8_t> bytes) { return WriteAll(bytes, -1); }

WriteResult FaxFile::RewriteHeader(std::span<const uint8_t> bytes) {
  WriteResult result = WriteAll(bytes, 0);
  if (result.kind != WriteResult::Ok) return result;
  // fdatasync puts the header and every earlier append on disk; EINVAL, from a descriptor that
  // cannot be synced, is not counted as a failure.
  if (::fdatasync(fd_) != 0 && errno != EINVAL) return {WriteResult::Failed, errno};
  return result;
}

int FaxFile::Truncate(uint64_t length) {
  if (fd_ < 0) return EBADF;
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return errno;
  // After shrinking, the descriptor's offset may lie past the new end; seeking to the end keeps
  // the next Append right after the kept bytes instead of leaving a gap.
  if (::lseek(fd_, 0, SEEK_END) < 0) return errno;
  return 0;
}

int64_t FaxFile::Length() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

int FaxFile::Close() {
  if (fd_ < 0) return 0;
  int result = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  return result;
}

HeaderStatus DecodeFaxFileHeader(FaxFormat format, std::span<const uint8_t> bytes, FaxFileHeader& header) {
  if (bytes.size() < HeaderSize(format)) return HeaderStatus::Short;
  header = {};
  header.format = format;
  header.headerSize = HeaderSize(format);
  if (format == FaxFormat::Zfax) {
    ZfaxHeader zfax = ZfaxHeaderFields(bytes);
    header.pageCount = zfax.pageCount;
    header.pageWidth = zfax.pageWidth;
    header.imageFlags = zfax.flags;
  } else {
    QfxHeader qfx = QfxHeaderFields(bytes);
    header.pageCount = qfx.pageCount;
    // Only the two known resolution words set flagsKnown. A QFX header never sets the
    // two-dimensional bit, so imageFlags is 1 for fine and 0 otherwise.
    header.flagsKnown = qfx.resolution == QfxFine || qfx.resolution == QfxNormal;
    header.imageFlags = qfx.resolution == QfxFine ? 1 : 0;
  }
  return HeaderStatus::Ok;
}

HeaderStatus ReadFaxFileHeader(std::span<const uint8_t> bytes, FaxFileHeader& header) {
  if (bytes.empty()) return HeaderStatus::Short;
  // Only the first byte decides the format; the rest of the magic is not checked.
  if (bytes[0] == static_cast<uint8_t>(FaxFormat::Zfax)) return DecodeFaxFileHeader(FaxFormat::Zfax, bytes, header);
  if (bytes[0] == static_cast<uint8_t>(FaxFormat::Qfx)) return DecodeFaxFileHeader(FaxFormat::Qfx, bytes, header);
  return HeaderStatus::BadType;
}

uint16_t CountFaxPages(std::span<const uint8_t> data, bool twoDimensional) {
  EolScanner scanner;
  PageFinder finder(scanner, twoDimensional, 0);
  uint16_t pages = 0;
  for (std::size_t at = 0; at < data.size();) {
    bool ended;
    // ScanToPageEnd takes at least one byte of a nonempty span, so the loop always moves on. Data
    // after the last RTC is not counted as a page.
    at += finder.ScanToPageEnd(data.subspan(at), ended);
    if (ended) ++pages;
  }
  return pages;
}
