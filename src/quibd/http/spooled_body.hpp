#pragma once
// A request body written to a file as it is parsed, a piece of the read
// buffer at a time: however large it is, it holds no more memory than that.

#include "quibd/http/asio_names.hpp"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>
#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace quib::quibd::http {

struct spooledBody {
    struct value_type {
        int fd = -1;               // the file it goes to, owned by the caller
        std::uint64_t written = 0; // bytes of it in the file
        bool failed = false;       // a write failed (the disk is full, say)
    };
    static std::uint64_t size(const value_type& body) { return body.written; }

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(beastHTTP::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
        template <class Buffers>
        std::size_t put(const Buffers& buffers, error_code& ec) {
            std::size_t taken = 0;
            for (const auto piece : beast::buffers_range_ref(buffers)) {
                const char* at = static_cast<const char*>(piece.data());
                std::size_t left = piece.size();
                while (left > 0) {
                    const ssize_t wrote = ::write(body_.fd, at, left);
                    if (wrote < 0 && errno == EINTR) continue;
                    if (wrote <= 0) {
                        body_.failed = true;
                        ec = error_code(wrote < 0 ? errno : ENOSPC,
                                        boost::system::system_category());
                        return taken;
                    }
                    at += wrote;
                    left -= static_cast<std::size_t>(wrote);
                    taken += static_cast<std::size_t>(wrote);
                    body_.written += static_cast<std::uint64_t>(wrote);
                }
            }
            ec = {};
            return taken;
        }
        void finish(error_code& ec) { ec = {}; }

      private:
        value_type& body_;
    };
};

using spoolingParser = beastHTTP::request_parser<spooledBody>;

} // namespace quib::quibd::http
