// A stand-in notes service for the listing benchmark: builds one large note
// list in memory (deterministic, about `--bytes` long) and serves it on
// 127.0.0.1 at GET /cli/notes to requests carrying the right bearer token.
//
//   serve_notes --port-file PATH [--token T] [--notes N] [--bytes B] [--dump PATH]
//
// The chosen port is written to PATH once the socket is listening.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Options are read into settings, noteList builds the whole JSON array as one string, and the
// request handler answers each authorised request from that string, so generation never falls
// inside a measured request. The list is built and checked against replyLimit before the server
// binds, and the port file appears only after binding. One generator with a fixed seed feeds every
// random choice, so adding or removing a draw shifts all that follow. Timestamps count back from
// the current time and differ between runs.
constexpr std::size_t replyLimit = 4'194'304; // what the client reads at most

// bytes is a target that noteList steers towards, not a cap; the default leaves 44,304 bytes below
// replyLimit for overshoot.
struct settings {
    std::string portFile;
    std::string dumpFile;
    std::string token = "bench-token";
    std::size_t notes = 10'000;
    std::size_t bytes = 4'150'000;
};

// Only these four escapes are made, and UTF-8 bytes pass unchanged. Other control characters would
// give invalid JSON, so the words in body must stay free of them.
void appendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
}

// RFC 3339 with microseconds, written in the given offset.
std::string rfc3339(std::int64_t unixSeconds, int micros, int offsetMinutes) {
    // The time is shifted first, so that the UTC fields gmtime_r returns read as local time:
    // second 0 at -300 minutes prints 1969-12-31T19:00:00.000000-05:00.
    const std::time_t shifted = unixSeconds + offsetMinutes * 60;
    std::tm fields{};
    ::gmtime_r(&shifted, &fields);
    char text[64];
    std::size_t used = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
    used +=
        static_cast<std::size_t>(std::snprintf(text + used, sizeof text - used, ".%06d", micros));
    if (offsetMinutes == 0) {
        std::snprintf(text + used, sizeof text - used, "Z");
    } else {
        const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
        std::snprintf(text + used, sizeof text - used, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
                      magnitude / 60, magnitude % 60);
    }
    return text;
}

std::string uuid(std::mt19937_64& random) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
        id += hex[random() & 0xF];
    }
    return id;
}

// A body of several markdown-ish lines whose JSON-escaped form is at most
// `budget` bytes.
std::string body(std::mt19937_64& random, std::size_t budget) {
    static constexpr std::string_view words[] = {
        "meeting", "notes",  "call", "Anna",  "about", "the",       "release", "plan",
        "café",    "buy",    "milk", "and",   "eggs",  "review",    "PR",      "#42",
        "deploy",  "friday", "—",    "ideas", "for",   "\"quick\"", "wins",    "refactor",
        "parser",  "budget", "Q3",   "naïve", "check", "logs",      "on",      "staging",
    };
    static constexpr std::string_view starts[] = {"# ", "## ", "- ", "* ", "> ", "", "", ""};
    std::string text;
    std::size_t escaped = 0;
    // Counts bytes as appendEscaped will write them: a quote, newline or backslash takes two, so
    // the word quick with its quotes costs 9, not 7. Tabs are not counted, as no piece contains
    // one.
    auto cost = [](std::string_view piece) {
        std::size_t n = piece.size();
        for (const char c : piece)
            n += c == '"' || c == '\n' || c == '\\';
        return n;
    };
    bool lineStart = true;
    for (;;) {
        std::string piece;
        if (lineStart) piece += starts[random() % std::size(starts)];
        piece += words[random() % std::size(words)];
        const bool endLine = random() % 7 == 0;
        piece += endLine ? (random() % 4 == 0 ? "\n\n" : "\n") : " ";
        const std::size_t more = cost(piece);
        // The first piece that does not fit ends the body, so it may fall short of the budget but
        // never pass it; a budget of 0 gives an empty body.
        if (escaped + more > budget) break;
        text += piece;
        escaped += more;
        lineStart = endLine;
    }
    return text;
}

