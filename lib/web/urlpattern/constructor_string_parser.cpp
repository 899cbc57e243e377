// The constructor-string parser: splits "https://*.example.com/:id?x#y" into URLPatternInit
// members by walking the lenient token list with a small state machine.

#include "lib/web/url/url.h"
#include "lib/web/urlpattern/canonicalize.h"
#include "lib/web/urlpattern/code_points.h"
#include "lib/web/urlpattern/component.h"
#include "lib/web/urlpattern/special_scheme.h"
#include "lib/web/urlpattern/tokenizer.h"
#include "lib/web/urlpattern/url_pattern.h"

namespace qorva::web {
namespace {

using urlpattern::Token;
using urlpattern::TokenType;

// The order is that of the components in a URL, and change_state() compares states with <= to see
// which ones were skipped. Keep it when adding a state.
enum class State {
  Init,
  Protocol,
  Authority,
  Username,
  Password,
  Hostname,
  Port,
  Pathname,
  Search,
  Hash,
  Done
};

// Token positions component_start_ and index_ delimit the component being read. The parser looks
// ahead by scanning on to a delimiter and then rewinding to read the same tokens in a more
// specific state. It is good for one run, which moves the result out.
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
      : input_(std::move(input)), tokens_(std::move(tokens)) {}

  Result<UrlPatternInit> run();

