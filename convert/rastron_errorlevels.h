// RASTRON's errorlevels: the exit codes of a conversion or a view.
#pragma once

namespace RastronErrorlevel {

constexpr int Done = 0;            // converted, shown, or the syntax line
constexpr int Fatal = 1;           // a conversion that cannot go on
constexpr int DamagedFaxFile = 2;  // a fax file read only in part: the pages that decode were written
constexpr int FileRead = 100;      // input or font could not be read
constexpr int FileWrite = 101;     // output could not be written

}  // namespace RastronErrorlevel
