// The korvex Python module (_korvex): networks, the scorer and the search
// over the same library as the program. Conversions from pandas, networkx
// and plain sequences happen in the package (korvex/__init__.py); this file
// only hands names, times and options to the library and its results back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "driver/params.h"
#include "driver/progress.h"
#include "driver/record.h"
#include "errors.h"
#include "model/graph_read.h"
#include "scoring/alignment_file.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"
#include "scoring/scoring.h"
#include "scoring/subgraph.h"
#include "search.h"
#include "search/stats.h"

namespace py = pybind11;

namespace kx::python {

namespace {

/// Runs `f` as one library call: its fatal errors become Python exceptions.
template <class F>
decltype(auto) call(F&& f, bool os_error = false) {
  try {
    const library_call guard;
    return f();
  } catch (const fatal_error& e) {
    raise_fatal(e, os_error);
  }
}

/// The same with the interpreter released, for calls that take long and
/// touch no Python object.
template <class F>
decltype(auto) call_released(F&& f) {
  try {
    const py::gil_scoped_release release;
    const library_call guard;
    return f();
  } catch (const fatal_error& e) {
    raise_fatal(e);
  }
}

/// A network as Python holds it: read or given, not yet finished into a
/// graph, so that two networks are finished at their common origin when
/// they are scored or aligned together.
struct network {
  network_text text;
  int32_t pairs = -1;  ///< distinct vertex pairs, counted once asked
};

/// Reads a network file in the format given by name ("" for the program's
/// default: contacts, refusing a file that looks like another format).
std::unique_ptr<network> network_read(const std::string& path, const std::string& format,
                                      double window, const std::string& columns,
                                      double time_shift) {
  network_options options;
  if (!format.empty()) {
    if (!network_format_from_name(format, options.format)) {
      throw py::value_error("format is \"contacts\", \"sociopatterns\" or \"csv\", not \"" +
                            format + "\"");
    }
    options.format_given = true;
  }
  options.window = window;
  options.columns = columns;
  options.time_shift = time_shift;
  auto n = std::make_unique<network>();
  n->text = call_released([&] { return network_text_read(path.c_str(), options); });
  return n;
}

std::unique_ptr<network> network_given(
    const std::string& label, const std::vector<std::string>& vertices,
    py::array_t<double, py::array::c_style | py::array::forcecast> starts,
    py::array_t<double, py::array::c_style | py::array::forcecast> ends,
    const std::vector<std::string>& first, const std::vector<std::string>& second) {
  const auto s = starts.unchecked<1>();
  const auto e = ends.unchecked<1>();
  const py::ssize_t count = s.shape(0);
  if (e.shape(0) != count || static_cast<py::ssize_t>(first.size()) != count ||
      static_cast<py::ssize_t>(second.size()) != count) {
    throw py::value_error("starts, ends and the two name columns differ in length");
  }
  auto n = std::make_unique<network>();
  call([&] {
    n->text = network_text_new(label);
    for (const std::string& v : vertices) network_text_vertex(n->text, v);
    for (py::ssize_t k = 0; k < count; ++k) {
      network_text_add(n->text, s(k), e(k), first[static_cast<size_t>(k)],
                       second[static_cast<size_t>(k)]);
    }
  });
  return n;
}

int32_t network_pairs(network& n) {
  if (n.pairs < 0) n.pairs = call([&] { return network_text_pairs(n.text); });
  return n.pairs;
}

/// The contacts in the order they were given, each vertex that a
/// self-contact named first in its place as that self-contact: what gives
/// the same network back when it is read again.
py::tuple network_contacts(const network& n) {
  const network_text& t = n.text;
  const size_t rows = t.contacts.size() + t.lone.size();
  py::array_t<double> starts(static_cast<py::ssize_t>(rows));
  py::array_t<double> ends(static_cast<py::ssize_t>(rows));
  py::array_t<int32_t> u(static_cast<py::ssize_t>(rows));
  py::array_t<int32_t> v(static_cast<py::ssize_t>(rows));
  auto ps = starts.mutable_unchecked<1>();
  auto pe = ends.mutable_unchecked<1>();
  auto pu = u.mutable_unchecked<1>();
  auto pv = v.mutable_unchecked<1>();
  size_t lone = 0;
  py::ssize_t row = 0;
  for (size_t k = 0; k <= t.contacts.size(); ++k) {
    while (lone < t.lone.size() && static_cast<size_t>(t.lone[lone].position) == k) {
      const lone_vertex& l = t.lone[lone++];
      ps(row) = l.t_start;
      pe(row) = l.t_end;
      pu(row) = l.vertex;
      pv(row) = l.vertex;
      ++row;
    }
    if (k == t.contacts.size()) break;
    const timed_contact& c = t.contacts[k];
    ps(row) = c.t_start;
    pe(row) = c.t_end;
    pu(row) = c.u;
    pv(row) = c.v;
    ++row;
  }
  return py::make_tuple(starts, ends, u, v);
}

py::dict stats_dict(const stats_values& v) {
  py::dict d;
  d["score"] = static_cast<double>(v.score);
  d["node_score"] = static_cast<double>(v.node_score);
  d["EC_score"] = static_cast<double>(v.ec);
  d["ICS_score"] = static_cast<double>(v.ics);
  d["S3_score"] = static_cast<double>(v.s3);
  d["DS3_score"] = static_cast<double>(v.ds3);
  d["node_correctness"] = static_cast<double>(v.node_correctness);
  return d;
}

/// Checks a scoring's settings as the program checks its options.
korvexparams checked_settings(const std::string& measure, float alpha, bool alpha_given,
                              bool node_data) {
  korvexparams p;
  p.population_size = 1;
  p.edge_node_weight = alpha;
  call([&] { check_run_settings(p, run_extensions{}, measure.c_str(), alpha_given, node_data); });
  return p;
}

/// Scores one alignment of G and H: what the program's final statistics
/// say of it (a population of one read from it, no generation).
py::dict score(const network& g, const network& h, const py::object& alignment_file,
               const std::vector<std::string>& first, const std::vector<std::string>& second,
               const std::string& measure, const py::object& node_similarity, float alpha,
               bool alpha_given) {
  const node_data_given d = node_data_from(node_similarity);
  const korvexparams p = checked_settings(measure, alpha, alpha_given, d.present());
  const std::optional<std::string> path =
      alignment_file.is_none() ? std::nullopt
                               : std::optional<std::string>(alignment_file.cast<std::string>());
  stats_values v;
  call_released([&] {
    const network_pair pair = network_text_pair(g.text, h.text);
    const network_roles n = choose_roles(*pair.first, *pair.second);
    std::unique_ptr<carrier> c = make_carrier(pair, n, p.edge_optimizing_measure, alpha, d);
    std::unique_ptr<alignment> a = alignment_calloc(*n.domain, *n.range);
    if (path) {
      // The random completion of the tail does not change any score; its
      // draws come from a stream of their own, not the process-wide one.
      stream tail{};
      alignment_read(*a, path->c_str(), n.swapped, draw_source{&tail});
    } else {
      alignment_set_pairs(*a, first, second, n.swapped);
    }
    std::unique_ptr<compute_aux_space> space = compute_aux_space_malloc(*n.domain, *n.range);
    alignment_compute(*a, *c, *space);
    v = alignment_stats(*a);
  });
  return stats_dict(v);
}

/// The options of align() in the program's records, checked as the program
/// checks its options.
search_request make_request(const py::dict& o) {
  search_request r;
  korvexparams& p = r.params;
  run_extensions& e = r.ext;
  r.measure = o["measure"].cast<std::string>();
  p.population_size = o["population"].cast<int32_t>();
  p.number_of_generations = o["generations"].cast<int32_t>();
  p.fraction_elite = o["elite"].cast<float>();
  p.number_of_threads = o["threads"].cast<int32_t>();
  p.edge_node_weight = o["alpha"].cast<float>();
  r.alpha_given = o["alpha_given"].cast<bool>();
  r.node_data = node_data_from(o["node_similarity"]);
  if (r.node_data.file) {
    p.node_matrix_comparison_file = r.node_data.path.c_str();
  }
  p.node_optimizing_measure = r.node_data.present() ? 1 : 0;
  if (!o["seed"].is_none()) {
    e.seeded = true;
    e.seed = o["seed"].cast<uint64_t>();
  }
  e.patience = o["patience"].cast<int32_t>();
  e.tolerance = o["tolerance"].cast<float>();
  e.time_limit = o["time_limit"].is_none() ? 0.0 : o["time_limit"].cast<double>();
  e.quality.signatures = o["signatures"].cast<bool>();
  e.quality.init_members = o["init"].cast<int32_t>();
  e.quality.polish = o["polish"].cast<bool>();
  e.quality.polish_every = o["polish_every"].cast<int32_t>();
  e.quality.anneal = o["anneal"].cast<bool>();
  e.quality.anneal_moves = o["anneal_moves"].cast<int64_t>();
  e.quality.chains = o["chains"].cast<int32_t>();
  if (!o["truth"].is_none()) {
    const auto t = o["truth"].cast<py::tuple>();
    if (!t[0].is_none()) r.truth_file = t[0].cast<std::string>();
    r.truth_first = t[1].cast<std::vector<std::string>>();
    r.truth_second = t[2].cast<std::vector<std::string>>();
    r.has_truth = true;
  }
  if (!o["anchors"].is_none()) {
    const auto t = o["anchors"].cast<py::tuple>();
    if (!t[0].is_none()) r.anchors_file = t[0].cast<std::string>();
    r.anchors_first = t[1].cast<std::vector<std::string>>();
    r.anchors_second = t[2].cast<std::vector<std::string>>();
    r.has_anchors = true;
  }
  e.command_line = o["command_line"].cast<std::vector<std::string>>();
  e.version = KORVEX_VERSION;
  r.progress = o["progress"];
  r.printer = o["printer"];
  r.catch_interrupt = o["catch_interrupt"].cast<bool>();
  call([&] {
    check_run_settings(p, e, r.measure.c_str(), r.alpha_given, r.node_data.present());
    check_population_breeds(p);
    e.elite_count = kx_elite_count(p.population_size, p.fraction_elite);
  });
  return r;
}

std::unique_ptr<align_run> align(const network& g, const network& h, const py::dict& options) {
  search_request r = make_request(options);
  if (r.node_data.file) r.params.node_matrix_comparison_file = r.node_data.path.c_str();
  return call([&] { return run_search_on(g.text, h.text, r); });
}

/// The aligned pairs, the -G network's vertex first, one per domain vertex.
py::tuple result_pairs(const align_run& r) {
  const alignment& a = *r.state.members->members[0];
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  py::list first;
  py::list second;
  for (int32_t i = 0; i < domain.vertex_count; ++i) {
    const char* d = graph_find_vertex_name(domain, i);
    const char* m = graph_find_vertex_name(range, evaluate(*a.perm, i));
    first.append(a.swapped ? m : d);
    second.append(a.swapped ? d : m);
  }
  return py::make_tuple(first, second);
}

/// The node similarity of every aligned pair (in the order of result_pairs),
/// or None without node similarity.
py::object result_pair_similarity(const align_run& r) {
  const carrier& c = *r.scoring;
  if (c.node_data == 0) return py::none();
  const alignment& a = *r.state.members->members[0];
  const auto nd = a.domain->vertex_count;
  const auto n = static_cast<size_t>(a.range->vertex_count);
  py::array_t<float> out(nd);
  auto o = out.mutable_unchecked<1>();
  for (int32_t i = 0; i < nd; ++i) {
    o(i) = carrier_node_score(c, i, evaluate(*a.perm, i), n);
  }
  return out;
}

/// The conserved edges of the final alignment: (G name, H name) of both
/// ends, in the order of the conserved subgraph file.
py::list result_conserved_edges(align_run& r) {
  const alignment& a = *r.state.members->members[0];
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  std::vector<std::pair<int32_t, int32_t>> edges;
  std::vector<int32_t> back(static_cast<size_t>(range.vertex_count), -1);
  call([&] {
    for (int32_t i = 0; i < domain.vertex_count; ++i) {
      back[static_cast<size_t>(evaluate(*a.perm, i))] = i;
    }
    for_each_conserved_edge(a, *r.state.members->compute_spaces[0],
                            [&](int32_t u, int32_t v) { edges.emplace_back(u, v); });
  });
  py::list out;
  const auto names = [&](int32_t v) {
    const char* d = graph_find_vertex_name(domain, back[static_cast<size_t>(v)]);
    const char* m = graph_find_vertex_name(range, v);
    return a.swapped ? py::make_tuple(m, d) : py::make_tuple(d, m);
  };
  for (const auto& [u, v] : edges) {
    const py::tuple x = names(u);
    const py::tuple y = names(v);
    out.append(py::make_tuple(x[0], x[1], y[0], y[1]));
  }
  return out;
}
}  // namespace

}  // namespace kx::python

