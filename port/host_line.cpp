/*
 * Opens any location without the RFC 2217 scheme as a tty. Otherwise trailing slashes are dropped
 * and the rest splits at its last colon into host and service.
 */
#include "host_line.h"

#include "port_setting.h"

OpenedLine OpenHostLine(const std::string& location) {
  if (location.compare(0, Rfc2217Scheme.size(), Rfc2217Scheme) != 0) return OpenTtyLine(location);
  std::string rest = location.substr(Rfc2217Scheme.size());
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size())
    return {nullptr, "expected rfc2217://host:port"};
  std::string host = rest.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return OpenRfc2217Line(host, rest.substr(colon + 1));
}
