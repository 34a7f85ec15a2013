// A decoded fax page as a PNG picture with the page's proportions.
#pragma once
#include <string>

#include "fax_tiff.h"

// Normal-resolution pages have every row twice, so that the picture's
// pixels are (nearly) square. An empty text on success.
std::string WritePagePng(const std::string& path, const PageBitmap& page, bool fine);
