// The reader of files that name aligned pairs.
#include "pair_reader.h"

#include <algorithm>

#include "base/errors.h"
#include "base/text.h"

namespace kx {

namespace {

/// Vertex number of a token, or -1. A token with a NUL byte names no vertex
/// (vertex names never contain one).
int32_t vertex_of(const graph& g, const std::string& token) {
  // The lookup takes a C string, which ends at the first NUL, so without this test a token "ab",
  // NUL, "cd" would be looked up as "ab".
  if (token.find('\0') != std::string::npos) return -1;
  return graph_find_vertex_number(g, token.c_str());
}

}  // namespace

pair_reader::pair_reader(const pair_file_kind& kind, const char* path, const graph& domain,
                         const graph& range, int32_t swapped)
    : kind_(kind),
      path_(path),
      domain_(domain),
      range_(range),
      swapped_(swapped),
      place_{kind.title, path, 1} {
  file_ = kx_open_input(path);
  if (file_ == nullptr) {
    kx_error("Couldn't open %s file: %s", kind.word, path);
    kx_quit(1);
  }
  kx_refuse_unreadable_input(file_.get(), kind.title, path, kind.directory_format);
  make_marks();
}

// Pairs come from the caller's spans, which are not copied here, so the strings must outlive the
// reader. No file is opened, and next() takes its null stream as the sign to skip the damage
// checks.
pair_reader::pair_reader(const pair_file_kind& kind, std::span<const std::string> first,
                         std::span<const std::string> second, const graph& domain,
                         const graph& range, int32_t swapped)
    : kind_(kind),
      path_(nullptr),
      domain_(domain),
      range_(range),
      swapped_(swapped),
      in_memory_(true),
      given_first_(first),
      given_second_(second) {
  make_marks();
}

// Shared by both constructors, since next() needs the messages and the partner tables for either
// source. A partner of -1 means that the vertex has not been paired yet.
void pair_reader::make_marks() {
  kx_try_alloc(kind_.alloc_message, [&] {
    token_message_ = "Error allocating ";
    token_message_ += kind_.word;
    token_message_ += " file token. Not enough memory?";
    // The "%s" stays in the text as a format for the path, which is supplied only when a read
    // fails.
    read_error_ = "Error reading ";
    read_error_ += kind_.word;
    read_error_ += " file: %s";
    domain_partner_.assign(static_cast<size_t>(domain_.vertex_count), -1);
    range_partner_.assign(static_cast<size_t>(range_.vertex_count), -1);
  });
}

// The pointer refers to where_, so the next call overwrites the text. In memory, next() has
// already advanced taken_, so the first pair is reported as pair 1.
const char* pair_reader::where() {
  kx_try_alloc(kind_.alloc_message, [&] {
    if (in_memory_) {
      format_into(where_, "%s, pair %zu", kind_.word, taken_);
    } else {
      format_into(where_, "%s file: %s", kind_.word, path_);
    }
  });
  return where_.c_str();
}

// Takes two tokens, resolves them to vertex numbers and checks them against the pairs accepted so
// far. Both d and r are set for pair and repeat, but left untouched for end and unpaired.
pair_reader::result pair_reader::next(int32_t& d, int32_t& r) {
  std::FILE* const f = file_.get();
  if (in_memory_) {
    // With lists of unequal length, the surplus names of the longer one are never read.
    const size_t count = std::min(given_first_.size(), given_second_.size());
    if (taken_ >= count) return result::end;
    kx_try_alloc(token_message_.c_str(), [&] {
      first_ = given_first_[taken_];
      second_ = given_second_[taken_];
    });
    ++taken_;
  } else {
    const bool got_first = read_token(f, first_, place_, token_message_.c_str());
    const bool got_second = got_first && read_token(f, second_, place_, token_message_.c_str());
    // A stream that fails (an I/O error) is not a short file.
    if (!got_second && std::ferror(f)) kx_quit_read_error(f, read_error_.c_str(), path_);
    if (!got_first) return result::end;
    if (!got_second) return result::unpaired;
  }
  // Pairs name the -G vertex first, so when the domain is the -H network its name is the second
  // token.
  const std::string& domain_token = swapped_ ? second_ : first_;
  const std::string& range_token = swapped_ ? first_ : second_;
  d = vertex_of(domain_, domain_token);
  r = vertex_of(range_, range_token);
  if (d == -1 || r == -1) {
    // Garbage from a damaged compressed file is reported as the damage.
    if (f != nullptr) kx_refuse_if_damaged(f, read_error_.c_str(), path_);
    kx_error("Error in %s. Unknown vertex names: %s or %s.", where(), domain_token.c_str(),
             range_token.c_str());
    kx_quit(1);
  }
  int32_t& domain_partner = domain_partner_[static_cast<size_t>(d)];
  int32_t& range_partner = range_partner_[static_cast<size_t>(r)];
  // Must precede the checks below, which would reject a repeat: after a-x, a second a-x finds both
  // partners already set.
  if (kind_.repeats_allowed && domain_partner == r) return result::repeat;
  // Both checks keep a mapping one to one, which the composite relies on.
  const auto twice = [&](const std::string& name, const char* network, const graph& other,
                         int32_t earlier, const std::string& now) {
    if (f != nullptr) kx_refuse_if_damaged(f, read_error_.c_str(), path_);
    if (kind_.repeats_allowed) {
      kx_error("Error in %s. Vertex %s of the %s network is paired with both %s and %s.", where(),
               name.c_str(), network, graph_find_vertex_name(other, earlier), now.c_str());
    } else {
      kx_error("Error in %s. Vertex %s of the %s network is aligned more than once.", where(),
               name.c_str(), network);
    }
    kx_quit(1);
  };
  // After a-x, the pair a-y stops here, while b-x passes and stops at the range check below. The
  // stored partner is a number in the opposite network, hence range_ for its name.
  if (domain_partner != -1) {
    twice(domain_token, swapped_ ? "-H" : "-G", range_, domain_partner, range_token);
  }
  if (range_partner != -1) {
    twice(range_token, swapped_ ? "-G" : "-H", domain_, range_partner, domain_token);
  }
  // Both references write into the tables, so later calls see this pair. The two sides are set
  // together to remain inverses of each other.
  domain_partner = r;
  range_partner = d;
  return result::pair;
}

}  // namespace kx
