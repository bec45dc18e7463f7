#pragma once
// A notes service on 127.0.0.1 for end-to-end tests: each test scripts its
// replies and afterwards reads back every request it received.

#include <chrono>
#include <functional>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quibtest {

struct recordedRequest {
    std::string method;
    std::string target; // the request target exactly as sent, percent escapes kept
    httplib::Headers headers;
    std::string body;
    int remotePort = 0; // tells connections apart

    bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct fakeReply {
    fakeReply() = default;
    fakeReply(int status_, std::string body_ = {}) : status(status_), body(std::move(body_)) {}

    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    // When set, the body is sent chunked and the connection is dropped after
    // this many bytes.
    std::optional<std::size_t> dropAfter;
    // When set, the body is sent one byte at a time, this far apart, over and
    // over until the client goes away.
    std::optional<std::chrono::milliseconds> drip;
};

class fakeService {
  public:
    fakeService();
    // Serves HTTPS with the given PEM certificate and key.
    fakeService(const std::string& certFile, const std::string& keyFile);
    ~fakeService();
    fakeService(const fakeService&) = delete;
    fakeService& operator=(const fakeService&) = delete;

    std::string url() const;
    int port() const { return port_; }

    // The reply to every request not matched by on().
    void reply(fakeReply r);
    // The reply to requests with this method and exact target.
    void on(const std::string& method, const std::string& target, fakeReply r);
    // Full control: decides each reply from the request.
    void script(std::function<fakeReply(const recordedRequest&)> decide);

    std::vector<recordedRequest> requests() const;

  private:
    void start();
    void handle(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<httplib::Server> server_;
    std::string scheme_ = "http";
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<recordedRequest> requests_;
    fakeReply default_;
    std::vector<std::pair<std::string, fakeReply>> routes_;
    std::function<fakeReply(const recordedRequest&)> script_;
};

// A JSON string literal for test bodies.
std::string jsonString(std::string_view text);

// The text of the "body" member of a request body, or "<invalid: ...>".
std::string bodyMember(const std::string& json);

} // namespace quibtest
