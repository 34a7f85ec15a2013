/*
 * Turns the text of a port specification into a parsed record and then picks the host line it runs
 * on. ParsePortSpec handles three forms: "F<n>" for a FOSSIL port, "<hex>X<irq>" for a custom
 * address, and a bare 1 to 4 looked up in ComPortTable. ChooseHostLine takes that record and
 * returns a location. An environment variable named after the specification wins. Otherwise
 * numbered and FOSSIL ports map to /dev/ttyS names, and a custom address is matched against each
 * tty's "port" file under sysfs.
 */
#include "port_setting.h"

#include <dirent.h>

#include <cstdlib>
#include <cstdio>

#include "strings.h"

namespace {

// A hexadecimal address; 0 for anything that is not one. Only the low 16 bits
// of a longer number reach the port register.
uint16_t HexAddress(std::string_view text) {
  // More than eight hex digits is refused outright. Eight fit the 32-bit accumulator, so only the
  // final cast drops bits.
  if (text.empty() || text.size() > 8) return 0;
  uint32_t value = 0;
  for (char c : text) {
    int digit;
    // Only upper-case digits are accepted; ParsePortSpec upper-cases the text before calling this.
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return 0;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return static_cast<uint16_t>(value);
}

// Takes the record by value so whatever was filled in before the failure, such as portSpec, stays
// in the returned error result.
ParsedPortSpec Failed(ParsedPortSpec p, std::string message) {
  p.ok = false;
  p.error = std::move(message);
  return p;
}

std::string ReadFirstLine(const std::string& path) {
  std::string line;
  if (FILE* in = std::fopen(path.c_str(), "r")) {
    int c;
    while ((c = std::getc(in)) != EOF && c != '\n') line += static_cast<char>(c);
    std::fclose(in);
  }
  // An unreadable or missing file gives an empty string, which DeviceAtAddress skips.
  return TrimRight(line);
}

// The serial device whose I/O port the kernel reports as address.
std::string DeviceAtAddress(const std::string& sysfsRoot, uint16_t address) {
  DIR* dir = opendir(sysfsRoot.c_str());
  if (!dir) return {};
  std::string found;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind("tty", 0) != 0) continue;
    std::string port = ReadFirstLine(sysfsRoot + "/" + name + "/port");
    if (port.empty()) continue;
    char* end = nullptr;
    // Base 0 lets a "0x" prefix be read as hex. Trailing text after the number rejects the entry.
    unsigned long value = std::strtoul(port.c_str(), &end, 0);
    if (end == port.c_str() || *end != '\0' || value != address) continue;
    // Several names may share an address only if the kernel is confused;
    // the lowest name wins so the choice does not depend on directory order.
    if (found.empty() || name < found) found = name;
  }
  closedir(dir);
  return found.empty() ? std::string{} : "/dev/" + found;
}

}  // namespace

ParsedPortSpec ParsePortSpec(std::string_view text) {
  ParsedPortSpec p;
  p.portSpec = UpperCase(CutTo(text, PortSpecLength));
  const std::string& s = p.portSpec;

  if (!s.empty() && s[0] == 'F') {
    p.driver = PortDriver::Fossil;
    std::string rest = s.substr(1);
    // "F1" gives fossilPort 0. A number of 0 wraps to 0xFF after the cast and is refused just
    // below.
    p.fossilPort = static_cast<uint8_t>(TextToNumber(rest) - 1);
    if (p.fossilPort == 0xFF) return Failed(p, "FOSSIL port not specified correctly, [" + rest + "]");
    p.ok = true;
    return p;
  }

  std::size_t x = s.find('X');
  if (x != std::string::npos) {
    // For "2E8X5" the part before X, "2E8", becomes address 0x2E8. The part after it, "5", becomes
    // the IRQ.
    p.address = HexAddress(std::string_view(s).substr(0, x));
    if (p.address == 0) return Failed(p, "Custom addresses must be non-zero, [" + s + "]");
    std::string irqText = s.substr(x + 1);
    int32_t irq = TextToNumber(irqText);
    if (irq < 1 || irq > 15) return Failed(p, "Custom IRQs must be between 1 and 15, [" + irqText + "]");
    p.irq = static_cast<uint8_t>(irq);
  } else {
    int32_t n = TextToNumber(s);
    if (n < 1 || n > 4) return Failed(p, "Need to specify address and IRQ for Port [" + s + "]");
    p.comNumber = n;
    // Port 2 uses table row 1: address 0x2F8, IRQ 3.
    p.address = ComPortTable[n - 1].address;
    p.irq = ComPortTable[n - 1].irq;
  }
  // IRQ 5 gives mask 0x20 on the first controller. IRQ 10 gives 1 << 2 = 0x04 with secondPic set.
  p.picMask = static_cast<uint8_t>(1u << (p.irq % 8));
  p.secondPic = p.irq > 7;
  p.ok = true;
  return p;
}

std::string PortEnvName(std::string_view portSpec) { return "TARNO_PORT_" + std::string(portSpec); }

HostLineChoice ChooseHostLine(const ParsedPortSpec& portSpec, const EnvLookup& env,
                              const std::string& sysfsRoot) {
  std::string var = PortEnvName(portSpec.portSpec);
  const char* value = env ? env(var.c_str()) : std::getenv(var.c_str());
  // An empty variable counts as unset.
  if (value && *value) return {value, {}};

  // fossilPort is already 0-based, so F1 maps to /dev/ttyS0. COM n maps to ttyS(n-1), so COM 2 is
  // /dev/ttyS1.
  if (portSpec.driver == PortDriver::Fossil) return {"/dev/ttyS" + NumberToText(portSpec.fossilPort), {}};
  if (portSpec.comNumber > 0) return {"/dev/ttyS" + NumberToText(portSpec.comNumber - 1), {}};

  std::string device = DeviceAtAddress(sysfsRoot, portSpec.address);
  if (device.empty()) {
    static const char* hex = "0123456789ABCDEF";
    std::string address;
    // Four hex digits, most significant first, then leading zeros dropped: 0x2E8 prints as "2E8"
    // and 0 as "0".
    for (int shift = 12; shift >= 0; shift -= 4) address.push_back(hex[(portSpec.address >> shift) & 0xF]);
    while (address.size() > 1 && address[0] == '0') address.erase(0, 1);
    return {{}, "No serial device at I/O address [" + address + "h]; set " + var + " to the device"};
  }
  return {device, {}};
}
