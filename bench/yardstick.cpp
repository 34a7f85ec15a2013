// The yardstick for TARNO's page-data paths: the plainest fast way to do the
// same work, a byte at a time through tables.
//
//   yardstick receive IN OUT   DLE-escaped modem bytes (bits in line order)
//                              to file bytes: DLE pairs undone, bits turned
//                              round, EOLs and RTCs counted, bytes written
//   yardstick scan IN          EOLs and RTCs counted over a fax file's bytes
//
// The EOL scanner is a state x byte table: the state is the number of zero
// bits seen since the last one bit (held at 11) and each entry gives the
// state after the byte and whether an EOL ended in it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int States = 12;  // 0..10 zeros, and "11 or more"

// An entry: the state after the byte in the low four bits, then flags.
constexpr uint8_t EolEnded = 0x10;  // an EOL ended in this byte
constexpr uint8_t DataBit = 0x20;   // and a one bit that was not an EOL's came after it

using Table = std::array<std::array<uint8_t, 256>, States>;

Table MakeTable() {
  Table t{};
  for (int s = 0; s < States; ++s)
    for (int b = 0; b < 256; ++b) {
      int zeros = s;
      uint8_t flags = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if ((b >> bit) & 1) {
          flags = zeros >= 11 ? EolEnded : static_cast<uint8_t>(flags | DataBit);
          zeros = 0;
        } else if (zeros < 11) {
          ++zeros;
        }
      }
      t[s][b] = static_cast<uint8_t>(zeros | flags);
    }
  return t;
}

const Table table = MakeTable();

struct Counts {
  unsigned state = 0;
  int run = 0;  // EOLs in a row
  long lines = 0, pages = 0;
  void Scan(uint8_t byte) {
    uint8_t e = table[state][byte];
    state = e & 0x0F;
    if (e & EolEnded) {
      ++lines;
      if (++run == 6) {
        ++pages;
        run = 0;
      }
    }
    if (e & DataBit) run = 0;
  }
};

std::array<uint8_t, 256> Reversal() {
  std::array<uint8_t, 256> r{};
  for (int b = 0; b < 256; ++b) {
    int v = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) v |= 0x80 >> i;
    r[b] = static_cast<uint8_t>(v);
  }
  return r;
}

struct Bytes {
  std::unique_ptr<uint8_t[]> data;
  std::size_t size = 0;
  const uint8_t* begin() const { return data.get(); }
  const uint8_t* end() const { return data.get() + size; }
};

Bytes ReadAll(const char* path) {
  Bytes bytes;
  FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  std::fseek(f, 0, SEEK_END);
  auto length = static_cast<std::size_t>(std::ftell(f));
  std::fseek(f, 0, SEEK_SET);
  bytes.data.reset(new uint8_t[length]);
  bytes.size = std::fread(bytes.data.get(), 1, length, f);
  std::fclose(f);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: yardstick receive IN OUT | scan IN\n");
    return 2;
  }
  Bytes in = ReadAll(argv[2]);
  Counts counts;
  if (std::strcmp(argv[1], "scan") == 0) {
    for (uint8_t b : in) counts.Scan(b);
  } else {
    static const std::array<uint8_t, 256> reverse = Reversal();
    FILE* out = std::fopen(argc > 3 ? argv[3] : "/dev/null", "wb");
    if (!out) return 1;
    std::unique_ptr<uint8_t[]> page(new uint8_t[in.size]);  // left unfilled: the loop writes it
    uint8_t* to = page.get();
    bool dle = false;
    for (uint8_t b : in) {
      if (dle) {
        dle = false;
        if (b != 0x10) continue;  // DLE ETX and the like end or mark a page
      } else if (b == 0x10) {
        dle = true;
        continue;
      }
      uint8_t stored = reverse[b];
      counts.Scan(stored);
      *to++ = stored;
    }
    std::fwrite(page.get(), 1, static_cast<std::size_t>(to - page.get()), out);
    std::fclose(out);
  }
  std::printf("%ld lines %ld pages\n", counts.lines, counts.pages);
  return 0;
}
