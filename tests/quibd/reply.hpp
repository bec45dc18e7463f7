#pragma once
// A reply of the service as tests read it: headers by name, cookies, the
// fields of a page's forms.

#include "quibd/http/message.hpp"

#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace quibtest {

// 2026-12-15T05:10:23Z, the tests' usual "now".
inline constexpr std::int64_t t0 = 1'797'311'423'000'000;

struct reply {
    int status = 0;
    std::string body;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;

    static reply of(const quib::quibd::http::httpResponse& r) {
        return {r.status, r.body, r.contentType, r.headers};
    }

    // The header's value, or "<none>".
    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return "<none>";
    }
    std::vector<std::string> cookies() const {
        std::vector<std::string> all;
        for (const auto& [n, v] : headers)
            if (n == "Set-Cookie") all.push_back(v);
        return all;
    }
    // The value of a form field (hidden or not) on the page, "" when absent.
    std::string field(const std::string& name) const {
        std::smatch m;
        const std::regex pattern("name=\"" + name + "\" value=\"([^\"]*)\"");
        return std::regex_search(body, m, pattern) ? m[1].str() : "";
    }
    bool shows(const std::string& text) const { return body.find(text) != std::string::npos; }
};

} // namespace quibtest
