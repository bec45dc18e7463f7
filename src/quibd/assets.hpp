#pragma once
// The token page's stylesheet and its one small script, served by quibd.

#include <string_view>

namespace quib::quibd {

extern const std::string_view pageStylesheet;
// Makes the copy buttons work; everything on the page works without it.
extern const std::string_view pageScript;

} // namespace quib::quibd
