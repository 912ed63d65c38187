// JSON form of the rebase continuation record. Reading keeps the end position of every value, so
// a failure can say where in the text it is.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "git/core/replay_state.h"
#include "json/encode.h"

namespace tolv::git {
namespace {

// These names are both written to the record and matched when it is read (Reader::action goes
// through this function), so renaming one makes records already on disk unreadable.
std::string_view action_name(ReplayAction::Kind kind) {
  switch (kind) {
    case ReplayAction::Kind::Pick: return "Pick";
    case ReplayAction::Kind::Reword: return "Reword";
    case ReplayAction::Kind::Squash: return "Squash";
    case ReplayAction::Kind::Fixup: return "Fixup";
  }
  return "Pick";
}

// An input iterator that publishes how far the parser has read.
struct TrackingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  // Shared by all copies: the parser may copy the iterator freely, and each step still reports to
  // the same place.
  const char** cursor = nullptr;

  reference operator*() const { return *at; }
  TrackingIterator& operator++() {
    ++at;
    *cursor = at;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at == other.at; }
};

// A failure with its place as a byte offset into the text; with_position turns that into a line
// and column at the very end.
struct DecodeError {
  std::string message;
  std::size_t offset;
};

// Builds the document, remembering where each value ends ("/steps/0/1" -> offset).
class PositionedBuilder : public nlohmann::json_sax<Json> {
 public:
  // `cursor` must be the one the iterators write to, and must point into `text`; the offsets are
  // the distance between the two.
  PositionedBuilder(std::string_view text, const char** cursor) : text_(text), cursor_(cursor) {}

  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v), true); }
  // The parser calls this for whole numbers without a minus sign and number_integer for negative
  // ones. Reader::state relies on that difference to refuse a negative `next_step`.
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v), true); }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v), true); }
  bool string(string_t& v) override { return value(Json(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    Frame& frame = stack_.back();
    // Only the fields of the record itself are checked, which is when just the root is open. In a
    // deeper object a repeated key replaces the earlier value. The name is looked up before its
    // value is placed, so a hit means an earlier field. Returning false stops the parse, leaving
    // the fields read so far in `root_`.
    if (stack_.size() == 1 && frame.node->contains(name)) {
      duplicate_ = DecodeError{"duplicate field `" + name + "`", offset()};
      return false;
    }
    frame.key = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    std::string what = error.what();
    // Drops the library's "[json.exception...] " tag and keeps the readable text after it.
    if (auto end = what.find("] "); what.rfind("[json.exception", 0) == 0 && end != std::string::npos) {
      what = what.substr(end + 2);
    }
    syntax_ = DecodeError{what, offset()};
    return false;
  }

  Json& root() { return root_; }
  const std::optional<DecodeError>& duplicate() const { return duplicate_; }
  const std::optional<DecodeError>& syntax() const { return syntax_; }
  std::size_t end_of(const std::string& pointer) const {
    auto found = ends_.find(pointer);
    // A value with no recorded end, such as a container still open when the parse stopped, is
    // placed at the end of the text.
    return found == ends_.end() ? text_.size() : found->second;
  }

 private:
  // A container that is still open. `node` points into its parent, which gets no new element until
  // this one is closed, so the pointer stays good even though an array may move its elements as it
  // grows.
  struct Frame {
    Json* node;
    std::string pointer;
    // The member name read last, waiting for its value; unused while the container is an array.
    std::string key;
  };

  std::size_t offset() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }

  // The lexer reads one character past a number; the number ends before it.
  std::size_t number_end() const {
    std::size_t end = offset();
    // In "[12,3]" the comma has been read when 12 is reported: the offset is 4, the character
    // before it is ",", so the end is 3. A number that ends the text has nothing after it to read,
    // its last character is a digit, and the offset stays.
    if (end > 0 && end <= text_.size() && std::string_view("0123456789eE+-.").find(text_[end - 1]) == std::string_view::npos) {
      --end;
    }
    return end;
  }

  // Puts the item into the innermost open container, or makes it the root, and returns where it
  // now lives with its path. The root's path is "", the second part of the first step is
  // "/steps/0/1". Names are joined as they are, without escapes; Reader must build its paths the
  // same way to find the ends.
  std::pair<Json*, std::string> place(Json item) {
    if (stack_.empty()) {
      root_ = std::move(item);
      return {&root_, ""};
    }
    Frame& frame = stack_.back();
    if (frame.node->is_object()) {
      (*frame.node)[frame.key] = std::move(item);
      return {&(*frame.node)[frame.key], frame.pointer + "/" + frame.key};
    }
    frame.node->push_back(std::move(item));
    return {&frame.node->back(), frame.pointer + "/" + std::to_string(frame.node->size() - 1)};
  }

  bool value(Json item, bool number = false) {
    // The path is known only once the item is placed, since an array element takes its index from
    // the new size.
    auto [node, pointer] = place(std::move(item));
    ends_[pointer] = number ? number_end() : offset();
    return true;
  }
  bool open(Json container) {
    // Placed while still empty and filled through the frame pushed below. Its end is recorded by
    // close(), when the closing bracket has been read.
    auto [node, pointer] = place(std::move(container));
    stack_.push_back({node, pointer, {}});
    return true;
  }
  bool close() {
    ends_[stack_.back().pointer] = offset();
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const char** cursor_;
  Json root_;
  std::vector<Frame> stack_;
  // Byte offset just past each value, by path; "" is the whole document.
  std::map<std::string, std::size_t> ends_;
  // Kept apart from `syntax_` because it is reported later: the fields read before it are checked
  // first.
  std::optional<DecodeError> duplicate_;
  std::optional<DecodeError> syntax_;
};

// "string \"x\"", "integer `5`", ...: how the reader names what it found.
std::string found_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_f64(value.get<double>()));
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Turns the parsed tree into a ReplayState and stops at the first problem. Each method takes a
// value together with its path, which serves only to look up the position for an error. The
// builder is held by reference and must outlive the reader.
class Reader {
 public:
  Reader(std::string_view text, const PositionedBuilder& built) : text_(text), built_(built) {}

