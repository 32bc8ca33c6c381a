// The lines of a network file in each format, with the reason for every
// line that cannot be read.
#include "network_lines.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace kx {

namespace {

constexpr const char* kParserMessage = "Error allocating line buffer. Not enough memory?";

constexpr char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (to_lower(a[k]) != to_lower(b[k])) return false;
  }
  return true;
}

/// The first white-space separated tokens of a line (at most `N`), and how
/// many the line has in all.
template <std::size_t N>
struct line_tokens {
  std::array<std::string_view, N> token{};
  int count = 0;
};

template <std::size_t N>
line_tokens<N> split_tokens(const char* text) {
  line_tokens<N> t;
  std::string_view token;
  for (const char* p = scan_token(text, token); p != nullptr; p = scan_token(p, token)) {
    if (static_cast<std::size_t>(t.count) < N) t.token[static_cast<std::size_t>(t.count)] = token;
    ++t.count;
  }
  return t;
}

/// Whether the whole of `token` is one number as the reader converts it.
bool whole_number(std::string_view token, double* value = nullptr) {
  if (token.empty()) return false;
  // scan_double stops at white space or the end; copy so that it cannot
  // read past the token.
  char buffer[128];
  if (token.size() >= sizeof buffer) return false;
  std::memcpy(buffer, token.data(), token.size());
  buffer[token.size()] = '\0';
  double v = 0.0;
  const char* end = scan_double(buffer, v);
  if (end == nullptr || end != buffer + token.size()) return false;
  if (value != nullptr) *value = v;
  return true;
}

