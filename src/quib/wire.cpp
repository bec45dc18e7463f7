#include "quib/wire.hpp"

#include "common/json.hpp"
#include "common/text.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <simdjson.h>
#include <span>
#include <variant>

namespace quib {

std::string encodeJSON(const bodyObject& in) {
    std::string out = R"({"body":)";
    appendJSONString(out, in.body);
    out += '}';
    return out;
}

namespace {

using simdjson::ondemand::json_type;
using simdjson::ondemand::value;

std::unexpected<error> invalid(std::string_view what) {
    return fail("invalid reply: " + std::string(what));
}

std::unexpected<error> invalid(simdjson::error_code code) {
    return invalid(simdjson::error_message(code));
}

std::string_view typeName(json_type type) {
    switch (type) {
    case json_type::array:
        return "an array";
    case json_type::object:
        return "an object";
    case json_type::number:
        return "a number";
    case json_type::string:
        return "a string";
    case json_type::boolean:
        return "a boolean";
    case json_type::null:
        return "null";
    }
    return "a value";
}

} // namespace

// Undoes the escapes of reply texts with simdjson's own string parser (the
// one its parsers use, for this processor), into one buffer reused from text
// to text: a list's texts are never all copied at once.
struct noteListView::decoder {
    simdjson::ondemand::parser parser;
    std::string copy;             // the padded reply, when it could not be parsed where it lay
    const char* parsed = nullptr; // the start of the text parsed: the reply, or the copy
    std::unique_ptr<simdjson::internal::dom_parser_implementation> strings;
    std::string unescaped;

