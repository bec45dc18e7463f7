/*
 * Runs an httplib server on a background thread and answers from replies the test has set. A
 * request is recorded and its reply chosen under one mutex, then the reply is sent with the mutex
 * released. The setters and requests() take the same mutex, so a test may change replies or read
 * the record while the service runs. Construction returns once the server is listening, and
 * destruction stops it and joins the thread.
 */
#include "fake_service.hpp"

#include <simdjson.h>
#include <stdexcept>

namespace quibtest {

fakeService::fakeService() : server_(std::make_unique<httplib::Server>()) {
    start();
}

fakeService::fakeService(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())),
      scheme_("https") {
    // httplib reports an unusable certificate or key only through is_valid(), so it is checked
    // before the server is started.
    if (!server_->is_valid()) throw std::runtime_error("fake service: bad certificate");
    start();
}

void fakeService::start() {
    // The handler keeps a pointer to this object, which therefore must stay in place and outlive
    // the server thread.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res);
    };
    // Replies go out at once, and a client that keeps its connection open
    // delays the service's shutdown by at most a second.
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_timeout(1);
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->Patch(".*", handler);
    // Binding happens before the thread starts, so port_ is set before a request can arrive and
    // url() is right as soon as the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake service: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() acts on a running server. Without this wait, a quick destruction could call it too
    // early and then join a thread that goes on listening.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

fakeService::~fakeService() {
    server_->stop();
    thread_.join();
}

std::string fakeService::url() const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

void fakeService::reply(fakeReply r) {
    std::lock_guard lock(mutex_);
    default_ = std::move(r);
}

void fakeService::on(const std::string& method, const std::string& target, fakeReply r) {
    std::lock_guard lock(mutex_);
    // Routes are appended, not replaced; handle() lets the last match win, so a later call for the
    // same method and target overrides an earlier one.
    routes_.emplace_back(method + " " + target, std::move(r));
}

// The function runs while the mutex is held, so it must not call requests(), reply(), on() or
// script() on this object: the mutex is not recursive and the call would deadlock.
void fakeService::script(std::function<fakeReply(const recordedRequest&)> decide) {
    std::lock_guard lock(mutex_);
    script_ = std::move(decide);
}

std::vector<recordedRequest> fakeService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void fakeService::handle(const httplib::Request& req, httplib::Response& res) {
    recordedRequest seen{req.method, req.target, req.headers, req.body, req.remote_port};
    fakeReply r;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(seen);
        // Precedence rises from the default through the matching routes to the script, which
        // overrides both when set.
        r = default_;
        for (const auto& [key, routed] : routes_)
            if (key == req.method + " " + req.target) r = routed;
        if (script_) r = script_(seen);
    }
    // The delay runs outside the lock, so one slow reply does not hold up other requests or the
    // test.
    if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    res.status = r.status;
    for (const auto& [name, value] : r.headers)
        res.set_header(name, value);
    if (r.dropAfter) {
        // The provider runs after this function has returned, so the shared pointer keeps the text
        // alive. With the body "hello" and dropAfter 2 it sends "he"; a count beyond the end sends
        // the whole body before the drop.
        auto body = std::make_shared<std::string>(r.body.substr(0, *r.dropAfter));
        res.set_chunked_content_provider("application/json",
                                         [body](std::size_t, httplib::DataSink& sink) {
                                             sink.write(body->data(), body->size());
                                             return false; // abort: the connection closes mid-body
                                         });
        return;
    }
    if (r.drip) {
        // A single space replaces an empty body, as the modulo below needs a size above zero.
        auto body = std::make_shared<std::string>(r.body.empty() ? " " : r.body);
        const auto interval = *r.drip;
        res.set_chunked_content_provider(
            "application/json", [body, interval](std::size_t offset, httplib::DataSink& sink) {
                std::this_thread::sleep_for(interval);
                // The offset counts the bytes sent so far, so with "abc" offset 4 gives index 1,
                // the "b". A false result, once the client has gone, ends the loop.
                return sink.is_writable() && sink.write(&(*body)[offset % body->size()], 1);
            });
        return;
    }
    res.set_content(r.body, "application/json");
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative
        // and be escaped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string bodyMember(const std::string& json) {
    simdjson::dom::parser parser;
    std::string_view text;
    // simdjson carries the first error along the chain, so bad JSON, a missing member and a value
    // that is no string all end up here.
    if (auto code = parser.parse(json)["body"].get_string().get(text); code != simdjson::SUCCESS)
        return "<invalid: " + std::string(simdjson::error_message(code)) + ">";
    // The view points into memory the parser owns, so the text is copied before the parser goes.
    return std::string(text);
}

} // namespace quibtest