PYBIND11_MODULE(_korvex, m) {
  using namespace kx::python;
  m.doc() = "korvex: the C++ library under the korvex package";
  install_error_handlers();

  py::class_<network>(m, "_Network")
      .def_property_readonly("label", [](const network& n) { return n.text.label; })
      .def_property_readonly("from_file", [](const network& n) { return n.text.from_file; })
      .def_property_readonly(
          "vertex_count",
          [](const network& n) { return static_cast<int64_t>(n.text.vertices.size()); })
      .def_property_readonly("edge_count", &network_pairs)
      .def_property_readonly("vertices",
                             [](const network& n) {
                               py::list names;
                               for (const auto& v : n.text.vertices) names.append(v->name);
                               return names;
                             })
      .def("contacts", &network_contacts);
  m.def("read_network", &network_read, py::arg("path"), py::arg("format"), py::arg("window"),
        py::arg("columns"), py::arg("time_shift"));
  m.def("given_network", &network_given, py::arg("label"), py::arg("vertices"), py::arg("starts"),
        py::arg("ends"), py::arg("first"), py::arg("second"));
  py::class_<align_run>(m, "_Result")
      .def_property_readonly("stats",
                             [](const align_run& r) {
                               py::dict d = stats_dict(r.stats);
                               d["elapsed_time"] = r.elapsed;
                               return d;
                             })
      .def_property_readonly("best_scores",
                             [](const align_run& r) {
                               return py::array_t<float>(
                                   static_cast<py::ssize_t>(r.best_scores.size()),
                                   r.best_scores.data());
                             })
      .def_property_readonly("generations_run",
                             [](const align_run& r) { return r.record.generations_run; })
      .def_property_readonly("end_reason",
                             [](const align_run& r) { return end_reason_name(r.record.reason); })
      .def_property_readonly("interrupted", [](const align_run& r) { return r.interrupted; })
      .def_property_readonly("seed", [](const align_run& r) { return r.record.seed; })
      .def_property_readonly("truth_correctness",
                             [](const align_run& r) -> py::object {
                               if (std::isnan(r.record.truth_correctness)) return py::none();
                               return py::float_(r.record.truth_correctness);
                             })
      .def("record_json",
           [](const align_run& r) {
             return call([&] { return run_record_json(r.ext, r.params, r.best_scores, r.record); });
           })
      .def("pairs", &result_pairs)
      .def("pair_similarity", &result_pair_similarity)
      .def("conserved_edges", &result_conserved_edges)
      .def("write_outputs", [](align_run& r, const std::string& prefix) {
        try {
          const py::gil_scoped_release release;
          const library_call guard;
          write_result(r, prefix);
        } catch (const fatal_error& e) {
          raise_fatal(e, true);
        }
      });
  m.def("progress_text", &kx::progress_text, py::arg("generation"), py::arg("generations"),
        py::arg("best"), py::arg("elapsed"));
  m.def("align", &align, py::arg("g"), py::arg("h"), py::arg("options"));
  m.def("score", &score, py::arg("g"), py::arg("h"), py::arg("alignment_file"), py::arg("first"),
        py::arg("second"), py::arg("measure"), py::arg("node_similarity"), py::arg("alpha"),
        py::arg("alpha_given"));
}
