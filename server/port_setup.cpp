#include "port_setup.h"

// The serial-port layer plugs in here.
void SpecifyPort(const std::string&) {}
