/*
 * Turns a QFX or ZFAX fax file into TIFF, PDF or PNG output, chosen by the output's extension. The
 * file is read whole and parsed; pages, if any, are first written as a TIFF, either the output
 * itself or a temporary file. Decoding that TIFF page by page gathers the damage reports and draws
 * the PNG pictures, and the PDF is written from the parsed document afterwards. A write failure
 * removes every file written so far.
 */
#include "viewer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "convert.h"
#include "fax_pages.h"
#include "fax_pdf.h"
#include "fax_png.h"
#include "fax_tiff.h"
#include "rastron_errorlevels.h"

namespace {

void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

enum class Kind { Tiff, Pdf, Png, Unknown };

std::string LowerExtension(const std::string& name) {
  // Searching for the last dot or slash keeps a dot in a directory name from counting: "old.d/fax"
  // has no extension, and "a/Page.TIF" gives "tif".
  std::size_t dot = name.find_last_of("./");
  if (dot == std::string::npos || name[dot] != '.') return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

Kind KindOf(const std::string& name) {
  std::string ext = LowerExtension(name);
  if (ext == "tif" || ext == "tiff") return Kind::Tiff;
  if (ext == "pdf") return Kind::Pdf;
  if (ext == "png") return Kind::Png;
  return Kind::Unknown;
}

// NAME.png gives NAME-1.png, NAME-2.png, ...
std::string PngName(const std::string& output, int page) {
  // Only called for names that KindOf took as png, so a dot is present; page 2 of "out.png" gives
  // "out-2.png".
  std::size_t dot = output.find_last_of('.');
  return output.substr(0, dot) + "-" + std::to_string(page) + output.substr(dot);
}

std::string Plural(int n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Appends the file's bytes; error carries errno from a failed open or read, and is 0 on success.
bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes, int& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = errno;
    return false;
  }
  uint8_t block[65536];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
  error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  return error == 0;
}

// A libtiff file for the decoding when the output is not a TIFF itself.
std::string TemporaryTiff() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/rastron-XXXXXX";
  // mkstemp creates the file and fills in the X's; only the name is kept, for the TIFF writer to
  // open again. An empty name means failure, with errno left set.
  int fd = ::mkstemp(name.data());
  if (fd < 0) return "";
  ::close(fd);
  return name;
}

}  // namespace

bool IsFaxFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint8_t head[16] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // gcount counts the bytes actually read, so a short or unopenable file gives a shorter span.
  return LooksLikeFaxFile(std::span<const uint8_t>(head, static_cast<std::size_t>(in.gcount())));
}