    result<std::string_view> text(const replyText& t) {
        if (!t.escaped) return t.raw();
        if (!strings) {
            if (auto code = simdjson::get_active_implementation()->create_dom_parser_implementation(
                    0, simdjson::DEFAULT_MAX_DEPTH, strings))
                return invalid(code);
        }
        if (unescaped.size() < t.size + simdjson::SIMDJSON_PADDING)
            unescaped.resize(t.size + simdjson::SIMDJSON_PADDING);
        // It reads from just after the opening quote up to the closing one,
        // which lies in the reply with its padding behind.
        auto* out = reinterpret_cast<std::uint8_t*>(unescaped.data());
        const std::uint8_t* end =
            strings->parse_string(reinterpret_cast<const std::uint8_t*>(t.data), out);
        if (end == nullptr) return invalid("a string with a bad escape");
        return std::string_view(unescaped.data(), static_cast<std::size_t>(end - out));
    }
};

namespace {

// A note as it lies in the reply, every field of it.
struct noteRef {
    replyText ID;
    replyText Body;
    timestamp CreatedAt;
    timestamp UpdatedAt;
    timestamp ExpiresAt;
};

// A member's destination: a text, or a timestamp parsed from one.
struct field {
    std::string_view key;
    std::variant<replyText*, timestamp*> target;
};

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const field* findField(std::span<const field> fields, std::string_view key) {
    for (const field& f : fields)
        if (f.key == key) return &f;
    for (const field& f : fields)
        if (equalFold(f.key, key)) return &f;
    return nullptr;
}

// A string value where it lies. Its escapes are checked by undoing them once.
result<replyText> stringAt(value& v, noteListView::decoder& texts) {
    const std::string_view token = v.raw_json_token();
    const std::size_t close = token.find_last_of('"');
    if (token.empty() || token.front() != '"' || close == 0 || close == std::string_view::npos)
        return invalid("a string that does not end");
    const std::string_view text = token.substr(1, close - 1);
    // (Raw control characters in strings were refused with the whole text.)
    replyText t{text.data(), static_cast<std::uint32_t>(text.size()),
                std::memchr(text.data(), '\\', text.size()) != nullptr};
    if (t.escaped) {
        if (auto checked = texts.text(t); !checked) return std::unexpected(checked.error());
    }
    return t;
}

// A member's key. Keys without escapes (all of them, as a rule) are read
// where they lie.
result<std::string_view> keyOf(simdjson::simdjson_result<simdjson::ondemand::field>& member) {
    simdjson::ondemand::field f;
    if (auto code = std::move(member).get(f)) return invalid(code);
    const char* start = f.key().raw();
    std::size_t length = 0;
    while (start[length] != '"' && start[length] != '\\')
        ++length;
    if (start[length] == '"') return std::string_view(start, length);
    std::string_view key;
    if (auto code = f.unescaped_key().get(key)) return invalid(code);
    return key;
}

// Reads a value nobody asked for all the way, so that a reply with broken
// JSON anywhere is refused, as a full parse would.
status validate(value v) {
    json_type type;
    if (auto code = v.type().get(type)) return invalid(code);
    switch (type) {
    case json_type::object: {
        simdjson::ondemand::object object;
        if (auto code = v.get_object().get(object)) return invalid(code);
        for (auto member : object) {
            std::string_view key;
            if (auto code = member.unescaped_key().get(key)) return invalid(code);
            value item;
            if (auto code = member.value().get(item)) return invalid(code);
            if (auto checked = validate(item); !checked) return checked;
        }
        return {};
    }
    case json_type::array: {
        simdjson::ondemand::array array;
        if (auto code = v.get_array().get(array)) return invalid(code);
        for (auto element : array) {
            value item;
            if (auto code = element.get(item)) return invalid(code);
            if (auto checked = validate(item); !checked) return checked;
        }
        return {};
    }
    case json_type::number: {
        double number;
        if (auto code = v.get_double().get(number)) return invalid(code);
        return {};
    }
    case json_type::string: {
        std::string_view text;
        if (auto code = v.get_string().get(text)) return invalid(code);
        return {};
    }
    case json_type::boolean: {
        bool flag;
        if (auto code = v.get_bool().get(flag)) return invalid(code);
        return {};
    }
    case json_type::null: {
        bool isNull = false;
        if (auto code = v.is_null().get(isNull)) return invalid(code);
        if (!isNull) return invalid("a misspelt null");
        return {};
    }
    }
    return invalid("an unknown value");
}

status assign(const field& f, value v, noteListView::decoder& texts) {
    json_type type;
    if (auto code = v.type().get(type)) return invalid(code);
    if (type == json_type::null) return validate(v);
    if (type != json_type::string)
        return invalid("member " + quote(f.key) + " is " + std::string(typeName(type)) +
                       ", not a string");
    auto text = stringAt(v, texts);
    if (!text) return std::unexpected(text.error());
    if (auto* t = std::get_if<replyText*>(&f.target)) {
        **t = *text;
        return {};
    }
    auto plain = texts.text(*text);
    if (!plain) return std::unexpected(plain.error());
    auto time = parseRFC3339(*plain);
    if (!time) return invalid("member " + quote(f.key) + ": " + time.error().text);
    *std::get<timestamp*>(f.target) = *time;
    return {};
}

// Fills the fields from an object's members (null leaves them as they were).
status decodeObject(value v, std::span<const field> fields, noteListView::decoder& texts) {
    json_type type;
    if (auto code = v.type().get(type)) return invalid(code);
    if (type == json_type::null) return validate(v);
    if (type != json_type::object)
        return invalid("expected an object, got " + std::string(typeName(type)));
    simdjson::ondemand::object object;
    if (auto code = v.get_object().get(object)) return invalid(code);
    for (auto member : object) {
        auto key = keyOf(member);
        if (!key) return std::unexpected(key.error());
        value item;
        if (auto code = member.value().get(item)) return invalid(code);
        const field* target = findField(fields, *key);
        if (auto done = target != nullptr ? assign(*target, item, texts) : validate(item); !done)
            return done;
    }
    return {};
}

status decodeNote(value v, noteRef& out, noteListView::decoder& texts) {
    const std::array<field, 5> fields{{
        {"id", &out.ID},
        {"body", &out.Body},
        {"created_at", &out.CreatedAt},
        {"updated_at", &out.UpdatedAt},
        {"expires_at", &out.ExpiresAt},
    }};
    return decodeObject(v, fields, texts);
}

static_assert(decodePadding >= simdjson::SIMDJSON_PADDING);

// Runs `decode` on the document's root, which must be of the expected type
// or null (which decodes to nothing), and refuses anything after it. The
// text is parsed where it lies when `spare` bytes of room follow it, else
// from a padded copy kept in `texts`.
template <class Decode>
status decodeDocument(noteListView::decoder& texts, std::string_view json, std::size_t spare,
                      json_type expected, Decode&& decode) {
    const char* text = json.data();
    if (spare < simdjson::SIMDJSON_PADDING) {
        texts.copy.assign(json);
        texts.copy.append(simdjson::SIMDJSON_PADDING, '\0');
        text = texts.copy.data();
        json = std::string_view(texts.copy).substr(0, json.size());
    }
    texts.parsed = text;
    simdjson::ondemand::document document;
    if (auto code =
            texts.parser.iterate(text, json.size(), json.size() + simdjson::SIMDJSON_PADDING)
                .get(document))
        return invalid(code);
    json_type type;
    if (auto code = document.type().get(type)) return invalid(code);
    if (type == json_type::null) {
        // A document of one literal: nothing but JSON white space around it.
        const std::size_t first = json.find_first_not_of(" \t\r\n");
        const std::size_t last = json.find_last_not_of(" \t\r\n");
        if (json.substr(first, last - first + 1) != "null") return invalid("not a JSON document");
        return {};
    }
    if (type != expected)
        return invalid("expected " + std::string(typeName(expected)) + ", got " +
                       std::string(typeName(type)));
    value root;
    if (auto code = document.get_value().get(root)) return invalid(code);
    if (auto decoded = decode(root); !decoded) return decoded;
    // Past the root value there must be nothing: the location is then out of bounds.
    const char* after = nullptr;
    if (document.current_location().get(after) == simdjson::SUCCESS)
        return invalid("more after the end of the reply");
    return {};
}

// A single object's text fields, decoded and copied out.
template <std::size_t N>
status decodeTexts(std::string_view json, std::size_t spare,
                   const std::array<std::pair<std::string_view, std::string*>, N>& targets) {
    noteListView::decoder texts;
    std::array<replyText, N> found{};
    std::array<field, N> fields{};
    for (std::size_t i = 0; i < N; ++i)
        fields[i] = {targets[i].first, &found[i]};
    auto decoded = decodeDocument(texts, json, spare, json_type::object,
                                  [&](value root) { return decodeObject(root, fields, texts); });
    if (!decoded) return decoded;
    for (std::size_t i = 0; i < N; ++i) {
        if (found[i].data == nullptr) continue; // missing or null: left as it was
        auto text = texts.text(found[i]);
        if (!text) return std::unexpected(text.error());
        targets[i].second->assign(*text);
    }
    return {};
}

} // namespace

noteListView::noteListView() = default;
noteListView::~noteListView() = default;
noteListView::noteListView(noteListView&&) noexcept = default;
noteListView& noteListView::operator=(noteListView&&) noexcept = default;

std::string_view noteListView::text(const listedText& t) {
    if (t.size == 0) return {};
    // Every escaped text was undone once while decoding; it cannot fail now.
    return strings->text({strings->parsed + t.at, t.size, t.escaped == 1})
        .value_or(std::string_view());
}

namespace {

note owned(noteListView::decoder& texts, const noteRef& n) {
    note out{std::string(texts.text(n.ID).value_or("")), {}, n.CreatedAt, n.UpdatedAt, n.ExpiresAt};
    out.Body = texts.text(n.Body).value_or("");
    return out;
}

// Decodes a note list, handing each note to `visit` as it comes; the whole
// reply is read (and checked) whatever the notes are.
template <class Visit>
status decodeNotes(noteListView::decoder& texts, std::string_view json, std::size_t spare,
                   Visit&& visit) {
    return decodeDocument(texts, json, spare, json_type::array, [&](value root) -> status {
        simdjson::ondemand::array array;
        if (auto code = root.get_array().get(array)) return invalid(code);
        std::size_t count = 0;
        if (auto code = array.count_elements().get(count)) return invalid(code);
        visit(count, nullptr);
        for (auto element : array) {
            value item;
            if (auto code = element.get(item)) return invalid(code);
            noteRef n;
            if (auto decoded = decodeNote(item, n, texts); !decoded) return decoded;
            visit(count, &n);
        }
        return {};
    });
}

} // namespace

status decodeJSON(std::string_view json, noteListView& out, std::size_t spare) {
    out.notes.clear();
    out.strings = std::make_unique<noteListView::decoder>();
    const noteListView::decoder& texts = *out.strings;
    auto listed = [&](const replyText& t) {
        if (t.data == nullptr) return listedText{};
        return listedText{static_cast<std::uint32_t>(t.data - texts.parsed), t.size, t.escaped};
    };
    return decodeNotes(*out.strings, json, spare, [&](std::size_t count, const noteRef* n) {
        if (n == nullptr) {
            out.notes.reserve(count);
            return;
        }
        const timestamp& updated = n->UpdatedAt;
        out.notes.push_back({listed(n->ID),
                             listed(n->Body),
                             {updated.unixSeconds, updated.offsetSeconds, updated.isSet}});
    });
}

status decodeJSON(std::string_view json, std::vector<note>& out, std::size_t spare) {
    noteListView::decoder texts;
    std::vector<note> notes;
    auto decoded = decodeNotes(texts, json, spare, [&](std::size_t count, const noteRef* n) {
        if (n == nullptr)
            notes.reserve(count);
        else
            notes.push_back(owned(texts, *n));
    });
    if (!decoded) return decoded;
    out = std::move(notes);
    return {};
}

status decodeJSON(std::string_view json, note& out, std::size_t spare) {
    noteListView::decoder texts;
    auto kept = [](const std::string& text) {
        return replyText{text.data(), static_cast<std::uint32_t>(text.size()), false};
    };
    noteRef decoded{kept(out.ID), kept(out.Body), out.CreatedAt, out.UpdatedAt, out.ExpiresAt};
    auto done = decodeDocument(texts, json, spare, json_type::object,
                               [&](value root) { return decodeNote(root, decoded, texts); });
    if (!done) return done;
    out = owned(texts, decoded);
    return {};
}

status decodeJSON(std::string_view json, whoamiReply& out, std::size_t spare) {
    return decodeTexts<1>(json, spare, {{{"login", &out.Login}}});
}

status decodeJSON(std::string_view json, errorReply& out, std::size_t spare) {
    return decodeTexts<1>(json, spare, {{{"error", &out.Error}}});
}

} // namespace quib
