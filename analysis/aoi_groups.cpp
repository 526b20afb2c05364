#include "aoi_groups.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "aoi_groups_shape.h"
#include "utf8_text.h"

namespace qo {

std::optional<AoiGroups> parse_aoi_groups(const nlohmann::ordered_json& value, std::string& error) {
    error = aoi_groups_shape_error(value);
    if (!error.empty()) return std::nullopt;
    AoiGroups groups;
    groups.reserve(value.size());
    for (const auto& [name, patterns] : value.items())
        groups.push_back({name, patterns.get<std::vector<std::string>>()});
    return groups;
}

nlohmann::ordered_json aoi_groups_json(const AoiGroups& groups) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const AoiGroup& group : groups) out[group.name] = group.patterns;
    return out;
}

// --- wildcards ----------------------------------------------------------------

namespace {

// The bracket expression after a `[` at `i`: its set and the position after
// its `]`, or nothing when no `]` closes it (the `[` then stands for itself).
template <class CharSet>
std::optional<std::size_t> read_bracket(std::u32string_view p, std::size_t i, CharSet& set) {
    std::size_t j = i;
    if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
        set.negated = true;
        ++j;
    }
    // One member, `\` quoting; nothing when the pattern ends first.
    const auto member = [&p, &j]() -> std::optional<char32_t> {
        if (j < p.size() && p[j] == U'\\') ++j;
        if (j >= p.size()) return std::nullopt;
        return p[j++];
    };
    for (bool first = true;; first = false) {
        if (j >= p.size()) return std::nullopt;
        if (p[j] == U']' && !first) return j + 1;
        const auto low = member();
        if (!low) return std::nullopt;
        char32_t high = *low;
        // A `-` before the closing `]` is a member itself.
        if (j + 1 < p.size() && p[j] == U'-' && p[j + 1] != U']') {
            ++j;
            const auto end = member();
            if (!end) return std::nullopt;
            high = *end;
        }
        set.ranges.emplace_back(*low, high);
    }
}

}  // namespace

WildcardPattern::WildcardPattern(std::string_view pattern) {
    const std::u32string p = decode_utf8(pattern);
    bool brackets_close = true;
    std::size_t i = 0;
    while (i < p.size()) {
        const char32_t c = p[i++];
        switch (c) {
            case U'*':
                literal_ = false;
                // A run of stars matches what one does.
                if (tokens_.empty() || tokens_.back().kind != Token::star) tokens_.push_back({Token::star});
                break;
            case U'?':
                literal_ = false;
                tokens_.push_back({Token::any});
                break;
            case U'\\':
                literal_ = false;
                // A `\` that ends the pattern quotes nothing, and fnmatch then matches no text at all.
                if (i == p.size()) {
                    tokens_.push_back({Token::never});
                } else {
                    tokens_.push_back({Token::literal, p[i++]});
                }
                break;
            case U'[': {
                literal_ = false;
                CharSet set;
                // When no `]` closes one bracket, none closes a later one either:
                // every `]` after it is quoted, so later ones need not look again.
                const auto end = brackets_close ? read_bracket(p, i, set) : std::nullopt;
                brackets_close = end.has_value();
                if (end) {
                    tokens_.push_back({Token::set, 0, sets_.size()});
                    sets_.push_back(std::move(set));
                    i = *end;
                } else {
                    tokens_.push_back({Token::literal, U'['});
                }
                break;
            }
            default:
                tokens_.push_back({Token::literal, c});
                break;
        }
    }
    first_star_ = tokens_.size();
    for (std::size_t t = 0; t < tokens_.size(); ++t) {
        if (tokens_[t].kind != Token::star) continue;
        if (first_star_ == tokens_.size()) first_star_ = t;
        last_star_ = t;
    }
}

bool WildcardPattern::token_matches(const Token& token, char32_t c) const {
    switch (token.kind) {
        case Token::literal:
            return token.c == c;
        case Token::any:
            return true;
        case Token::set: {
            const CharSet& set = sets_[token.index];
            const bool in = std::any_of(set.ranges.begin(), set.ranges.end(), [c](const auto& range) {
                return range.first <= c && c <= range.second;
            });
            return in != set.negated;
        }
        default:
            return false;
    }
}

