#pragma once
// What every browser page shares, defined with the token page: the layout
// and its header, the page headers, the signed-in session and the replies
// for a failed store call or a method not used.

#include "quibd/handler_context.hpp"
#include "quibd/http.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::quibd {

using headerList = std::vector<std::pair<std::string, std::string>>;

// A signed-in browser: its account and its session's secret.
struct session {
    account owner;
    std::string secret;
};

inline constexpr std::string_view expiredForm =
    "This form has expired or did not come from this page. Reload the page and try again.";

// The service's path as browsers see it: the public URL's, which a proxy
// may map onto another base path.
std::string_view browserBase(const handlerContext& s);

// The token page's address, where signing in and out happens.
std::string pagesPath(const handlerContext& s);

// An HTML page with the headers every page carries (its CSP among them).
httpResponse page(int status, std::string html, headerList extra = {});
// 303 to the token page.
httpResponse seeOther(const handlerContext& s, headerList extra = {});

// The template with each "{}" replaced by the next value, in order. Values
// are put in as they are: whatever comes from a person is escaped first.
std::string fill(std::string_view templ, std::initializer_list<std::string_view> values);

std::string layout(const handlerContext& s, std::string_view title, std::string_view headerRight,
                   std::string_view body);
// The header's links and sign-out form for a signed-in page.
std::string signedInHeader(const handlerContext& s, const session& signedIn);
std::string messageHTML(std::string_view message);
std::string hidden(std::string_view name, std::string_view value);

// The browser's session, when it has one that has not ended.
result<std::optional<session>> currentSession(const handlerContext& s, const httpRequest& request);

httpResponse storeFailurePage(const handlerContext& s, const error& e);
httpResponse methodNotAllowed(const handlerContext& s, std::string_view allow);

} // namespace quib::quibd
