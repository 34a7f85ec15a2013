/*
 * Writes fax pages as a PDF 1.4 file in one forward pass. The file holds a catalog, a page tree
 * and an information object, then for each page a page object, a content stream that scales the
 * image to the page, and an image XObject holding the page's T.4 data behind the CCITTFaxDecode
 * filter. PdfFile records each object's byte offset as the object begins, and Finish builds the
 * cross-reference table and trailer from those offsets. Write errors are only noted while writing
 * and are reported after the file is closed.
 */
#include "fax_pdf.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fax_tiff.h"

namespace {

// Writes the file front to back, remembering where each object starts for
// the cross-reference table.
class PdfFile {
 public:
  explicit PdfFile(std::FILE* file) : file_(file) {}
  void Put(const std::string& text) { Put(text.data(), text.size()); }
  void Put(const void* bytes, std::size_t size) {
    // A failed write still advances position_, so later offsets keep counting, while failed_
    // carries the error to the end.
    if (size > 0 && std::fwrite(bytes, 1, size, file_) != size) failed_ = true;
    position_ += size;
  }
  // Object numbers start at 1, and object n's offset goes in slot n - 1; the table grows when a
  // number beyond it is begun.
  void BeginObject(int number) {
    if (offsets_.size() < static_cast<std::size_t>(number)) offsets_.resize(static_cast<std::size_t>(number));
    offsets_[static_cast<std::size_t>(number) - 1] = position_;
    Put(std::to_string(number) + " 0 obj\n");
  }
  void EndObject() { Put("endobj\n"); }
  void Finish(int root, int info) {
    uint64_t xref = position_;
    // Entry 0 is the free-list head that every xref table starts with, so the count is the number
    // of objects plus one.
    Put("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
    for (uint64_t offset : offsets_) {
      char entry[24];
      std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
      // Each xref entry is exactly 20 bytes: ten offset digits, a space, five generation digits, a
      // space, n, a space and a newline.
      Put(entry, 20);
    }
    Put("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " + std::to_string(root) +
        " 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  }
  bool Failed() const { return failed_; }

 private:
  std::FILE* file_;
  uint64_t position_ = 0;
  std::vector<uint64_t> offsets_;
  bool failed_ = false;
};

// Rounded down, so that a renderer at the fax resolution draws exactly the
// page's pixels and no partly covered extra row.
std::string Points(double points) {
  char text[32];
  // For example, 612.34567 points becomes 612.345.
  std::snprintf(text, sizeof text, "%.3f", std::floor(points * 1000) / 1000);
  return text;
}

// Mirrors a byte's bit order by swapping nibbles, then bit pairs, then single bits: 0x01 becomes
// 0x80, and 0x06 becomes 0x60.
uint8_t Reversed(uint8_t byte) {
  byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
  byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
  return static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

}  // namespace

std::string WriteFaxPdf(const std::string& path, const FaxDocument& document) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return std::strerror(errno);
  PdfFile pdf(file);
  // Objects: 1 catalog, 2 page tree, 3 information, then per page its page,
  // content and image objects.
  const int pages = static_cast<int>(document.pages.size());
  // Page n's page object is 4 + 3n, its content stream the next number and its image the one
  // after, so page 0 uses 4, 5 and 6, and page 1 uses 7, 8 and 9.
  auto pageObject = [](int n) { return 4 + 3 * n; };
  // The second line is a comment of non-ASCII bytes, the customary marker that the file holds
  // binary data.
  pdf.Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  pdf.BeginObject(1);
  pdf.Put("<< /Type /Catalog /Pages 2 0 R >>\n");
  pdf.EndObject();
  pdf.BeginObject(2);
  std::string kids;
  for (int n = 0; n < pages; ++n) kids += (n ? " " : "") + std::to_string(pageObject(n)) + " 0 R";
  pdf.Put("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>\n");
  pdf.EndObject();
  pdf.BeginObject(3);
  pdf.Put("<< /Producer (RASTRON) >>\n");
  pdf.EndObject();

  const double yResolution = document.fine ? FaxFineYResolution : FaxNormalYResolution;
  // Pixels become points at 72 points per inch.
  const double width = document.width * 72.0 / FaxXResolution;
  std::vector<uint8_t> coded;
  for (int n = 0; n < pages; ++n) {
    const FaxPage& page = document.pages[static_cast<std::size_t>(n)];
    const double height = page.lines * 72.0 / yResolution;
    const int object = pageObject(n);
    pdf.BeginObject(object);
    pdf.Put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Points(width) + " " + Points(height) +
            "] /Resources << /XObject << /Fax " + std::to_string(object + 2) + " 0 R >> >> /Contents " +
            std::to_string(object + 1) + " 0 R >>\n");
    pdf.EndObject();
    // The cm matrix scales the unit square an image is drawn in up to the full page, so the image
    // fills the MediaBox exactly.
    const std::string draw = "q " + Points(width) + " 0 0 " + Points(height) + " 0 0 cm /Fax Do Q\n";
    pdf.BeginObject(object + 1);
    pdf.Put("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "endstream\n");
    pdf.EndObject();
    // PDF reads coded data from the most significant bit of each byte.
    coded.resize(page.data.size());
    for (std::size_t i = 0; i < coded.size(); ++i) coded[i] = Reversed(page.data[i]);
    const std::string columns = std::to_string(document.width), rows = std::to_string(page.lines);
    pdf.BeginObject(object + 2);
    pdf.Put("<< /Type /XObject /Subtype /Image /Width " + columns + " /Height " + rows +
            " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K " +
            (document.twoDimensional ? "1" : "0") + " /Columns " + columns + " /Rows " + rows +
            " /EndOfLine true /EndOfBlock " + (page.complete ? "true" : "false") + " >> /Length " +
            std::to_string(coded.size()) + " >>\nstream\n");
    pdf.Put(coded.data(), coded.size());
    pdf.Put("\nendstream\n");
    pdf.EndObject();
  }
  pdf.Finish(1, 3);
  bool failed = pdf.Failed();
  // errno is taken before fclose can change it.
  int error = failed ? errno : 0;
  if (std::fclose(file) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) return std::strerror(error ? error : EIO);
  return "";
}