std::string noteList(const settings& s) {
    std::mt19937_64 random(20240310);
    const std::int64_t now = std::time(nullptr);
    static constexpr int offsets[] = {0, 0, 120, -300, 330, -480, 60};
    std::string out = "[";
    out.reserve(s.bytes + 4096);
    // Starts at the present and moves back 60 to 1259 seconds per note, which lists the latest
    // update first.
    std::int64_t updated = now;
    for (std::size_t i = 0; i < s.notes; ++i) {
        const int offset = offsets[random() % std::size(offsets)];
        std::string head = i == 0 ? "{" : ",{";
        head += R"("id":")" + uuid(random) + R"(","created_at":")" +
                rfc3339(updated - 86400 * static_cast<std::int64_t>(random() % 90),
                        static_cast<int>(random() % 1'000'000), offset) +
                R"(","updated_at":")" +
                rfc3339(updated, static_cast<int>(random() % 1'000'000), offset) + R"(",)";
        std::string tail =
            random() % 5 == 0
                ? R"("expires_at":null})"
                : R"("expires_at":")" + rfc3339(updated + 30 * 86400, 0, offset) + R"("})";
        // What is left for bodies, counting this note's frame for every note
        // still to come, shared among them with some spread.
        const std::size_t frame = head.size() + tail.size() + 10;
        // The 10 in frame is the body key with its punctuation, and the 1 here is the closing
        // bracket. With 2 notes, 1000 bytes and a frame of 185, the first note gets used = 1 + 370
        // + 1 = 372, left = 628, share = 314 and a budget from 157 to 471. out.size() is the real
        // length so far, so later shares make up for bodies that ran long or short.
        const std::size_t used = out.size() + frame * (s.notes - i) + 1;
        // An unsigned subtraction would wrap once the frames alone pass the target; bodies are
        // then empty and the list runs over bytes.
        const std::size_t left = s.bytes > used ? s.bytes - used : 0;
        const std::size_t share = left / (s.notes - i);
        const std::size_t budget = share / 2 + random() % (share + 1);
        out += head;
        out += R"("body":")";
        appendEscaped(out, body(random, budget > 10 ? budget - 10 : 0));
        out += R"(",)";
        out += tail;
        updated -= 60 + static_cast<std::int64_t>(random() % 1200);
    }
    out += "]";
    return out;
}

// The whole text must be a number that fits: 10x, -1 and an empty value are refused. After 10x,
// value already holds 10, so only the result tells whether to use it.
bool parseSize(std::string_view text, std::size_t& value) {
    const auto [stop, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    return code == std::errc{} && stop == text.data() + text.size();
}

} // namespace

int main(int argc, char** argv) {
    settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string_view value = argv[i + 1];
        bool ok = true;
        if (name == "--port-file")
            s.portFile = value;
        else if (name == "--dump")
            s.dumpFile = value;
        else if (name == "--token")
            s.token = value;
        else if (name == "--notes")
            ok = parseSize(value, s.notes) && s.notes > 0;
        else if (name == "--bytes")
            ok = parseSize(value, s.bytes);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "serve_notes: bad option %s %s\n", argv[i], argv[i + 1]);
            return 2;
        }
    }
    if (s.portFile.empty()) {
        std::fprintf(stderr, "serve_notes: --port-file is required\n");
        return 2;
    }

    const std::string list = noteList(s);
    if (list.size() > replyLimit) {
        std::fprintf(stderr, "serve_notes: the list is %zu bytes, over the client's %zu\n",
                     list.size(), replyLimit);
        return 1;
    }
    if (!s.dumpFile.empty()) std::ofstream(s.dumpFile, std::ios::binary) << list;
    std::fprintf(stderr, "serve_notes: %zu notes, %zu bytes\n", s.notes, list.size());

    httplib::Server server;
    const std::string expected = "Bearer " + s.token;
    // The handler holds list and expected by reference; both live in main, which stays in
    // listen_after_bind while requests are served.
    server.Get("/cli/notes", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != expected) {
            res.status = 401;
            res.set_content(R"({"error":"bad token"})", "application/json");
            return;
        }
        res.set_content(list, "application/json");
    });

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "serve_notes: cannot bind 127.0.0.1\n");
        return 1;
    }
    // Written whole, then renamed, so a waiting script never reads half a number.
    const std::string partial = s.portFile + ".partial";
    // The temporary stream closes at the end of this statement, so the number is flushed before
    // the rename.
    std::ofstream(partial) << port << "\n";
    std::filesystem::rename(partial, s.portFile);
    return server.listen_after_bind() ? 0 : 1;
}
