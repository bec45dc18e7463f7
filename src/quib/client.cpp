#include "quib/client.hpp"

#include "common/text.hpp"
#include "common/timestamp.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <type_traits>

namespace quib {

namespace {

// libcurl's process-wide state, set up once and torn down at exit.
struct curlGlobal {
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    ~curlGlobal() {
        if (code == CURLE_OK) curl_global_cleanup();
    }
};

struct slistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using headerList = std::unique_ptr<curl_slist, slistFree>;

struct curlUrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using parsedURL = std::unique_ptr<CURLU, curlUrlCleanup>;

// A redirect that was not followed because it left the service's origin.
struct refusedRedirect {
    std::string target;     // the absolute URL it pointed to, or the Location as sent
    bool downgrade = false; // from https to plain http
};

// What arrives from one request.
struct exchange {
    CURL* handle = nullptr;
    const char* requestURL = nullptr; // redirects may not leave its origin
    replyBuffer body;
    bool headersComplete = false; // the blank line after the latest status line has come
    bool cutAtLimit = false;      // the body went past the limit, and reading stopped there
    long status = 0;              // of the latest status line
    std::string location;         // the latest response's Location, if it had one
    std::optional<refusedRedirect> refused;
};

std::size_t onBody(char* data, std::size_t, std::size_t size, void* user) {
    auto& ex = *static_cast<exchange*>(user);
    if (ex.body.empty()) {
        // One allocation for a body of announced length, with room behind it
        // for decoding in place: no regrowth copies, no copy for the parser.
        curl_off_t length = -1;
        if (curl_easy_getinfo(ex.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0) {
            ex.body.reserve(std::min(static_cast<std::size_t>(length), replyLimit) + decodePadding);
        }
    }
    const std::size_t room = replyLimit - ex.body.size();
    ex.body.append(data, std::min(size, room));
    // Returning less than offered stops the transfer: the rest is never read.
    if (size > room) ex.cutAtLimit = true;
    return size <= room ? size : 0;
}

std::string urlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string copy(text);
    curl_free(text);
    return copy;
}

std::string lowerASCII(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Scheme, host and port, the port spelled out even where it is the scheme's default.
std::string originOf(CURLU* url) {
    return lowerASCII(urlPart(url, CURLUPART_SCHEME)) + "://" +
           lowerASCII(urlPart(url, CURLUPART_HOST)) + ":" +
           urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// On a 307 or 308 libcurl sends the note again wherever the service points,
// plain HTTP included; it drops only the token. So a redirect is followed only
// while it stays on the origin asked for (scheme, host and port). The target
// is resolved against the URL just fetched by libcurl's own URL parser, as
// libcurl resolves it to follow. A Location that cannot be resolved is
// refused too.
std::optional<refusedRedirect> leavesOrigin(const exchange& ex) {
    constexpr unsigned int asGiven = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
    const parsedURL asked(curl_url());
    const parsedURL target(curl_url());
    char* current = nullptr;
    if (!asked || !target ||
        curl_url_set(asked.get(), CURLUPART_URL, ex.requestURL, asGiven) != CURLUE_OK ||
        curl_easy_getinfo(ex.handle, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK ||
        current == nullptr ||
        curl_url_set(target.get(), CURLUPART_URL, current, asGiven) != CURLUE_OK ||
        curl_url_set(target.get(), CURLUPART_URL, ex.location.c_str(),
                     CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return refusedRedirect{quote(ex.location)};
    const std::string origin = originOf(asked.get());
    if (originOf(target.get()) == origin) return std::nullopt;
    return refusedRedirect{urlPart(target.get(), CURLUPART_URL),
                           origin.starts_with("https:") &&
                               lowerASCII(urlPart(target.get(), CURLUPART_SCHEME)) == "http"};
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::ranges::equal(text.substr(0, prefix.size()), prefix, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::string_view trimHeaderValue(std::string_view value) {
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = value.find_last_not_of(" \t\r\n");
    return value.substr(first, last - first + 1);
}

std::size_t onHeader(char* data, std::size_t, std::size_t size, void* user) {
    auto& ex = *static_cast<exchange*>(user);
    const std::string_view line(data, size);
    if (line.starts_with("HTTP/")) {
        ex.headersComplete = false;
        ex.location.clear();
        ex.status = 0;
        if (const auto space = line.find(' '); space != std::string_view::npos)
            std::from_chars(line.data() + space + 1, line.data() + line.size(), ex.status);
    } else if (ex.location.empty() && startsWithNoCase(line, "location:")) {
        ex.location = trimHeaderValue(line.substr(9));
    }
    if (line == "\r\n" || line == "\n") {
        ex.headersComplete = true;
        if (ex.status >= 300 && ex.status <= 399 && !ex.location.empty()) {
            ex.refused = leavesOrigin(ex);
            // Returning less than offered ends the transfer before libcurl follows.
            if (ex.refused) return 0;
        }
    }
    return size;
}

// One line that says where the service pointed and, when the target is the
// same request under another base URL, which base URL to use instead. A move
// from HTTPS to plain HTTP gets no such advice.
std::string redirectError(const refusedRedirect& refused, std::string_view path) {
    std::string text = "the service redirected to " + refused.target;
    if (refused.downgrade) return text + ", which is not HTTPS";
    const std::string_view target = refused.target;
    if (!path.empty() && target.size() > path.size() && target.ends_with(path))
        text +=
            "; use " + std::string(target.substr(0, target.size() - path.size())) + " as the URL";
    return text;
}

bool usableHeaderValue(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

result<CURL*> sessionHandle(httpSession& session) {
    static curlGlobal global;
    if (global.code != CURLE_OK) return fail(curl_easy_strerror(global.code));
    if (!session.handle) {
        session.handle.reset(curl_easy_init());
        if (!session.handle) return fail("cannot start the HTTP client");
        session.errorBuffer = std::make_unique<std::array<char, CURL_ERROR_SIZE>>();
    }
    return session.handle.get();
}

} // namespace

std::string encodePathSegment(std::string_view id) {
    if (id == "." || id == "..") return percentEncode(id, [](unsigned char) { return false; });
    return percentEncode(id, [](unsigned char byte) {
        return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
               (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '~' ||
               byte == '.';
    });
}

status client::do_(std::string_view method, std::string_view path, const bodyObject* in,
                   replyTarget out, std::string_view extraHeader) {
    if (token.empty()) return fail("not logged in — run `quib auth login`");
    if (!usableHeaderValue(token))
        return fail("invalid Authorization header: the token holds a control character");

    auto handle = sessionHandle(httpClient);
    if (!handle) return std::unexpected(handle.error());
    CURL* curl = *handle;
    curl_easy_reset(curl); // keeps the live connection, drops the last request's options

    const std::string url = baseURL + std::string(path);
    const std::string requestBody = in != nullptr ? encodeJSON(*in) : std::string();
    const std::string methodText(method);

    headerList headers(curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str()));
    if (headers && in != nullptr) {
        curl_slist* extended = curl_slist_append(headers.get(), "Content-Type: application/json");
        if (extended == nullptr) headers.reset();
    }
    if (headers && !extraHeader.empty()) {
        curl_slist* extended = curl_slist_append(headers.get(), std::string(extraHeader).c_str());
        if (extended == nullptr) headers.reset();
    }
    if (!headers) return fail("out of memory building the request");

    exchange ex;
    ex.handle = curl;
    ex.requestURL = url.c_str();
    auto& errorText = *httpClient.errorBuffer;
    errorText[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText.data());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, httpClient.timeoutMilliseconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Reads of 100 KiB instead of libcurl's 16 KiB: a 4 MiB note list then
    // takes about 40 receive calls instead of 250, about 0.7 ms less.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 100L * 1024);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    if (const char* file = nonEmptyEnv("SSL_CERT_FILE"))
        curl_easy_setopt(curl, CURLOPT_CAINFO, file);
    if (const char* dir = nonEmptyEnv("SSL_CERT_DIR")) curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
    if (in != nullptr) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(requestBody.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, requestBody.c_str());
    }
    if (method != "GET" && (in == nullptr || method != "POST"))
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, methodText.c_str());

    const CURLcode sent = curl_easy_perform(curl);
    if (ex.refused) return fail(redirectError(*ex.refused, path));
    long statusCode = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &statusCode);
    // A failure after a final reply's headers (the size limit, a time-out or a
    // broken connection while reading the body) ends the body; anything
    // earlier, a failed redirect included, means no response arrived.
    const bool responded =
        ex.headersComplete && statusCode >= 200 && (statusCode < 300 || statusCode >= 400);
    if (sent != CURLE_OK && !responded)
        return fail(errorText[0] != '\0' ? errorText.data() : curl_easy_strerror(sent));

    if (statusCode == 401) return fail("unauthorized (run `quib auth login`)");
    // A success whose body broke off (a time-out, a dropped connection) is no
    // success: what arrived may be nothing, or a note list cut short. Only
    // stopping at the size limit is ours; that body then fails to decode.
    if (sent != CURLE_OK && !ex.cutAtLimit && statusCode >= 200 && statusCode <= 299)
        return fail(errorText[0] != '\0' ? errorText.data() : curl_easy_strerror(sent));
    if (statusCode >= 200 && statusCode <= 299) {
        if (ex.body.empty()) return {};
        // Zeroed room behind the text lets the parser read it where it lies.
        ex.body.pad(decodePadding);
        const std::string_view json = ex.body.view();
        return std::visit(
            [&](auto target) -> status {
                using type = decltype(target);
                if constexpr (std::is_same_v<type, listedNotes*>) {
                    // The notes view the reply's bytes: they move with the list.
                    target->reply = std::make_unique<replyBuffer>(std::move(ex.body));
                    return decodeJSON(target->reply->view(), target->view, decodePadding);
                } else if constexpr (std::is_pointer_v<type>) {
                    return decodeJSON(json, *target, decodePadding);
                } else {
                    return {};
                }
            },
            out);
    }
    errorReply reply;
    (void)decodeJSON(ex.body.view(), reply);
    if (!reply.Error.empty()) return fail(reply.Error);
    return fail("HTTP " + std::to_string(statusCode));
}

result<note> client::create(std::string_view body) {
    note created;
    const bodyObject in{std::string(body)};
    if (auto sent = do_("POST", "/cli/notes", &in, &created); !sent)
        return std::unexpected(sent.error());
    return created;
}

result<listedNotes> client::listView() {
    listedNotes listed;
    if (auto sent = do_("GET", "/cli/notes", nullptr, &listed); !sent)
        return std::unexpected(sent.error());
    return listed;
}

result<std::vector<note>> client::list() {
    std::vector<note> notes;
    if (auto sent = do_("GET", "/cli/notes", nullptr, &notes); !sent)
        return std::unexpected(sent.error());
    return notes;
}

result<note> client::update(std::string_view id, std::string_view body,
                            const timestamp& seenUpdatedAt) {
    note updated;
    const bodyObject in{std::string(body)};
    // The instant to the microsecond, as the service keeps it.
    const std::string precondition =
        seenUpdatedAt.isSet
            ? "Quib-If-Unchanged-Since: " + formatTimestamp(seenUpdatedAt.unixSeconds * 1'000'000 +
                                                            seenUpdatedAt.nanos / 1000)
            : std::string();
    if (auto sent = do_("PUT", "/cli/notes/" + encodePathSegment(id), &in, &updated, precondition);
        !sent)
        return std::unexpected(sent.error());
    return updated;
}

status client::del(std::string_view id) {
    return do_("DELETE", "/cli/notes/" + encodePathSegment(id), nullptr, std::monostate{});
}

result<std::string> client::whoami() {
    whoamiReply reply;
    if (auto sent = do_("GET", "/cli/whoami", nullptr, &reply); !sent)
        return std::unexpected(sent.error());
    return reply.Login;
}

} // namespace quib