/// Whether `token` is a whole number of decimal digits (a badge number).
bool digits_only(std::string_view token) {
  if (token.empty()) return false;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string shown(std::string_view token) { return printable_excerpt(token, 60); }

std::string not_a_number(int field, std::string_view token) {
  return "field " + std::to_string(field) + " is not a number: " + shown(token);
}

/// Whether a line reads as a header: at least two fields (split at commas,
/// tabs, semicolons or blanks), each a word that starts with a letter.
bool looks_like_header(const char* text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto word = [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
  };
  int fields = 0;
  const char* p = text;
  for (;;) {
    while (*p == ',' || *p == ';' || is_space(*p) || *p == '"') ++p;
    if (*p == '\0') break;
    if (!letter(*p)) return false;
    while (*p != '\0' && *p != ',' && *p != ';' && *p != '"' && !is_space(*p)) {
      if (!word(*p)) return false;
      ++p;
    }
    ++fields;
  }
  return fields >= 2;
}

constexpr const char* kHeaderHint = "looks like a header line; use --format csv";

// --- contacts ---------------------------------------------------------------

/// Whether a line is a raw SocioPatterns record with its two class labels:
/// "t i j Ci Cj", the first three whole numbers, the last two not numbers.
/// Read as contacts it would become t_start = t, t_end = i and the pair j,
/// Ci: a class label taken for a vertex.
bool sociopatterns_with_labels(const line_tokens<6>& t) {
  return t.count == 5 && digits_only(t.token[0]) && digits_only(t.token[1]) &&
         digits_only(t.token[2]) && !whole_number(t.token[3]) && !whole_number(t.token[4]);
}

constexpr const char* kLabelsHint =
    "looks like SocioPatterns windows \"t i j Ci Cj\" (the last two fields are class labels, "
    "not vertices); use --format sociopatterns, or --format contacts to read it as t_start "
    "t_end name1 name2";

/// The specified format: " %f %f %s %s " and the rest ignored.
class contacts_parser final : public line_parser {
 public:
  explicit contacts_parser(bool format_given) : guess_(!format_given) {}

  line_kind parse(const char* text, long long line_number, parsed_contact& out,
                  std::string& reason) override {
    const char* first = skip_space(text);
    if (*first == '\0' || *first == '#' || *first == '%') return line_kind::skip;
    const bool first_data = data_lines_ == 0;
    ++data_lines_;
    const char* p = scan_double(text, out.t_start);
    if (p != nullptr) p = scan_double(p, out.t_end);
    if (p != nullptr) p = scan_token(p, out.name1);
    if (p != nullptr) p = scan_token(p, out.name2);
    const auto tokens = split_tokens<6>(text);
    if (guess_ && labelled_ && sociopatterns_with_labels(tokens)) {
      if (first_data) {
        first_line_ = line_number;
        kx_try_alloc(kParserMessage, [&] { first_text_ = text; });
      }
    } else {
      labelled_ = false;
    }
    if (p == nullptr) {
      reason = refusal(text, tokens, first_data);
      return line_kind::refused;
    }
    if (out.t_start > out.t_end) {
      // Times such as 2013-10-01T08:00 convert in part and then compare
      // wrongly: say which field is no number instead.
      if (!whole_number(tokens.token[0])) {
        reason = not_a_number(1, tokens.token[0]);
        return line_kind::refused;
      }
      if (!whole_number(tokens.token[1])) {
        reason = not_a_number(2, tokens.token[1]);
        return line_kind::refused;
      }
      if (guess_ && labelled_) {
        reason = kLabelsHint;
        return line_kind::refused;
      }
      return line_kind::order;
    }
    return line_kind::contact;
  }

  file_refusal finish() override {
    file_refusal r;
    if (guess_ && labelled_ && data_lines_ > 0) {
      r.line_number = first_line_;
      r.reason = kLabelsHint;
      r.line = first_text_;
    }
    return r;
  }

 private:
  static std::string refusal(const char* text, const line_tokens<6>& t, bool first_data) {
    if (first_data && looks_like_header(text)) return kHeaderHint;
    if (t.count == 1 && std::strchr(text, ',') != nullptr) {
      return "looks comma-separated; use --format csv (with a header line naming the columns)";
    }
    for (int k = 0; k < 2 && k < t.count; ++k) {
      if (!whole_number(t.token[static_cast<std::size_t>(k)])) {
        return not_a_number(k + 1, t.token[static_cast<std::size_t>(k)]);
      }
    }
    std::string why =
        "expected 4 fields (t_start t_end name1 name2), found " + std::to_string(t.count);
    if (t.count == 3 && digits_only(t.token[0]) && digits_only(t.token[1]) &&
        digits_only(t.token[2])) {
      why += "; looks like SocioPatterns windows \"t i j\": use --format sociopatterns";
    }
    return why;
  }

  bool guess_;
  bool labelled_ = true;  ///< every data line so far is "t i j Ci Cj"
  long long data_lines_ = 0;
  long long first_line_ = 0;
  std::string first_text_;
};

// --- sociopatterns ----------------------------------------------------------

/// "t i j [more]": i and j in contact during [t - window, t].
class sociopatterns_parser final : public line_parser {
 public:
  explicit sociopatterns_parser(double window) : window_(window) {}

  line_kind parse(const char* text, long long, parsed_contact& out, std::string& reason) override {
    const char* first = skip_space(text);
    if (*first == '\0' || *first == '#' || *first == '%') return line_kind::skip;
    const bool first_data = data_lines_ == 0;
    ++data_lines_;
    const auto t = split_tokens<3>(text);
    double when = 0.0;
    if (t.count >= 1 && !whole_number(t.token[0], &when)) {
      reason = first_data && looks_like_header(text) ? std::string(kHeaderHint)
                                                     : not_a_number(1, t.token[0]);
      return line_kind::refused;
    }
    if (t.count < 3) {
      reason = "expected 3 fields (t i j), found " + std::to_string(t.count);
      return line_kind::refused;
    }
    out.t_start = when - window_;
    out.t_end = when;
    out.name1 = t.token[1];
    out.name2 = t.token[2];
    return line_kind::contact;
  }

 private:
  double window_;
  long long data_lines_ = 0;
};

// --- csv --------------------------------------------------------------------

/// Splits one CSV line at `sep` into fields: surrounding blanks dropped, a
/// field in double quotes taken whole with "" for a quote. False with
/// `reason` set when a quote is not closed.
bool split_csv(const char* text, char sep, std::vector<std::string>& fields, std::string& reason) {
  fields.clear();
  std::string_view line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::size_t k = 0;
  for (;;) {
    std::string field;
    while (k < line.size() && line[k] != sep && is_space(line[k])) ++k;
    if (k < line.size() && line[k] == '"') {
      const std::size_t open = k++;
      bool closed = false;
      while (k < line.size()) {
        if (line[k] == '"') {
          if (k + 1 < line.size() && line[k + 1] == '"') {
            field += '"';
            k += 2;
            continue;
          }
          ++k;
          closed = true;
          break;
        }
        field += line[k++];
      }
      if (!closed) {
        reason = "field " + std::to_string(fields.size() + 1) + " has no closing quote (from " +
                 shown(line.substr(open)) + ")";
        return false;
      }
      while (k < line.size() && line[k] != sep) ++k;  // blanks after the quote
    } else {
      const std::size_t start = k;
      while (k < line.size() && line[k] != sep) ++k;
      std::size_t end = k;
      while (end > start && is_space(line[end - 1])) --end;
      field.assign(line.substr(start, end - start));
    }
    fields.push_back(std::move(field));
    if (k >= line.size()) break;
    ++k;  // the separator
  }
  return true;
}

/// Comma- or tab-separated with a header; columns chosen by name.
class csv_parser final : public line_parser {
 public:
  csv_parser(const network_options& options) : window_(options.window) {
    if (options.columns.empty()) return;
    std::vector<std::string> names;
    std::string unused;
    split_csv(options.columns.c_str(), ',', names, unused);
    if (names.size() != 3 && names.size() != 4) {
      std::fprintf(stderr,
                   "--columns names 4 columns (start,end,source,target) or 3 (t,i,j), not %zu.\n",
                   names.size());
      kx_quit(1);
    }
    for (const std::string& n : names) {
      if (n.empty()) {
        std::fputs("--columns names an empty column.\n", stderr);
        kx_quit(1);
      }
    }
    wanted_ = names;
  }

  line_kind parse(const char* text, long long, parsed_contact& out, std::string& reason) override {
    if (!have_header_) return header(text, reason);
    const char* first = skip_space(text);
    if (*first == '\0') return line_kind::skip;
    bool split = false;
    kx_try_alloc(kParserMessage, [&] { split = split_csv(text, sep_, fields_, reason); });
    if (!split) return line_kind::refused;
    if (fields_.size() < needed_) {
      reason = "expected " + std::to_string(columns_) + " fields as the header has, found " +
               std::to_string(fields_.size());
      return line_kind::refused;
    }
    const auto time = [&](int slot, double& value) {
      const std::string& f = fields_[index_[static_cast<std::size_t>(slot)]];
      if (whole_number(f, &value)) return true;
      reason = "field " + std::to_string(index_[static_cast<std::size_t>(slot)] + 1) + " (" +
               header_names_[static_cast<std::size_t>(slot)] + ") is not a number: " + shown(f);
      return false;
    };
    const auto name = [&](int slot, std::string_view& value) {
      const std::string& f = fields_[index_[static_cast<std::size_t>(slot)]];
      const std::string where = "field " +
                                std::to_string(index_[static_cast<std::size_t>(slot)] + 1) + " (" +
                                header_names_[static_cast<std::size_t>(slot)] + ")";
      if (f.empty()) {
        reason = where + " is empty";
        return false;
      }
      for (const char c : f) {
        // Alignment and subgraph files separate names by white space, so a
        // name holding some could not be written back.
        if (is_space(c) || c == '\0') {
          reason = where + " holds white space, which a vertex name cannot: \"" + shown(f) + "\"";
          return false;
        }
      }
      value = f;
      return true;
    };
    if (windows_) {
      double when = 0.0;
      if (!time(0, when) || !name(1, out.name1) || !name(2, out.name2)) {
        return line_kind::refused;
      }
      out.t_start = when - window_;
      out.t_end = when;
    } else {
      if (!time(0, out.t_start) || !time(1, out.t_end) || !name(2, out.name1) ||
          !name(3, out.name2)) {
        return line_kind::refused;
      }
      if (out.t_start > out.t_end) return line_kind::order;
    }
    return line_kind::contact;
  }

 private:
  line_kind header(const char* text, std::string& reason) {
    std::string_view line(text);
    // A byte-order mark, as spreadsheet programs write.
    if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    const char* start = skip_space(line.data());
    if (*start == '\0' || *start == '#') return line_kind::skip;
    sep_ = std::strchr(start, '\t') != nullptr ? '\t' : ',';
    std::vector<std::string> names;
    bool split = false;
    kx_try_alloc(kParserMessage, [&] { split = split_csv(start, sep_, names, reason); });
    if (!split) return line_kind::refused;
    if (!names.empty() && whole_number(names[0])) {
      reason =
          "the first line looks like data, not a header; a csv file starts with a header line "
          "naming its columns (e.g. start,end,source,target)";
      return line_kind::refused;
    }
    const auto find = [&](const std::vector<std::string>& want, std::vector<std::size_t>& at) {
      at.clear();
      for (const std::string& w : want) {
        std::size_t k = 0;
        while (k < names.size() && !same_name(names[k], w)) ++k;
        if (k == names.size()) return false;
        at.push_back(k);
      }
      return true;
    };
    std::vector<std::string> want = wanted_;
    bool found = false;
    if (!want.empty()) {
      found = find(want, index_);
      if (!found) {
        for (const std::string& w : want) {
          std::vector<std::size_t> one;
          if (!find({w}, one)) {
            reason = "the header has no column " + shown(w) + " (--columns)";
            break;
          }
        }
        return line_kind::refused;
      }
    } else {
      want = {"start", "end", "source", "target"};
      found = find(want, index_);
      if (!found) {
        want = {"t", "i", "j"};
        found = find(want, index_);
      }
      if (!found) {
        reason =
            "the header names neither start,end,source,target nor t,i,j; choose the columns "
            "with --columns";
        return line_kind::refused;
      }
    }
    windows_ = want.size() == 3;
    header_names_.clear();
    for (const std::size_t k : index_) header_names_.push_back(names[k]);
    columns_ = names.size();
    needed_ = 0;
    for (const std::size_t k : index_) needed_ = std::max(needed_, k + 1);
    have_header_ = true;
    return line_kind::skip;
  }

  double window_;
  std::vector<std::string> wanted_;
  bool have_header_ = false;
  char sep_ = ',';
  bool windows_ = false;
  std::vector<std::size_t> index_;         ///< per slot, the column read
  std::vector<std::string> header_names_;  ///< per slot, its name in the header
  std::size_t columns_ = 0;
  std::size_t needed_ = 0;
  std::vector<std::string> fields_;
};

}  // namespace

std::unique_ptr<line_parser> line_parser_for(const network_options& options) {
  return kx_try_alloc(kParserMessage, [&]() -> std::unique_ptr<line_parser> {
    switch (options.format) {
      case network_format::sociopatterns:
        return std::make_unique<sociopatterns_parser>(options.window);
      case network_format::csv: return std::make_unique<csv_parser>(options);
      case network_format::contacts: break;
    }
    return std::make_unique<contacts_parser>(options.format_given);
  });
}

}  // namespace kx
