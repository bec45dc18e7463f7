#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "run_quib.hpp"

using namespace quibtest;

namespace {

struct Capture : ::testing::Test {
    fakeService service;
    sandbox box;

    runResult quib(std::vector<std::string> args, stdinKind mode = stdinKind::devnull,
                   std::string input = {}) {
        runOptions options;
        options.args = std::move(args);
        options.env = box.env;
        options.env["QUIB_URL"] = service.url();
        options.env["QUIB_TOKEN"] = "tok-123";
        options.stdinMode = mode;
        options.input = std::move(input);
        return runQuib(options);
    }
};

TEST_F(Capture, OneLinerIsPostedAndShortIDPrinted) {
    service.reply({201, R"({"id":"0123456789abcdef","body":"buy milk"})"});
    const runResult r = quib({"buy milk"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "01234567\n");
    EXPECT_EQ(r.err, "");
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/cli/notes");
    EXPECT_EQ(seen[0].body, R"({"body":"buy milk"})");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

} // namespace
