// The one-line banner at the top of every page sent: a text line per page
// from the template, drawn with the font into banner records that the page
// sender reads in page order.
#pragma once
#include <string>

// What the template's fields stand for on one page.
struct BannerValues {
  std::string to;    // TO
  std::string from;  // FR
  int pageCount = 0; // MP
  int page = 0;      // PG
  int year = 1980, month = 1, day = 1;  // YR, MO, DY
  int hour = 0, minute = 0;             // HR, MI
};

enum class BannerTemplateError { None, MissingPercent, BadWidth };

// The template with every "%" key width "%" field replaced; a "%" that does
// not start a key stays as it is. On an error line is incomplete.
BannerTemplateError ExpandBannerTemplate(const std::string& bannerTemplate, const BannerValues& values,
                                         std::string& line);

// Builds the banner image file (or takes an existing one) and leaves it
// open for the page sender; every failure ends the run.
void PrepareBanners();
// The banner files of this node.
std::string BannerTextFileName();
std::string BannerImageFileName();