 private:
  // Past the end this gives the last token, so lookahead needs no bounds checks of its own.
  const Token& safe_token(std::size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  // Tests the token's type as well as its text, so a delimiter character inside a name or regexp
  // token does not split the string. An escaped character counts like a plain one.
  bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
    const Token& t = safe_token(index);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
  }
  bool is_char(char32_t c) const { return is_non_special_pattern_char(index_, c); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(index_ + 1, U'/') && is_non_special_pattern_char(index_ + 2, U'/');
  }
  // A '?' is either the start of the search or a modifier that makes the preceding group optional.
  // In "/a?x" it starts the search; in "/:id?x" it follows a name and does not.
  bool is_search_prefix() const {
    if (is_char(U'?')) return true;
    const Token& t = tokens_[index_];
    if (t.value != U"?") return false;
    // Nothing precedes the first token that it could modify; returning here also keeps index_ - 1
    // from wrapping.
    if (index_ == 0) return true;
    const TokenType previous = safe_token(index_ - 1).type;
    return !(previous == TokenType::Name || previous == TokenType::Regexp || previous == TokenType::Close ||
             previous == TokenType::Asterisk);
  }
  // Cuts the source text from the component's first token up to, but not including, the current
  // one. Token indexes count code points, so the cut is made in input_ before the conversion to
  // UTF-8.
  std::string component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[index_].index;
    return urlpattern::to_utf8(std::u32string_view(input_).substr(start, end > start ? end - start : 0));
  }
  void rewind() {
    index_ = component_start_;
    // run() adds increment_ after each token, so 0 makes it look at the token at index_ next
    // instead of stepping over it.
    increment_ = 0;
  }
  // Unlike change_state(), this stores nothing and leaves component_start_ alone: the same text is
  // read again in the new state.
  void rewind_and_set(State s) {
    rewind();
    state_ = s;
  }
  std::optional<std::string>* member(State s) {
    switch (s) {
      case State::Protocol: return &result_.protocol;
      case State::Username: return &result_.username;
      case State::Password: return &result_.password;
      case State::Hostname: return &result_.hostname;
      case State::Port: return &result_.port;
      case State::Pathname: return &result_.pathname;
      case State::Search: return &result_.search;
      case State::Hash: return &result_.hash;
      // Init, Authority and Done have no member of their own, so leaving them stores no text.
      default: return nullptr;
    }
  }
  void change_state(State next, std::size_t skip);
  Result<void> compute_protocol_matches_special_scheme();

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  std::size_t group_depth_ = 0;
  // Signed, because an unmatched ']' takes it below zero; ':' starts the port only at exactly
  // zero.
  std::ptrdiff_t ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

// Ends the current component and starts the next one skip tokens further on. Delimiters such as
// "://" (3) or '?' (1) are skipped and belong to neither side, while the '/' that opens a pathname
// is kept with a skip of 0.
void ConstructorStringParser::change_state(State next, std::size_t skip) {
  // Must come first: component_string() depends on the old component_start_ and index_.
  if (auto* m = member(state_)) *m = component_string();
  const auto before = [&](State limit) { return state_ >= State::Protocol && state_ <= limit; };
  // Components jumped over become empty rather than unset. This does not happen from Init or on
  // the way to Done: "?x" leaves the hostname unset, and a string that ends after its host leaves
  // the pathname unset.
  if (state_ != State::Init && next != State::Done) {
    // "data:x" goes from Protocol straight to Pathname, so its hostname becomes "".
    if (before(State::Password) &&
        (next == State::Port || next == State::Pathname || next == State::Search || next == State::Hash) &&
        !result_.hostname) {
      result_.hostname = "";
    }
    if (before(State::Port) && (next == State::Search || next == State::Hash) && !result_.pathname) {
      // A host followed directly by '?' gets the pathname "/" under a special scheme, as a parsed
      // URL would have.
      result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
    }
    if (before(State::Pathname) && next == State::Hash && !result_.search) result_.search = "";
  }
  state_ = next;
  index_ += skip;
  component_start_ = index_;
  increment_ = 0;
}

Result<void> ConstructorStringParser::compute_protocol_matches_special_scheme() {
  // The protocol may itself be a pattern, such as "http{s}?", so it is compiled and tested rather
  // than compared as text. Call this while index_ is still on the ':', or component_string()
  // returns other text.
  auto component = urlpattern::Component::compile(component_string(), urlpattern::canonicalize_protocol,
                                                  urlpattern::default_options());
  if (!component) return std::unexpected(component.error());
  protocol_matches_special_scheme_ = urlpattern::matches_special_scheme(*component);
  return {};
}

Result<UrlPatternInit> ConstructorStringParser::run() {
  while (index_ < tokens_.size()) {
    increment_ = 1;
    const Token& token = tokens_[index_];
    // Handled before the group depth is looked at, so an unclosed '{' cannot hide the end.
    if (token.type == TokenType::End) {
      // No ':' was found, so there is no protocol. The first token decides what the string is: '#'
      // a hash, '?' a search, anything else a pathname.
      if (state_ == State::Init) {
        rewind();
        if (is_char(U'#'))
          change_state(State::Hash, 1);
        else if (is_search_prefix())
          change_state(State::Search, 1);
        else
          change_state(State::Pathname, 0);
        index_ += increment_;
        continue;
      }
      // Neither '@' nor a later component turned up, so all the text since the protocol is read
      // again as hostname and perhaps port.
      if (state_ == State::Authority) {
        rewind_and_set(State::Hostname);
        index_ += increment_;
        continue;
      }
      change_state(State::Done, 0);
      break;
    }
    if (token.type == TokenType::Open) {
      ++group_depth_;
      index_ += increment_;
      continue;
    }
    // Inside braces delimiters are pattern text, so tokens are skipped until the group closes.
    if (group_depth_ > 0) {
      if (token.type == TokenType::Close) --group_depth_;
      index_ += increment_;
      continue;
    }
    switch (state_) {
      case State::Init:
        // A ':' shows that there is a protocol; the rescan in Protocol stops at this same token
        // and stores the text before it.
        if (is_char(U':')) rewind_and_set(State::Protocol);
        break;
      case State::Protocol:
        if (is_char(U':')) {
          if (auto r = compute_protocol_matches_special_scheme(); !r) return std::unexpected(r.error());
          State next = State::Pathname;
          std::size_t skip = 1;
          // "https:x" has no slashes but still goes to Authority because its scheme is special;
          // "data:x" goes to Pathname.
          if (next_is_authority_slashes()) {
            next = State::Authority;
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            next = State::Authority;
          }
          change_state(next, skip);
        }
        break;
      case State::Authority:
        // An '@' reached first means that the text before it was credentials; a delimiter of a
        // later component means that there are none. Either way the text is read again from its
        // start.
        if (is_char(U'@'))
          rewind_and_set(State::Username);
        else if (is_char(U'/') || is_search_prefix() || is_char(U'#'))
          rewind_and_set(State::Hostname);
        break;
      case State::Username:
        // Without a ':' the password is never entered and stays unset.
        if (is_char(U':'))
          change_state(State::Password, 1);
        else if (is_char(U'@'))
          change_state(State::Hostname, 1);
        break;
      case State::Password:
        if (is_char(U'@')) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        // In "[::1]:80" the colons inside the brackets are seen at depth 1 and skipped; the last
        // one is at depth 0 and starts the port.
        if (is_char(U'['))
          ++ipv6_bracket_depth_;
        else if (is_char(U']'))
          --ipv6_bracket_depth_;
        else if (is_char(U':') && ipv6_bracket_depth_ == 0)
          change_state(State::Port, 1);
        else if (is_char(U'/'))
          change_state(State::Pathname, 0);
        else if (is_search_prefix())
          change_state(State::Search, 1);
        else if (is_char(U'#'))
          change_state(State::Hash, 1);
        break;
      case State::Port:
        if (is_char(U'/'))
          change_state(State::Pathname, 0);
        else if (is_search_prefix())
          change_state(State::Search, 1);
        else if (is_char(U'#'))
          change_state(State::Hash, 1);
        break;
      case State::Pathname:
        if (is_search_prefix())
          change_state(State::Search, 1);
        else if (is_char(U'#'))
          change_state(State::Hash, 1);
        break;
      case State::Search:
        // A further '?' is ordinary search text, so only '#' ends this component.
        if (is_char(U'#')) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done: break;
    }
    index_ += increment_;
  }
  // A constructor string that names a host but no port means the default port.
  if (result_.hostname && !result_.port) result_.port = "";
  return std::move(result_);
}

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  std::u32string code_points = urlpattern::to_code_points(input);
  auto tokens = urlpattern::tokenize(code_points, urlpattern::TokenizePolicy::Lenient);
  if (!tokens) return std::unexpected(tokens.error());
  // The parser must get the same code points that were tokenized, since token indexes are offsets
  // into them.
  return ConstructorStringParser(std::move(code_points), std::move(*tokens)).run();
}

}  // namespace qorva::web
