/*
 * Builds clients and headers for the notes API and picks note IDs out of its listings by plain
 * text search, without a JSON parser.
 */
#include "notes_http.hpp"

namespace quibtest {

httplib::Client clientFor(const quibdProcess& server, int readTimeoutSeconds) {
    httplib::Client c(server.origin());
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(readTimeoutSeconds, 0);
    c.set_write_timeout(5, 0);
    return c;
}

httplib::Headers bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

std::set<std::string> noteIDsIn(const std::string& listBody) {
    constexpr std::string_view idMember = R"("id":")";
    std::set<std::string> ids;
    // The member text is 6 characters long, so a match at 10 puts the 32-character ID at 16. It
    // must appear without blanks around the colon.
    for (std::size_t at = 0; (at = listBody.find(idMember, at)) != std::string::npos;
         at += idMember.size())
        ids.insert(listBody.substr(at + idMember.size(), 32));
    return ids;
}

std::set<std::string> listedIDs(httplib::Client& c, const std::string& token) {
    auto listed = c.Get("/quib/cli/notes", bearer(token));
    // A failed request and an empty listing both give an empty set.
    if (!listed || listed->status != 200) return {};
    return noteIDsIn(listed->body);
}

} // namespace quibtest
