// Selects and opens the port named by a port specification; a bad one ends the run.
#pragma once
#include <string>

void SpecifyPort(const std::string& portSpec);
