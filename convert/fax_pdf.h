// Fax pages as a PDF document: each page one image holding the page's coded
// data as it is (the CCITT fax filter of PDF decodes T.4), the page as large
// as the scan lines and the resolution make it.
#pragma once
#include <string>

#include "fax_pages.h"

// An empty text on success, else what went wrong.
std::string WriteFaxPdf(const std::string& path, const FaxDocument& document);
