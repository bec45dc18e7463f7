#pragma once
// How a listing names the time a note changed, from the time's calendar
// fields in the reader's zone: the clock time for a note changed today, the
// month and day for an earlier one. quib's column and quibd's pages both
// read this way.

#include <ctime>
#include <string>

namespace quib {

// "14:05".
std::string clockTime(const std::tm& local);

// "Mar  3" with `pad` ' ' (a fixed-width column), "Mar 3" with `pad` 0.
std::string monthDay(const std::tm& local, char pad);

} // namespace quib