int ViewFaxFile(const std::string& input, const std::string& output) {
  Kind kind = KindOf(output);
  if (kind == Kind::Unknown) {
    Say("\aFatal Error: a fax file is written as .tif, .pdf or .png, not as [" + output + "]\n");
    return RastronErrorlevel::Fatal;
  }
  std::vector<uint8_t> bytes;
  int error = 0;
  if (!ReadWhole(input, bytes, error)) {
    Say("Error reading file [" + input + "]: " + std::strerror(error) + "\n");
    return RastronErrorlevel::FileRead;
  }
  FaxDocument document;
  // Any status other than Ok is reported as a header cut short.
  if (ReadFaxDocument(bytes, document) != FaxReadStatus::Ok) {
    Say("Fax file [" + input + "] is damaged: it ends inside its header. No page written.\n");
    return RastronErrorlevel::DamagedFaxFile;
  }
  const FaxFileHeader& header = document.header;
  const int found = static_cast<int>(document.pages.size());
  Say("Fax file [" + input + "]: " + (header.format == FaxFormat::Qfx ? "QFX" : "ZFAX") + ", " +
      Plural(header.pageCount, "page") + ", " + (document.fine ? "fine" : "normal") + " resolution, " +
      (document.twoDimensional ? "2D" : "1D") + " coding\n");

  // Every output goes through the TIFF: libtiff decodes it to check each
  // page, and for PNG pictures to draw them.
  const std::string tiff = kind == Kind::Tiff ? output : TemporaryTiff();
  if (tiff.empty()) {
    Say("Error writing a temporary file: " + std::string(std::strerror(errno)) + "\n");
    return RastronErrorlevel::FileWrite;
  }
  std::vector<std::string> written;
  // Removes every listed file and the temporary TIFF; an output TIFF joins the list only once it
  // has been written.
  auto discard = [&] {
    for (const std::string& name : written) ::unlink(name.c_str());
    if (kind != Kind::Tiff) ::unlink(tiff.c_str());
  };
  // Also removes the failing file itself, which may not be listed yet.
  auto writeFailure = [&](const std::string& name, const std::string& why) {
    Say("\nError writing file [" + name + "]: " + why + "\n");
    discard();
    ::unlink(name.c_str());
    return RastronErrorlevel::FileWrite;
  };
  if (found > 0) {
    if (std::string why = WriteFaxTiff(tiff, document); !why.empty()) return writeFailure(tiff, why);
    if (kind == Kind::Tiff) written.push_back(tiff);
  }

  std::vector<std::string> troubles;
  int brokenPage = 0;
  auto trouble = [&](int page, const std::string& text) {
    troubles.push_back(text);
    // Keeps the lowest page that broke: reports for page 3, then page 2, leave 2.
    if (brokenPage == 0 || page < brokenPage) brokenPage = page;
  };
  int number = 0;
  std::string pngFailure;
  std::string why = found == 0 ? "" : DecodeFaxTiff(tiff, [&](const DecodedPage& page) {
    ++number;
    Say("\rPage [" + std::to_string(number) + "] of [" + std::to_string(found) + "]  Scan Lines [" +
        std::to_string(page.bitmap.height) + "] ");
    // Decoded pages come in order, so the running number, from 1, picks the matching parsed page.
    const FaxPage& source = document.pages[static_cast<std::size_t>(number - 1)];
    // A page cut off by the end of the file is reported as such, rather than by the decoder's
    // break line.
    if (!source.complete) {
      trouble(number, "Page " + std::to_string(number) + " breaks off after " + Plural(source.lines, "scan line") +
                          ": the file ends before the page does.");
    } else if (page.brokenAtLine > 0) {
      trouble(number, "Page " + std::to_string(number) + " breaks off at scan line " +
                          std::to_string(page.brokenAtLine) + ".");
    }
    if (page.damagedLines > 0) {
      trouble(number, "Page " + std::to_string(number) + " has " + Plural(page.damagedLines, "damaged scan line") + ".");
    }
    if (kind == Kind::Png) {
      std::string name = PngName(output, number);
      // Listed before writing, so a half-written picture is removed along with the rest.
      written.push_back(name);
      if (std::string failed = WritePagePng(name, page.bitmap, document.fine); !failed.empty()) {
        // The callback returns only a bool, so the name and the reason travel in one text and are
        // split again at the newline below; false stops the decoding.
        pngFailure = name + "\n" + failed;
        return false;
      }
    }
    return true;
  });
  Say("\n");
  if (!pngFailure.empty()) {
    std::size_t cut = pngFailure.find('\n');
    return writeFailure(pngFailure.substr(0, cut), pngFailure.substr(cut + 1));
  }
  if (!why.empty()) {
    Say("The pages cannot be decoded: " + why + "\n");
    discard();
    return RastronErrorlevel::FileRead;
  }
  // The PDF is drawn from the parsed document, and only once decoding has gone through.
  if (kind == Kind::Pdf && found > 0) {
    written.push_back(output);
    if (std::string failed = WriteFaxPdf(output, document); !failed.empty()) return writeFailure(output, failed);
  }
  if (kind != Kind::Tiff) ::unlink(tiff.c_str());

  if (header.pageCount != found) {
    int complete = static_cast<int>(std::count_if(document.pages.begin(), document.pages.end(),
                                                  [](const FaxPage& p) { return p.complete; }));
    // Fewer whole pages than announced counts as a break at the first missing one: a header of 5
    // and four pages, three of them whole, marks page 4.
    if (complete < header.pageCount) {
      trouble(complete + 1, "The header announces " + Plural(header.pageCount, "page") + ", the data holds " +
                                std::to_string(complete) + " whole.");
    } else {
      // Otherwise the data holds more pages than announced, reported without a break page.
      troubles.push_back("The header announces " + Plural(header.pageCount, "page") + ", the data holds " +
                         std::to_string(found) + ".");
    }
  }
  for (const std::string& text : troubles) Say(text + "\n");
  std::string where = kind == Kind::Png ? (found == 0 ? output : PngName(output, 1) + " ...") : output;
  if (found == 0) {
    Say("Fax file [" + input + "] is damaged: no page could be read. Nothing written.\n");
    return RastronErrorlevel::DamagedFaxFile;
  }
  Say("Wrote " + Plural(found, "page") + " to [" + where + "]\n");
  if (!troubles.empty()) {
    // brokenPage stays 0 only when the sole trouble is surplus pages.
    if (brokenPage > 0) {
      Say("Fax file [" + input + "] is damaged: it breaks at page " + std::to_string(brokenPage) + ".\n");
    } else {
      Say("Fax file [" + input + "] is damaged.\n");
    }
    return RastronErrorlevel::DamagedFaxFile;
  }
  return RastronErrorlevel::Done;
}
