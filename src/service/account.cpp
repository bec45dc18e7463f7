#include "service/account.hpp"

namespace quib {

// Placeholders until the account commands land; nothing calls them done.
std::string tokenPath() { return {}; }
std::string loadToken() { return {}; }
status saveToken(std::string_view) { return fail("the token store is not built yet"); }
status openBrowser(const std::string&) { return fail("opening a browser is not built yet"); }
status cmdLogin(client&) { return fail("login is not built yet"); }
status cmdStatus(client&) { return fail("status is not built yet"); }
status cmdLogout() { return fail("logout is not built yet"); }

} // namespace quib
