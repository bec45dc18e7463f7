// What a reply holds of its client's share of the reply budget, whatever
// made it: a page, the listing, a file sent in pieces.

#include "quibd/http/reply_hold.hpp"
#include "quibd/settings/budgets.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

using namespace quib::quibd::http;
using quib::quibd::settings::countedReplyBytes;

namespace {

httpResponse bodyOf(std::size_t bytes) {
    httpResponse reply;
    reply.body.assign(bytes, 'x');
    return reply;
}

httpResponse fileOf(std::uint64_t bytes) {
    httpResponse reply;
    reply.bodyFile = std::make_shared<const quib::fileDescriptor>(::dup(0));
    reply.bodyFileBytes = bytes;
    return reply;
}

TEST(ReplyHold, ABodyOrAFilePieceOverTheSmallSizeIsCounted) {
    const struct {
        const char* name;
        httpResponse reply;
        std::size_t held;
    } cases[] = {
        {"empty", bodyOf(0), 0},
        {"small page", bodyOf(countedReplyBytes - 1), 0},
        {"page at the size", bodyOf(countedReplyBytes), countedReplyBytes},
        {"large listing", bodyOf(3'600'000), 3'600'000},
        {"small file", fileOf(countedReplyBytes - 1), 0},
        // A file of any size is read and sent a piece at a time.
        {"file at the size", fileOf(countedReplyBytes),
         std::min(countedReplyBytes, filePieceBytes)},
        {"large export", fileOf(std::uint64_t{1} << 33), filePieceBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(heldReplyBytes(c.reply), c.held);
    }
}

TEST(ReplyHold, AClientPastItsShareIsRefusedUntilItHasTakenWhatItHolds) {
    // A client's share: two pieces of a file; the total: room for more.
    byteBudget budget(16 * filePieceBytes, 2 * filePieceBytes);
    const std::string greedy = "address:192.0.2.1", other = "address:192.0.2.2";
    const httpResponse page = bodyOf(3 * filePieceBytes);
    const httpResponse download = fileOf(std::uint64_t{1} << 30);
    {
        // Holding nothing, one reply past the share is let through...
        replyHold first(budget, greedy);
        ASSERT_TRUE(first.take(page));
        // ...but then no other reply of any route, a download among them.
        for (const httpResponse* next : {&page, &download}) {
            replyHold refused(budget, greedy);
            EXPECT_FALSE(refused.take(*next));
        }
        // A small reply is never held up, and another client has its own share.
        replyHold small(budget, greedy);
        EXPECT_TRUE(small.take(bodyOf(100)));
        replyHold others(budget, other);
        EXPECT_TRUE(others.take(download));
    }
    // Once taken, all is given back: the share holds two downloads again.
    std::optional<replyHold> one(std::in_place, budget, greedy), two(std::in_place, budget, greedy);
    EXPECT_TRUE(one->take(download));
    EXPECT_TRUE(two->take(download));
    replyHold third(budget, greedy);
    EXPECT_FALSE(third.take(download));
    two.reset();
    replyHold fourth(budget, greedy);
    EXPECT_TRUE(fourth.take(download));
}

} // namespace
