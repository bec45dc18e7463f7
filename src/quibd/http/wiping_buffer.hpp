#pragma once
// Where a request's bytes are held while it is read, and its body once read.

#include "quibd/http/asio_names.hpp"

#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace quib::quibd::http {

// Memory that may have held a password or a note is wiped before it is
// given back, however the buffer holding it grows or ends.
template <class T>
struct wipingAllocator {
    using value_type = T;
    wipingAllocator() = default;
    template <class U>
    explicit wipingAllocator(const wipingAllocator<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        ::explicit_bzero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    friend bool operator==(const wipingAllocator&, const wipingAllocator&) { return true; }
};

using readBuffer = beast::basic_flat_buffer<wipingAllocator<char>>;

// Appends to a request body; when the string must grow, its old storage is
// wiped rather than left behind in freed memory.
inline void appendWiping(std::string& body, const char* data, std::size_t size) {
    if (body.size() + size > body.capacity()) {
        std::string grown;
        grown.reserve(std::max(body.size() + size, 2 * body.capacity()));
        grown.append(body);
        ::explicit_bzero(body.data(), body.size());
        body.swap(grown);
    }
    body.append(data, size);
}

// A request body held as a string that grows only as bytes arrive: nothing
// is reserved from an announced length.
struct arrivingBody {
    using value_type = std::string;
    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(beastHTTP::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
        template <class Buffers>
        std::size_t put(const Buffers& buffers, error_code& ec) {
            std::size_t taken = 0;
            for (const auto piece : beast::buffers_range_ref(buffers)) {
                appendWiping(body_, static_cast<const char*>(piece.data()), piece.size());
                taken += piece.size();
            }
            ec = {};
            return taken;
        }
        void finish(error_code& ec) { ec = {}; }

      private:
        value_type& body_;
    };
};

using requestParser = beastHTTP::request_parser<arrivingBody>;

} // namespace quib::quibd::http