// The text before the first star and after the last one has a fixed length,
// so those parts are compared in place first: most names fail there at once.
// Between them, greedy matching that remembers only the last star: on a
// mismatch that star takes one more character and matching resumes after it.
// Earlier stars never need to take more, since the last one can absorb
// anything they would, so the time stays within pattern length × text length.
bool WildcardPattern::matches(std::u32string_view text) const {
    const std::size_t tokens = tokens_.size();
    const auto fixed = [this](std::size_t from, std::size_t to, std::u32string_view part) {
        for (std::size_t i = from; i < to; ++i)
            if (!token_matches(tokens_[i], part[i - from])) return false;
        return true;
    };
    if (first_star_ == tokens) return text.size() == tokens && fixed(0, tokens, text);
    const std::size_t head = first_star_, tail = tokens - last_star_ - 1;
    if (head + tail > text.size()) return false;
    if (!fixed(last_star_ + 1, tokens, text.substr(text.size() - tail))) return false;
    if (!fixed(0, head, text)) return false;
    text = text.substr(head, text.size() - head - tail);

    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t p = first_star_, t = 0;
    const std::size_t end = last_star_;  // matches whatever text is left
    std::size_t resume = kNone, taken = 0;
    while (t < text.size() && p < end) {
        if (tokens_[p].kind == Token::star) {
            resume = ++p;
            taken = t;
        } else if (token_matches(tokens_[p], text[t])) {
            ++p;
            ++t;
        } else if (resume != kNone) {
            p = resume;
            t = ++taken;
        } else {
            return false;
        }
    }
    while (p < end && tokens_[p].kind == Token::star) ++p;
    return p == end;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    return WildcardPattern(pattern).matches(decode_utf8(text));
}

// --- groups -------------------------------------------------------------------

struct AoiGroupMatcher::Impl {
    // Literal patterns by their text, for a lookup instead of a match each.
    std::unordered_map<std::string, std::vector<std::size_t>> literal_groups;
    std::vector<std::pair<WildcardPattern, std::size_t>> wildcards;  // with their group
    // Which wildcards can match a name, by its last character: those that end
    // with that character, and those that end with anything else than a plain one.
    std::unordered_map<char32_t, std::vector<std::size_t>> ending_with;
    std::vector<std::size_t> ending_freely;
    std::size_t group_count = 0;
    NameMatching matching = NameMatching::exact;
};

AoiGroupMatcher::AoiGroupMatcher(const AoiGroups& groups, NameMatching matching)
    : impl_(std::make_unique<Impl>()) {
    impl_->group_count = groups.size();
    impl_->matching = matching;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const std::string& written : groups[g].patterns) {
            const std::string text = matched_name(written, matching);
            WildcardPattern pattern(text);
            if (pattern.is_literal()) {
                std::vector<std::size_t>& in = impl_->literal_groups[text];
                if (in.empty() || in.back() != g) in.push_back(g);
            } else {
                const std::optional<char32_t> last = pattern.final_character();
                (last ? impl_->ending_with[*last] : impl_->ending_freely).push_back(impl_->wildcards.size());
                impl_->wildcards.emplace_back(std::move(pattern), g);
            }
        }
    }
}

AoiGroupMatcher::~AoiGroupMatcher() = default;

std::vector<std::size_t> AoiGroupMatcher::groups_of(std::string_view written) const {
    const std::string matched =
        impl_->matching == NameMatching::exact ? std::string() : matched_name(written, impl_->matching);
    const std::string_view name =
        impl_->matching == NameMatching::exact ? written : std::string_view(matched);
    std::vector<char> in(impl_->group_count, 0);
    if (const auto it = impl_->literal_groups.find(std::string(name)); it != impl_->literal_groups.end())
        for (const std::size_t g : it->second) in[g] = 1;
    if (!impl_->wildcards.empty()) {
        const std::u32string text = decode_utf8(name);
        const auto try_each = [&](const std::vector<std::size_t>& candidates) {
            for (const std::size_t w : candidates) {
                const auto& [pattern, g] = impl_->wildcards[w];
                if (!in[g] && pattern.matches(text)) in[g] = 1;
            }
        };
        try_each(impl_->ending_freely);
        if (!text.empty())
            if (const auto it = impl_->ending_with.find(text.back()); it != impl_->ending_with.end())
                try_each(it->second);
    }
    std::vector<std::size_t> out;
    for (std::size_t g = 0; g < in.size(); ++g)
        if (in[g]) out.push_back(g);
    return out;
}

}  // namespace qo