  DecodeError invalid_type(const Json& value, const std::string& pointer, std::string_view expected) const {
    return {fmt::format("invalid type: {}, expected {}", found_kind(value), expected), built_.end_of(pointer)};
  }

  Result<std::string, DecodeError> text(const Json& value, const std::string& pointer) const {
    if (!value.is_string()) return fail(invalid_type(value, pointer, "a string"));
    return value.get<std::string>();
  }

  // Accepts a bare name, or an object whose one member is the name: "Pick", {"Pick": null} and
  // {"Reword": "new text"} are all valid. An empty object or one with two members falls through to
  // the type error at the end.
  Result<ReplayAction, DecodeError> action(const Json& value, const std::string& pointer) const {
    static constexpr std::string_view kExpected = "`Pick`, `Reword`, `Squash`, `Fixup`";
    auto by_name = [&](const std::string& name) -> std::optional<ReplayAction::Kind> {
      for (auto kind : {ReplayAction::Kind::Pick, ReplayAction::Kind::Reword, ReplayAction::Kind::Squash,
                        ReplayAction::Kind::Fixup}) {
        if (name == action_name(kind)) return kind;
      }
      return std::nullopt;
    };
    auto unknown = [&](const std::string& name) {
      return DecodeError{fmt::format("unknown variant `{}`, expected one of {}", name, kExpected), built_.end_of(pointer)};
    };
    if (value.is_string()) {
      auto kind = by_name(value.get<std::string>());
      if (!kind) return fail(unknown(value.get<std::string>()));
      // A Reword needs its message, which a bare name cannot carry.
      if (*kind == ReplayAction::Kind::Reword) {
        return fail(DecodeError{"invalid type: unit variant, expected newtype variant", built_.end_of(pointer)});
      }
      return ReplayAction{*kind, {}};
    }
    if (value.is_object() && value.size() == 1) {
      const auto entry = value.begin();
      const std::string& name = entry.key();
      const Json& data = entry.value();
      auto kind = by_name(name);
      if (!kind) return fail(unknown(name));
      const std::string data_pointer = pointer + "/" + name;
      if (*kind == ReplayAction::Kind::Reword) {
        auto message = text(data, data_pointer);
        if (!message) return fail(message.error());
        return ReplayAction::reword(std::move(message.value()));
      }
      // The other actions have no data, so only null may stand beside their name.
      if (!data.is_null()) return fail(invalid_type(data, data_pointer, "unit"));
      return ReplayAction{*kind, {}};
    }
    return fail(invalid_type(value, pointer, "enum ReplayAction"));
  }

  Result<ReplayStep, DecodeError> step(const Json& value, const std::string& pointer) const {
    if (!value.is_array()) return fail(invalid_type(value, pointer, "a tuple of size 2"));
    // Checked before the elements are read, so the two indexes below always exist.
    if (value.size() != 2) {
      return fail(DecodeError{fmt::format("invalid length {}, expected a tuple of size 2", value.size()),
                              built_.end_of(pointer)});
    }
    auto commit = text(value[0], pointer + "/0");
    if (!commit) return fail(commit.error());
    auto act = action(value[1], pointer + "/1");
    if (!act) return fail(act.error());
    return ReplayStep{std::move(commit.value()), std::move(act.value())};
  }

