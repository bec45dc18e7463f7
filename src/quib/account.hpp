#pragma once
// The saved bearer token and the account commands: login, status, logout.

#include "common/error.hpp"
#include "quib/client.hpp"

#include <string>
#include <string_view>

namespace quib {

// $HOME/.config/quib/token, cleaned; empty when there is no home directory.
std::string tokenPath();
// The saved token, trimmed; empty when there is none or it cannot be read.
std::string loadToken();
status saveToken(std::string_view token);
// Starts xdg-open on the URL without waiting for it.
status openBrowser(const std::string& url);

status cmdLogin(client& c);
status cmdStatus(client& c);
status cmdLogout();

} // namespace quib
