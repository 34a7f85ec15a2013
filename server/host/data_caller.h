// Handing a data caller on to the bulletin board: rate and error
// correction, greeting, the mail crash test, and the DOBBS.SH script.
#pragma once
#include <string>
#include <vector>

// Entered with the connect line in LastResponse; ends the run.
[[noreturn]] void DataCaller();
// A text with a blank in it is sent as it is; anything else names a file
// whose lines are sent, paced to the caller's rate.
void SendBanner(const std::string& text);
// Replaces text in LastResponse by "1200" where it occurs first.
void ReplaceRateText(const std::string& text);
// Writes DOBBS.SH anew: one line that runs EXEBBS.SH with words as its
// arguments. Each word is quoted for the shell and a word with blanks in it
// is passed as several, as a batch file would split it; control characters
// become "?". A write error ends the run.
void WriteBoardScript(const std::vector<std::string>& words);
// The line WriteBoardScript writes (without its newline).
std::string BoardScriptLine(const std::vector<std::string>& words);