  Result<std::vector<std::string>, DecodeError> texts(const Json& value, const std::string& pointer) const {
    if (!value.is_array()) return fail(invalid_type(value, pointer, "a sequence"));
    std::vector<std::string> items;
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto item = text(value[i], pointer + "/" + std::to_string(i));
      if (!item) return fail(item.error());
      items.push_back(std::move(item.value()));
    }
    return items;
  }

  // Walks the members that are there, then looks for those that are not. A name that matches no
  // branch is ignored. Errors come in a fixed order: a bad value first, then a duplicate field,
  // then a missing one.
  Result<ReplayState, DecodeError> state(const Json& root) const {
    if (!root.is_object()) return fail(invalid_type(root, "", "struct ReplayState"));
    ReplayState state;
    std::vector<std::string> seen;
    for (const auto& [name, value] : root.items()) {
      const std::string pointer = "/" + name;
      seen.push_back(name);
      if (name == "onto" || name == "original_head" || name == "expected_head" || name == "branch_ref") {
        auto got = text(value, pointer);
        if (!got) return fail(got.error());
        (name == "onto" ? state.onto
         : name == "original_head" ? state.original_head
         : name == "expected_head" ? state.expected_head
                                   : state.branch_ref) = std::move(got.value());
      } else if (name == "steps") {
        if (!value.is_array()) return fail(invalid_type(value, pointer, "a sequence"));
        for (std::size_t i = 0; i < value.size(); ++i) {
          auto got = step(value[i], pointer + "/" + std::to_string(i));
          if (!got) return fail(got.error());
          state.steps.push_back(std::move(got.value()));
        }
      } else if (name == "next_step") {
        // Has to come before the test for an integer, which is true of unsigned numbers as well.
        // What is left for that branch is negative: -1 is an invalid value, while 1.0 or "1" is an
        // invalid type.
        if (value.is_number_unsigned()) {
          state.next_step = value.get<std::uint64_t>();
        } else if (value.is_number_integer()) {
          return fail(DecodeError{fmt::format("invalid value: {}, expected usize", found_kind(value)),
                                  built_.end_of(pointer)});
        } else {
          return fail(invalid_type(value, pointer, "usize"));
        }
      } else if (name == "step_applied") {
        if (!value.is_boolean()) return fail(invalid_type(value, pointer, "a boolean"));
        state.step_applied = value.get<bool>();
      } else if (name == "pending_tree") {
        // Null and an absent field mean the same, no pending tree; the writer puts null.
        if (!value.is_null()) {
          auto got = text(value, pointer);
          if (!got) return fail(got.error());
          state.pending_tree = std::move(got.value());
        }
      } else if (name == "pending_parents") {
        if (!value.is_null()) {
          auto got = texts(value, pointer);
          if (!got) return fail(got.error());
          state.pending_parents = std::move(got.value());
        }
      }
    }
    // Must come before the search for missing fields: the parse stopped at the duplicate, so
    // fields after it were never read and would wrongly be called missing.
    if (built_.duplicate()) return fail(*built_.duplicate());
    // `step_applied`, `pending_tree` and `pending_parents` may be absent and then keep their
    // defaults: false and unset.
    for (const char* required : {"onto", "original_head", "expected_head", "branch_ref", "steps", "next_step"}) {
      if (std::find(seen.begin(), seen.end(), required) == seen.end()) {
        return fail(DecodeError{fmt::format("missing field `{}`", required), built_.end_of("")});
      }
    }
    return state;
  }

 private:
  std::string_view text_;
  const PositionedBuilder& built_;
};

std::string with_position(std::string_view text, const DecodeError& error) {
  std::size_t end = std::min(error.offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", error.message, line, end - line_start);
}

}  // namespace

Json to_json_value(const ReplayAction& action) {
  // The inner braces are a name and its value, which the library makes into an object: {"Reword":
  // "new text"}, the form Reader::action takes apart.
  if (action.kind == ReplayAction::Kind::Reword) return Json{{"Reword", action.message}};
  return Json(std::string(action_name(action.kind)));
}

// The id comes first and the action second; Reader::step reads them by position and refuses any
// other length.
Json to_json_value(const ReplayStep& step) { return Json::array({Json(step.commit), to_json_value(step.action)}); }

Json to_json_value(const ReplayState& state) {
  Json steps = Json::array();
  for (const auto& step : state.steps) steps.push_back(to_json_value(step));
  Json record = Json::object();
  record["onto"] = state.onto;
  record["original_head"] = state.original_head;
  record["expected_head"] = state.expected_head;
  record["branch_ref"] = state.branch_ref;
  record["steps"] = std::move(steps);
  record["next_step"] = state.next_step;
  record["step_applied"] = state.step_applied;
  // Written as null when unset, so every field is present in each record.
  record["pending_tree"] = state.pending_tree ? Json(*state.pending_tree) : Json(nullptr);
  record["pending_parents"] = state.pending_parents ? Json(*state.pending_parents) : Json(nullptr);
  return record;
}

// Parses the whole text into a tree, then checks the tree. `cursor` is the link between the two
// iterators and the builder: the parser moves `first`, which writes `cursor`, and the builder
// reads it at each value.
Result<ReplayState> decode_replay_state(std::string_view text) {
  const char* cursor = text.data();
  PositionedBuilder builder(text, &cursor);
  TrackingIterator first{text.data(), &cursor};
  TrackingIterator last{text.data() + text.size(), &cursor};
  // The result is not needed: a parse that stops early has left its reason in the builder, as a
  // syntax error or a duplicate field. Text after the record is a syntax error too.
  Json::sax_parse(first, last, &builder);
  // Returned without with_position, since the library's text for a syntax error already names the
  // line and column.
  if (builder.syntax()) return fail(builder.syntax()->message);
  auto state = Reader(text, builder).state(builder.root());
  if (!state) return fail(with_position(text, state.error()));
  return std::move(state.value());
}

}  // namespace tolv::git
