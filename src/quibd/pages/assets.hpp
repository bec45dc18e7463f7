#pragma once
// The pages' stylesheet and their one small script, served by quibd.

#include "quibd/http/message.hpp"

#include <string_view>

namespace quib::quibd::pages {

extern const std::string_view pageStylesheet;
// Makes the copy buttons work and keeps the viewer's zone; everything on the
// pages works without it.
extern const std::string_view pageScript;

// Each as a reply that browsers may keep for an hour.
http::httpResponse stylesheetReply();
http::httpResponse scriptReply();

} // namespace quib::quibd::pages
