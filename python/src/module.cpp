// The korvex Python module (_korvex): networks, the scorer and the search
// over the same library as the program. Conversions from pandas, networkx
// and plain sequences happen in the package (korvex/__init__.py); this file
// only hands names, times and options to the library and its results back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "driver/params.h"
#include "driver/run.h"
#include "errors.h"
#include "model/graph_read.h"
#include "scoring/alignment_file.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"
#include "scoring/scoring.h"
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

std::unique_ptr<network> network_read(const std::string& path) {
  auto n = std::make_unique<network>();
  n->text = call_released([&] { return network_text_read(path.c_str()); });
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

/// Node similarity as the package hands it over: a node data file, or
/// triples given in memory, or nothing.
struct node_data_given {
  std::optional<std::string> path;
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::vector<double> scores;
  bool triples = false;
  bool present() const { return path.has_value() || triples; }
};

node_data_given node_data_from(const py::object& spec) {
  node_data_given d;
  if (spec.is_none()) return d;
  if (py::isinstance<py::str>(spec)) {
    d.path = spec.cast<std::string>();
    return d;
  }
  const auto t = spec.cast<py::tuple>();
  d.first = t[0].cast<std::vector<std::string>>();
  d.second = t[1].cast<std::vector<std::string>>();
  d.scores = t[2].cast<std::vector<double>>();
  d.triples = true;
  return d;
}

/// The scoring context of two finished networks.
std::unique_ptr<carrier> make_carrier(const network_pair& pair, int32_t measure, float alpha,
                                      const node_data_given& d) {
  const bool transposed = pair.first->vertex_count > pair.second->vertex_count;
  if (d.triples) {
    return carrier_create(*pair.first, *pair.second, measure, alpha, d.first, d.second, d.scores,
                          transposed);
  }
  return carrier_create(*pair.first, *pair.second, measure, alpha,
                        d.path ? d.path->c_str() : nullptr, transposed);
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
    network_pair pair = network_text_pair(g.text, h.text);
    std::unique_ptr<carrier> c = make_carrier(pair, p.edge_optimizing_measure, alpha, d);
    run_networks n = choose_domain(std::move(pair.first), std::move(pair.second));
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
          [](const network& n) { return static_cast<int64_t>(n.text.names.names.size()); })
      .def_property_readonly("edge_count", &network_pairs)
      .def_property_readonly("vertices", [](const network& n) { return n.text.names.names; })
      .def("contacts", &network_contacts);
  m.def("read_network", &network_read, py::arg("path"));
  m.def("given_network", &network_given, py::arg("label"), py::arg("vertices"), py::arg("starts"),
        py::arg("ends"), py::arg("first"), py::arg("second"));
  m.def("score", &score, py::arg("g"), py::arg("h"), py::arg("alignment_file"), py::arg("first"),
        py::arg("second"), py::arg("measure"), py::arg("node_similarity"), py::arg("alpha"),
        py::arg("alpha_given"));
}
